// Entry of fwdlet: finds its own image and the data area in it, then forwards or makes a link.
#include "forwarding/fwdlet.h"

#include "platform/os2/module.h"
#include "platform/os2/paths.h"
#include "platform/runtime/io.h"
#include "platform/runtime/report.h"
#include "platform/runtime/process_state.h"
#include "platform/runtime/programs.h"
#include "platform/runtime/signals.h"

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

// What a failed allocation ends the program with: 127 at start-up and in a forwarder, -1
// (a failed operation) once a link is being made.
static int memory_failure_status = 127;

// The start-up itself; a failed allocation anywhere goes up to main.
static int start(int argc, char* argv[])
{
    // The running image tells the role. A forwarder's target gets the caller's process
    // state as it is; the maker takes any closed standard handle first, so that nothing it
    // opens takes one's number, and hears of ending signals, so that one ends a copy at once.
    bool forwarder = forwarding_area[area_size_word_bytes + marker_size] != 0;
    if (!forwarder) {
        take_standard_handles();
        catch_ending_signals();
    }

    // Only the running module's name is needed here, not the process type that the rest of
    // the process information would ask the kernel for.
    if (DosQueryModuleName(own_module_handle(), module_name_length, module_name) != NO_ERROR) {
        report("can't get real progname.");
        std::exit(127);
    }
    slashify(module_name);

    // A forwarder takes its data area from the running image, never from a file opened
    // again by name: by now that name may be another file's (a forwarder re-made while it
    // starts), or none, and an execute-only forwarder may not read it at all.
    if (forwarder) {
        image = forwarding_area;
        image_size = sizeof forwarding_area;
        if (locate_area() == -1) {
            report("broken dataarea.");
            std::exit(127);
        }
        return run_forward(argv);
    }

    image = load_file_image(own_image_file(), &image_size);
    if (!image) {
        report("can't load '", module_name, "'.");
        std::exit(127);
    }
    if (locate_area() == -1) {
        report("broken dataarea.");
        std::exit(127);
    }
    // The file loaded must be the running program, whose copies the forwarders are: where
    // it was found by name (without /proc), the name may have been given to another file
    // since the start.
    if (image_size - static_cast<std::size_t>(area - image) < area_bytes - area_size_word_bytes ||
        std::memcmp(area - area_size_word_bytes, forwarding_area, area_bytes) != 0) {
        report("can't load '", module_name, "'.");
        std::exit(127);
    }

    if (parse_link_args(argc - 1, argv + 1) == -1) {
        write_line(stderr, usage_text);
        return 127;
    }
    if (help_flag) {
        if (!write_line(stdout, usage_text)) {
            report_error("can't write usage", {}, last_error(), {}, ".");
            return -1;
        }
        return 0;
    }
    memory_failure_status = -1;
    return make_link(source_arg, dest_arg, symbolic_flag);
}

int main(int argc, char* argv[])
{
    // Every message of the maker and of each forwarder opens with the program's own name.
    set_reporting(stderr, "fwdlet");
    int status = memory_failure_status;
    try {
        status = start(argc, argv);
    } catch (const std::bad_alloc&) {
        report("not enough memory.");
        status = memory_failure_status;
    }
    // An ending signal the maker heard ends it now that nothing is left half done.
    end_by_caught_signal();
    return status;
}
