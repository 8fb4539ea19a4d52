// Entry of fwdlet: finds its own image and the data area in it, then forwards or makes a link.
#include "forwarding/fwdlet.h"

#include "platform/os2/os2.h"
#include "platform/os2/paths.h"
#include "platform/runtime/files.h"
#include "platform/runtime/programs.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

std::string module_name;
int help_flag = 0;
int symbolic_flag = 0;
const char* source_arg = nullptr;
const char* dest_arg = nullptr;

static const char usage_text[] = "usage: fwdlet [-s] srcfile destfile\n";

int parse_link_args(int count, char* args[])
{
    for (int i = 0; i < count && args[i]; ++i) {
        const char* arg = args[i];
        if (arg[0] == '-') {
            // Only the option's second character counts.
            switch (arg[1]) {
            case 's': symbolic_flag = 1; break;
            case 'h':
            case 'H':
            case '?': help_flag = 1; break;
            default: break;
            }
        } else if (!source_arg) {
            source_arg = arg;
        } else if (!dest_arg) {
            dest_arg = arg;
        }
    }
    return (source_arg && dest_arg) || help_flag ? 0 : -1;
}

// The start-up itself, without the last resort for memory.
static int start(int argc, char* argv[])
{
    TIB* tib = nullptr;
    PIB* pib = nullptr;
    if (DosGetInfoBlocks(&tib, &pib) != NO_ERROR || !pib ||
        DosQueryModuleName(pib->pib_hmte, 291, module_name) != NO_ERROR) {
        std::fputs("fwdlet: can't get real progname.\n", stderr);
        std::exit(127);
    }
    slashify(module_name);

    // A forwarder takes its data area from the running image, never from a file opened
    // again by name: by now that name may be another file's (a forwarder re-made while it
    // starts), or none, and an execute-only forwarder may not read it at all.
    if (forwarding_area[4 + marker_size] != 0) {
        image = forwarding_area;
        image_size = sizeof forwarding_area;
        if (locate_area() == -1) {
            std::fputs("fwdlet: broken dataarea.\n", stderr);
            std::exit(127);
        }
        return run_forward(argv);
    }

    image = load_file_image(own_image_file(), &image_size);
    if (!image) {
        std::fprintf(stderr, "fwdlet: can't load '%s'.\n", module_name.c_str());
        std::exit(127);
    }

    if (locate_area() == -1) {
        std::fputs("fwdlet: broken dataarea.\n", stderr);
        std::exit(127);
    }

    if (area[marker_size] != 0)
        return run_forward(argv);

    if (parse_link_args(argc - 1, argv + 1) == -1) {
        std::fputs(usage_text, stderr);
        return 127;
    }
    if (help_flag) {
        std::fputs(usage_text, stdout);
        if (std::fflush(stdout) != 0) {
            std::fprintf(stderr, "fwdlet: can't write usage (%s).\n", std::strerror(errno));
            return -1;
        }
        return 0;
    }
    return make_link(source_arg, dest_arg, symbolic_flag);
}

int main(int argc, char* argv[])
{
    try {
        return start(argc, argv);
    } catch (const std::bad_alloc&) {
        // Each step that allocates reports its own failure; this is for what none foresaw.
        std::fputs("fwdlet: not enough memory.\n", stderr);
        return 127;
    }
}
