// Starting a program in a session of its own.
#pragma once

#include "platform/os2/os2.h"

// STARTDATA.Related for a session that is the caller's child, not an independent one.
inline constexpr unsigned short SSF_RELATED_CHILD = 1;

// Session start request; all zero but Length, PgmName and PgmInputs.
struct STARTDATA {
    unsigned short Length;
    unsigned short Related; // SSF_RELATED_CHILD: the start learns a quick end
    unsigned short FgBg;
    unsigned short TraceOpt;
    const char* PgmTitle;
    const char* PgmName;   // program to start
    const char* PgmInputs; // its command-line text
    const char* TermQ;
    const char* Environment;
    unsigned short InheritOpt;
    unsigned short SessionType;
};

// Starts a program in a new independent session and returns at once: 0, or the OS/2 error
// of a start that failed. A child session (Related SSF_RELATED_CHILD) is waited for a
// short while: a program that ends in it gives its status (128 and the signal when one
// ended it), one that runs on is left running and gives 0.
APIRET DosStartSession(const STARTDATA* data, unsigned long* session_id,
                       unsigned long* process_id);
