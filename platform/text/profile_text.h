// Reading a user profile in the usual INI text form, a block at a time.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

// Distinct keys of one application a scan keeps; of a larger one it keeps the key it was
// started for and the first ones met.
inline constexpr std::size_t ini_key_limit = 64;

// Bytes of a key's name a scan keeps (more for the key it was started for).
inline constexpr std::size_t ini_key_room = 1024;

// A scan of an INI text for the keys of one application, fed a block at a time. Its memory
// does not grow with the text: at most ini_key_limit keys, each value cut to `room` bytes.
// The form: lines end in LF or CR LF; a UTF-8 byte order mark at the start is skipped;
// blanks (space, tab) around names, around '=' and at a line's ends are not part of them;
// lines opening with ';' or '#' are comments; of a key given twice the last counts; a value
// ends at its first NUL.
struct ini_scan {
    std::string application; // the application looked for
    std::string wanted;      // the key always kept, whatever the limit
    std::size_t room = 0;    // bytes kept of a value: one more than fits tells it was cut
    std::map<std::string, std::string, std::less<>> values; // keys kept, their last values
    bool complete = true;    // false when a key of the application was not kept

    // Where the scan stands between blocks.
    int mode = 0;            // which part of a line comes next
    int bom_matched = 0;     // bytes of a byte order mark matched at the start; -1 past it
    bool inside = false;     // the last section line named the application
    bool line_blank = true;  // the current line holds only blanks so far
    bool held_cr = false;    // a block ended in CR: a line end's, when LF follows
    std::string name, name_blanks;   // a section's or key's name so far, and blanks after it
    std::string value, value_blanks; // a value so far, and blanks after it
    bool started = false;    // the name or value being read has passed its leading blanks
    std::string* target = nullptr; // where the value being read goes
};

// Starts `scan` for `application`, keeping `wanted` whatever the limit, values cut to
// `room` bytes.
void ini_scan_start(ini_scan& scan, std::string_view application, std::string_view wanted,
                    std::size_t room);

// Feeds the next block of the text to `scan`.
void ini_scan_block(ini_scan& scan, std::string_view block);

// Ends `scan` at the end of the text.
void ini_scan_end(ini_scan& scan);

// What an ended scan knows of `key`: found, with its value (cut to the scan's room); or not
// in the application (true, nothing); or unknown because the limit left it out (false).
bool ini_scan_lookup(const ini_scan& scan, std::string_view key,
                     std::optional<std::string>& value);
