// Reading a user profile in the usual INI text form.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// The value of `key` in the `[application]` sections of the INI text `text`, or nothing.
// Lines end in LF or CR LF; a UTF-8 byte order mark at the start is skipped; blanks around
// names, around '=' and at a line's ends are not part of them; lines opening with ';' or '#'
// are comments; of a key given twice the last counts; a value ends at its first NUL.
std::optional<std::string> ini_value(std::string_view text, std::string_view application,
                                     std::string_view key);
