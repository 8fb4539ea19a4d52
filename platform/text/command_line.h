// The OS/2 C runtime's rules for turning a command-line text into arguments.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Splits `text` into arguments: blanks separate them, double quotes group, and backslashes
// escape a quote.
std::vector<std::string> split_command_line(std::string_view text);

// The text that split_command_line turns back into the single argument `argument`.
std::string quote_argument(std::string_view argument);

// `argument` as it must stand in a command-line text to come back as this one argument:
// unchanged when nothing in it would split or unquote it, else quoted.
std::string as_argument(std::string_view argument);
