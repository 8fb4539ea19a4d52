// The two walks over pagerwrap's arguments: options first, then the copies in order.
#include "pager/pagerwrap.h"

#include <cstdlib>
#include <cstring>

int help_flag = 0;
int version_flag = 0;
int stop_flag = 0;
// File arguments seen in the current pass.
static int file_count = 0;

int scan_args(int page, int count, char* args[], std::FILE* out, int fold_crlf)
{
    file_count = 0;
    int result = 0;
    while (count > 0 && *args) {
        const char* arg = *args++;
        --count;
        if (arg[0] != '-' || std::strcmp(arg, "-") == 0) {
            ++file_count;
            if (page == 1) {
                result = copy_stream(arg, out, fold_crlf);
                // Later names are not tried; `file_count` is already above 0, so standard input
                // isn't read instead.
                if (result < 0)
                    break;
            }
        } else if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "-?") == 0 ||
                   std::strcmp(arg, "--help") == 0) {
            help_flag = 1;
        } else if (std::strcmp(arg, "--version") == 0 || std::strcmp(arg, "-v") == 0) {
            version_flag = 1;
        } else if (std::strcmp(arg, "-n") == 0 || std::strcmp(arg, "--lines") == 0) {
            // The page length is checked, then left to the pager.
            if (count <= 0 || !*args || std::strtol(*args, nullptr, 0) <= 0) {
                // "-n" at the end, "-n 0" and "-n abc" all end here; "-n 0x10" passes as 16.
                stop_flag = 1;
                return result;
            }
            // Steps over the number, or "-n 20 a.txt" would count "20" as a file.
            ++args;
            --count;
        }
    }
    if (stop_flag || page == 0 || file_count > 0)
        return result;
    return copy_stream("-", out, fold_crlf);
}
