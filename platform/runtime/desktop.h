// The desktop's own way to open a document, where no browser is configured.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// A program and its command-line text, as a session start takes them.
struct desktop_start {
    std::string program;
    std::string inputs;
};

// The starts to try in order for opening `document`: each entry of BROWSER (a ':'-separated
// list of commands, "%s" standing for the document, else the document appended), or, when
// BROWSER names none, the desktop's opener xdg-open.
std::vector<desktop_start> desktop_browser_starts(std::string_view document);
