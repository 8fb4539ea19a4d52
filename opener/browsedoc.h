// browsedoc: opens one local document in the default browser kept in the user profile.
#pragma once

#include "platform/os2/profile.h"

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

// The default browser as the user profile keeps it; each text absent or owned here, and
// released with the record.
struct BrowserSettings {
    std::optional<std::string> exe;     // the browser program
    std::optional<std::string> params;  // put before the document on its command line
    std::optional<std::string> workdir; // directory, maybe with a drive, to start it in
};

// The length given for a full name: this host holds one to no length, and a name cut to
// fit would name another file, or none.
inline constexpr unsigned long any_length = ~0UL;

// Where the messages go: the null device for a desktop program, else standard error.
extern std::FILE* error_stream;
// The locale set from the environment and the code page.
extern std::string locale_name;

// Builds `locale_name` from LC_ALL, LOCALE or LANG and the code page, and sets it.
void set_locale_from_environment();

// The value of `key` in `application` of `profile`, or nothing when empty of count, or
// 4096 bytes or more.
std::optional<std::string> query_profile_text(HINI profile, std::string_view application,
                                              std::string_view key);

// The path that `text` names as a file: URL of this host (file:///path, file:/path,
// file://localhost/path; the scheme and "localhost" in any case), its percent-escapes
// decoded, up to a '?' or '#'; nothing for any other text, an escape that is malformed or
// one that stands for a NUL or a '/', or a NUL itself.
std::optional<std::string> local_file_url_path(std::string_view text);

// What follows the path of the file: URL `text`: its query and fragment as given, from its
// first '?' or '#' on; empty when it has neither.
std::string_view file_url_suffix(std::string_view text);

// True when `text` is a web link: http: or https: (in any case), "//", a host of at least
// one byte before the next '/', '?' or '#', and no control byte or blank anywhere.
bool is_web_link(std::string_view text);

// The file: URL of the full name `full` in '/' form, followed by `suffix` as it is:
// "file://" and the name (after a '/' where it starts with none), each byte outside RFC
// 3986's unreserved set and '/' written as %XX.
std::string file_url(std::string_view full, std::string_view suffix);

// Reads the default browser into `settings`: 0, or -1 (record untouched) when no existing
// regular file is configured.
int load_browser_settings(BrowserSettings& settings);

// Starts the browser on the document `path` (its full name, or with `as_url` a URL; may be
// null) in a new session; the start's return code. A URL goes as given, its separators
// unchanged.
APIRET launch_browser(const BrowserSettings& settings, const char* path, bool as_url = false);

// The current drive: A is 1, Z is 26.
int current_drive();

// Makes drive `number` (1 to 26) current; -1 outside that range, else the change's result.
int set_current_drive(int number);
