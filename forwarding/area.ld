/* The forwarding data area goes near the start of the file, on a writable page of its
   own, so that a forwarder finds its marker within the first pages of its image instead
   of behind all the code. */
SECTIONS
{
  . = ALIGN(CONSTANT(MAXPAGESIZE));
  .fwdlet_area : { KEEP(*(.fwdlet_area)) }
  . = ALIGN(CONSTANT(MAXPAGESIZE));
}
INSERT BEFORE .init;
