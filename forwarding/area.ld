/* The forwarding data area goes near the start of the file, on a writable page of its
   own, so that the maker finds its marker within the first pages of its image instead
   of behind all the code, and so that it begins a loadable segment of its own: that is
   where a reader of another file (the maker's walk, a forwarder's chain) looks for it
   (area_places in area_layout.h); where that page begins at 4 KiB (a 4 KiB largest
   page size), a step of a chain reads a forwarder's front and its area in one read. fwdlet is linked with -z separate-code, so that on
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

/* The start before the C library (early_start.cpp) and the chain's walk it calls
   (chain_loop.cpp), their constants with them, in one run of code at the front of the
   code's segment: a forwarder's start then takes one page fault for all its code (the
   kernel maps the pages around a fault that are in memory), and none in the constants'
   segment. */
SECTIONS
{
  .fwdlet_early : { *early_start.cpp.o(.text .text.* .rodata .rodata.*)
                    *chain_loop.cpp.o(.text .text.* .rodata .rodata.*) }
}
INSERT BEFORE .text;

/* The file part of the last writable segment ends on a page boundary (of the usual page
   size): where it ends inside a page, the kernel clears the rest of that page for the
   zero-filled data behind it, a page fault in every start before any code runs. A few
   KiB of zeros in the file spare it. */
SECTIONS
{
  .fwdlet_data_end : { BYTE(0); . = ALIGN(CONSTANT(COMMONPAGESIZE)); }
}
INSERT BEFORE .bss;
