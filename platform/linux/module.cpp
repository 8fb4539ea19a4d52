// The running program's own blocks and name on Linux.
#include "platform/os2/module.h"

#include "platform/runtime/process_state.h"
#include "platform/runtime/programs.h"
#include "platform/runtime/walked_files.h"

#include <cstdlib>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>

// A windowed console program's process type.
static constexpr unsigned long console_window_type = 2;

// True when one of the standard handles is a terminal of this process's session, the only
// one whose foreground group it may ask for: how the kernel's record is guessed where it
// can't be read.
static bool standard_handle_is_own_terminal()
{
    for (int fd = 0; fd <= 2; ++fd) {
        pid_t group = 0;
        if (ioctl(fd, TIOCGPGRP, &group) == 0)
            return true;
    }
    return false;
}

// True when the process has a controlling terminal: the kernel's record, else the guess.
static bool has_terminal()
{
    std::optional<bool> recorded = has_controlling_terminal();
    return recorded ? *recorded : standard_handle_is_own_terminal();
}

// True in a graphical session: WAYLAND_DISPLAY or DISPLAY is set to a display.
static bool in_graphical_session()
{
    for (const char* name : {"WAYLAND_DISPLAY", "DISPLAY"})
        if (const char* display = std::getenv(name); display && *display)
            return true;
    return false;
}

APIRET DosGetInfoBlocks(TIB** tib, PIB** pib)
{
    static TIB thread_info;
    static PIB process_info;
    process_info.pib_ulpid = static_cast<unsigned long>(getpid());
    process_info.pib_ulppid = static_cast<unsigned long>(getppid());
    process_info.pib_hmte = own_module_handle();
    // Started by a desktop: no controlling terminal, a graphical session. Without a terminal
    // anywhere else (cron, a service, ssh without a terminal, a CI job), a console program,
    // whose messages reach standard error, where its caller looks; with one, whatever its
    // handles are (nohup, every handle redirected), too. The environment, which costs no
    // system call, is asked first.
    process_info.pib_ultype =
        in_graphical_session() && !has_terminal() ? PT_PM : console_window_type;
    if (tib)
        *tib = &thread_info;
    if (pib)
        *pib = &process_info;
    return NO_ERROR;
}

unsigned long own_module_handle()
{
    return 1;
}

APIRET DosQueryModuleName(unsigned long hmte, unsigned long length, std::string& name)
{
    if (hmte != own_module_handle())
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
