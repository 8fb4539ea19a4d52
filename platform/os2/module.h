// The running program: its information blocks and its module name.
#pragma once

#include "platform/os2/os2.h"

#include <string>

inline constexpr unsigned long PT_PM = 3;

// Thread information block; nothing of it is read.
struct TIB {
    unsigned long tib_ordinal;
};

// Process information block: the fields the programs read.
struct PIB {
    unsigned long pib_ulpid;
    unsigned long pib_ulppid;
    unsigned long pib_hmte;   // handle of the running executable
    unsigned long pib_ultype; // process type, PT_PM for a desktop program
};

// Process and thread information of the running program.
APIRET DosGetInfoBlocks(TIB** tib, PIB** pib);

// The handle of the running executable, as pib_hmte gives it, for a caller that needs
// nothing else of the process information: on this host the process type asks the
// kernel's record of the process, which such a caller need not pay for.
unsigned long own_module_handle();

// Full name of module `hmte` into `name`; fails when it needs `length` bytes or more.
APIRET DosQueryModuleName(unsigned long hmte, unsigned long length, std::string& name);
