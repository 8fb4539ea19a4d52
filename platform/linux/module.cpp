// The running program's own blocks and name on Linux.
#include "platform/os2/module.h"

#include "platform/runtime/programs.h"
#include "platform/runtime/walked_files.h"

#include <fcntl.h>
#include <string>
#include <unistd.h>

APIRET DosGetInfoBlocks(TIB** tib, PIB** pib)
{
    static TIB thread_info;
    static PIB process_info;
    process_info.pib_ulpid = static_cast<unsigned long>(getpid());
    process_info.pib_ulppid = static_cast<unsigned long>(getppid());
    process_info.pib_hmte = 1;
    // Without a controlling terminal the program was started from a desktop.
    int tty = open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
    process_info.pib_ultype = tty < 0 ? PT_PM : 2;
    if (tty >= 0)
        close(tty);
    if (tib)
        *tib = &thread_info;
    if (pib)
        *pib = &process_info;
    return NO_ERROR;
}

APIRET DosQueryModuleName(unsigned long hmte, unsigned long length, std::string& name)
{
    if (hmte != 1)
        return ERROR_INVALID_PARAMETER;
    std::string own = own_executable();
    if (own.empty())
        return ERROR_FILE_NOT_FOUND;
    // The kernel's name for the running file reads, once its filesystem is detached (a lazy
    // unmount), from the caller's tree: a directory on another device than the file's.
    bool own_name = false;
    int self = open_walked_file("/proc/self/exe", own_name);
    if (self >= 0) {
        unsigned long long device = 0, inode = 0;
        unsigned mode = 0;
        bool detached = walked_file_status(self, device, inode, mode) &&
                        !directory_on_device(own, device);
        close_walked_file(self);
        if (detached)
            return ERROR_FILE_NOT_FOUND;
    }
    if (own.size() >= length)
        return ERROR_BUFFER_OVERFLOW;
    name = own;
    return NO_ERROR;
}
