// The desktop's own way to open a document, where no browser is configured, and the mark
// that keeps openers from starting one another without end.
#pragma once

#include "platform/text/walk.h"

#include <string>
#include <string_view>
#include <vector>

// A program and its command-line text, as a session start takes them.
struct desktop_start {
    std::string program;
    std::string inputs;
    bool opener = false; // the desktop's opener, which ends soon: its quick failure counts
};

// The starts to try in order for opening `document`: each entry of BROWSER (a ':'-separated
// list of commands, "%s" standing for the document, else the document appended, "%%" for a
// '%'), its program by the name it is found by, an entry that is the running program itself
// left out; or, when BROWSER leaves none, the desktop's opener xdg-open (unless it too is
// the running program, or this process runs beneath an open waiting for that opener: then
// none).
std::vector<desktop_start> desktop_browser_starts(std::string_view document);

// Opens in a chain, each started by the one before, that may lead to this one before the
// chain counts as a loop.
inline constexpr int open_chain_limit = 8;
static_assert(open_chain_limit <= walk_limit);

// How many opens lead to this one: the mark in the environment, 0 without one.
int open_chain_depth();

// Marks the environment, and so every program started from here, as `depth` opens deep
// (the open the mark names as waiting for its opener, if any, still named).
void set_open_chain_depth(int depth);

// Marks it also as started by this process's desktop opener, which this process waits
// for: an open that finds this process among its ancestors while it waits starts no
// desktop opener (desktop_browser_starts leaves it out), which would lead back here.
// Where the ancestors can't be read, the depth alone bounds the chain.
void mark_waiting_for_opener();
