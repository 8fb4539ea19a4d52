// The user profile read from arbitrary file bytes: the value never exceeds the buffer,
// the count is the bytes placed with the NUL, and the value is the file's own, whatever
// blocks the file is read in and however few keys a scan may keep. The profile is read
// once per process: every input's queries get the answers of the file as the first input
// wrote it.
#include "opener/browsedoc.h"
#include "platform/os2/profile.h"
#include "platform/text/profile_text.h"
#include "tests/fuzz/fuzz_check.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

static std::string profile_file;
// The profile as the process's first query read it, and what that reading keeps: the
// keys of the application, beyond the limit the one that query asked for.
static std::optional<std::string> first_file;
static ini_scan first_reading;

// The file goes when the fuzzer ends by itself; run.sh removes what a finding leaves.
static void remove_profile()
{
    unlink(profile_file.c_str());
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    std::string name = temporary_name("profile-fuzz-XXXXXX");
    int fd = mkstemp(name.data());
    CHECK(fd >= 0);
    close(fd);
    profile_file = name;
    std::atexit(remove_profile);
    setenv("USER_INI", name.c_str(), 1);
    return 0;
}

// `text` less its blanks at both ends.
static std::string stripped(std::string text)
{
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.pop_back();
    std::size_t lead = 0;
    while (lead < text.size() && (text[lead] == ' ' || text[lead] == '\t'))
        ++lead;
    return text.substr(lead);
}

// The value the file holds for `application` and `key`, read the plain way: every line
// looked at, the last match kept.
static std::optional<std::string> reference(std::string file, const std::string& application,
                                            const std::string& key)
{
    if (file.rfind("\xEF\xBB\xBF", 0) == 0)
        file.erase(0, 3);
    std::optional<std::string> value;
    bool inside = false;
    for (std::size_t start = 0; start < file.size();) {
        std::size_t end = file.find('\n', start);
        if (end == std::string::npos)
            end = file.size();
        std::string line = file.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        line = stripped(line);
        if (line.empty() || line[0] == ';' || line[0] == '#')
            continue;
        if (line[0] == '[') {
            std::size_t close = line.find(']');
            inside = close != std::string::npos && stripped(line.substr(1, close - 1)) == application;
            continue;
        }
        std::size_t equals = line.find('=');
        if (inside && equals != std::string::npos && stripped(line.substr(0, equals)) == key) {
            std::string found = line.substr(equals + 1);
            value = stripped(found.substr(0, found.find('\0')));
        }
    }
    return value;
}

// What a query of `key` finds in the process's one reading.
static std::string read_once(const char* key)
{
    std::optional<std::string> value;
    if (!ini_scan_lookup(first_reading, key, value))
        return "";
    return reference(*first_file, "WPURLDEFAULTSETTINGS", key).value_or("");
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string file(reinterpret_cast<const char*>(data), size);
    std::FILE* out = std::fopen(profile_file.c_str(), "wb");
    CHECK(out && std::fwrite(file.data(), 1, file.size(), out) == file.size());
    std::fclose(out);

    // Blocks of sizes the input's first byte tells, values cut to sizes its second tells.
    std::size_t block = size ? data[0] % 7 + 1 : 1;
    std::size_t room = size > 1 ? data[1] % 9 + 1 : 4096;
    for (const char* wanted : {"DefaultBrowserExe", "K"}) {
        ini_scan scan;
        ini_scan_start(scan, "WPURLDEFAULTSETTINGS", wanted, room);
        for (std::size_t at = 0; at < file.size(); at += block)
            ini_scan_block(scan, std::string_view(file).substr(at, block));
        ini_scan_end(scan);
        CHECK(scan.values.size() <= ini_key_limit + 1);
        for (const char* key : {"DefaultBrowserExe", "DefaultParameters", "K", "k"}) {
            std::optional<std::string> value;
            bool known = ini_scan_lookup(scan, key, value);
            std::optional<std::string> want = reference(file, "WPURLDEFAULTSETTINGS", key);
            if (want)
                *want = want->substr(0, room);
            CHECK(!known || value == want);
            CHECK(known || (!scan.complete && key != std::string(wanted)));
        }
    }

    if (!first_file) {
        first_file = file;
        ini_scan_start(first_reading, "WPURLDEFAULTSETTINGS", "DefaultBrowserExe", 4096);
        ini_scan_block(first_reading, file);
        ini_scan_end(first_reading);
    }
    for (const char* key : {"DefaultBrowserExe", "DefaultParameters", "DefaultWorkingDir"}) {
        for (unsigned long length : {4096UL, 16UL, 1UL}) {
            std::string buffer = "stale";
            unsigned long count = PrfQueryProfileString(HINI_USERPROFILE, "WPURLDEFAULTSETTINGS",
                                                        key, "", buffer, length);
            std::string value = read_once(key);
            CHECK(count >= 1 && count <= length && buffer.size() == count - 1);
            CHECK(buffer == value.substr(0, length - 1));
        }
        std::optional<std::string> text =
            query_profile_text(HINI_USERPROFILE, "WPURLDEFAULTSETTINGS", key);
        std::string value = read_once(key);
        CHECK(text.has_value() == (value.size() < 4095));
        if (text)
            CHECK(*text == value);
    }
    return 0;
}
