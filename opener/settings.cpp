// The default browser, its parameters and its working directory from the user profile.
#include "opener/browsedoc.h"

#include "platform/os2/path_info.h"
#include "platform/os2/profile.h"

#include "platform/os2/paths.h"
#include "platform/runtime/programs.h"

#include <new>

// The desktop's application for its URL defaults in the user profile.
static const char url_defaults[] = "WPURLDEFAULTSETTINGS";

// `text` without the double quotes around it when it is wholly in them, as INI writers and
// users write a name with blanks.
static std::optional<std::string> unquoted(std::optional<std::string> text)
{
    if (text && text->size() >= 2 && text->front() == '"' && text->back() == '"')
        return text->substr(1, text->size() - 2);
    return text;
}

std::optional<std::string> query_profile_text(HINI profile, std::string_view application,
                                              std::string_view key)
{
    // A value that fills the buffer may be cut short: none is taken.
    constexpr unsigned long limit = 4096;
    std::string buffer;
    unsigned long count = PrfQueryProfileString(profile, application, key, "", buffer, limit);
    if (count == 0 || count >= limit)
        return std::nullopt;
    return buffer;
}

int load_browser_settings(BrowserSettings& settings)
try {
    std::optional<std::string> exe =
        unquoted(query_profile_text(HINI_USERPROFILE, url_defaults, "DefaultBrowserExe"));
    if (!exe || exe->empty())
        return -1;
    // The file checked is the file that starts: its full name, formed once, is both checked
    // and started as it is; a relative name is taken from the caller's directory now,
    // neither looked up on PATH nor taken from the working directory later. browsedoc
    // itself, under any name, is no browser: it would start itself again.
    std::string full;
    if (DosQueryPathInfo(*exe, FIL_QUERYFULLNAME, full, any_length) != NO_ERROR ||
        full_name_kind(full) != file_kind::regular || runs_from(full))
        return -1;
    std::optional<std::string> params =
        query_profile_text(HINI_USERPROFILE, url_defaults, "DefaultParameters");
    std::optional<std::string> workdir =
        unquoted(query_profile_text(HINI_USERPROFILE, url_defaults, "DefaultWorkingDir"));
    settings.exe = std::move(full);
    settings.params = std::move(params);
    settings.workdir = std::move(workdir);
    return 0;
} catch (const std::bad_alloc&) {
    return -1;
}
