// The current code page.
#pragma once

#include "platform/os2/os2.h"

// The current code page in code_pages[0]; `size` is the array's size in bytes.
APIRET DosQueryCp(unsigned long size, unsigned long* code_pages, unsigned long* size_out);
