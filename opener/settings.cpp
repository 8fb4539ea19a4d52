// The default browser, its parameters and its working directory from the user profile.
#include "opener/browsedoc.h"

#include "platform/os2/paths.h"

// The desktop's application for its URL defaults in the user profile.
static const char url_defaults[] = "WPURLDEFAULTSETTINGS";

std::optional<std::string> query_profile_text(HINI profile, std::string_view application,
                                              std::string_view key)
{
    std::string buffer;
    unsigned long count = PrfQueryProfileString(profile, application, key, "", buffer, 4096);
    if (count == 0 || count >= 4096)
        return std::nullopt;
    return buffer;
}

int load_browser_settings(BrowserSettings& settings)
{
    std::optional<std::string> exe =
        query_profile_text(HINI_USERPROFILE, url_defaults, "DefaultBrowserExe");
    if (!exe || exe->empty())
        return -1;
    // The file checked is the file that starts: a relative name is taken from the caller's
    // directory now, neither looked up on PATH nor taken from the working directory later.
    exe = name_from_current_directory(*exe);
    if (!exe || path_kind(*exe) != file_kind::regular)
        return -1;
    settings.exe = std::move(exe);
    settings.params = query_profile_text(HINI_USERPROFILE, url_defaults, "DefaultParameters");
    settings.workdir = query_profile_text(HINI_USERPROFILE, url_defaults, "DefaultWorkingDir");
    return 0;
}

void free_browser_settings(BrowserSettings& settings)
{
    settings.workdir.reset();
    settings.params.reset();
    settings.exe.reset();
}
