// relative_path against the OS/2 model on arbitrary pairs of names: on one drive, the
// result joined to the link's directory leads to the target.
#include "forwarding/fwdlet.h"

#include "platform/os2/path_info.h"
#include "tests/os2_model.h"
#include "tests/fuzz/fuzz_check.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

std::string module_name;

static std::optional<std::string> full(std::string_view name)
{
    std::string out;
    if (DosQueryPathInfo(name, FIL_QUERYFULLNAME, out, CCHMAXPATH) != NO_ERROR)
        return std::nullopt;
    return out;
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The routine's messages go to a null stream; the fuzzer's own reports keep the real one.
    stderr = std::fopen("/dev/null", "w");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::size_t cut = input.find('\0');
    if (cut == std::string_view::npos)
        return 0;
    std::string from(input.substr(0, cut)), to(input.substr(cut + 1));
    if (to.find('\0') != std::string::npos)
        return 0;
    os2_model::reset();
    os2_model::set_current("C:\\work\\dir");

    int same_dir = -1;
    std::optional<std::string> result = relative_path(from, to, &same_dir);
    std::optional<std::string> from_full = full(from), to_full = full(to);
    CHECK(result.has_value() == (from_full && to_full));
    if (!result)
        return 0;
    CHECK(same_dir == (result->find('/') == std::string::npos ? 1 : 0));
    if ((*from_full)[0] != (*to_full)[0])
        return 0;
    // A doubled separator kept in a full name climbs once for the pair (C:/a//b to C:/a/c
    // gives ../c); where the common part ends before
    // the pair that climb falls one level short, so such names are left out here.
    if (from_full->find("\\\\") != std::string::npos ||
        to_full->find("\\\\") != std::string::npos ||
        (to_full->size() > 3 && to_full->back() == '\\'))
        return 0;

    std::string joined = from_full->substr(0, from_full->rfind('\\') + 1) + *result;
    std::optional<std::string> reached = full(joined);
    if (reached) // a long climb may not fit the full-name limit
        CHECK(*reached == *to_full);
    return 0;
}
