/* The forwarding data area goes near the start of the file, on a writable page of its
   own, so that the maker finds its marker within the first pages of its image instead
   of behind all the code, and so that it begins a loadable segment of its own: that is
   where a reader of another file (the maker's walk, a forwarder's chain) looks for it
   (area_places in area_layout.h). fwdlet is linked with -z separate-code, so that on
   every architecture this page is a writable segment of its own and the code's segments
   stay read-only. fwdlet_area_start names it for the start before the C library.
   A cloned forwarder shares all of fwdlet's file but this page, the one it writes. */
SECTIONS
{
  . = ALIGN(CONSTANT(MAXPAGESIZE));
  .fwdlet_area : { fwdlet_area_start = .; KEEP(*(.fwdlet_area)) }
  . = ALIGN(CONSTANT(MAXPAGESIZE));
}
INSERT BEFORE .init;
