// The C++ runtime's default terminate handler, defined here in its place. The runtime's
// own names the uncaught exception's type, and so carries its demangler (about 47 KB in
// every static program, and in every forwarder that is a whole copy of fwdlet). Linked as
// an object ahead of the runtime, this definition is the one the runtime's handler
// variable refers to, and the runtime's is never pulled in (std::set_terminate would not
// drop it). An uncaught exception still ends the program by abort, after one line.
#include "platform/runtime/report.h"

#include <cstdlib>
#include <exception>

namespace __gnu_cxx {

void __verbose_terminate_handler()
{
    report("uncaught exception.");
    std::abort();
}

}  // namespace __gnu_cxx
