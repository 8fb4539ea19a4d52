// What the processor lets a program use, on Linux.
#include "platform/runtime/processor.h"

#if defined(__SSE2__) && defined(__GNUC__)
// The C library's header is C: its _Bool is an extension of C++ that clang lacks.
#ifdef __clang__
#define _Bool bool
#include <sys/platform/x86.h>
#undef _Bool
#else
#include <sys/platform/x86.h>
#endif

// From what the C library learned of the processor before any constructor ran: the
// compiler's own query would link a constructor of its runtime that asks the processor
// again at every program start (tens of microseconds under a hypervisor, where each
// question traps).
bool processor_has(processor_feature feature)
{
    if (feature == processor_feature::ssse3)
        return CPU_FEATURE_ACTIVE(SSSE3);
    return CPU_FEATURE_ACTIVE(AVX2) && CPU_FEATURE_ACTIVE(BMI1) && CPU_FEATURE_ACTIVE(POPCNT);
}
#else
bool processor_has(processor_feature)
{
    return false;
}
#endif
