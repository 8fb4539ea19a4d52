#include "platform/runtime/desktop.h"

#include "platform/linux/start.h"
#include "platform/runtime/process_state.h"
#include "platform/runtime/programs.h"
#include "platform/text/command_line.h"

#include <cstdlib>
#include <cstring>
#include <optional>
#include <unistd.h>

// The environment's mark of an open's depth in a chain of opens: "DEPTH", or "DEPTH:PID"
// where the process PID started the desktop's opener and waits for it.
static const char depth_mark[] = "OS2_DESKTOP_OPEN_DEPTH";

// How many ancestors are looked at for the open that waits: more than any chain of
// openers and shells holds, far fewer than a process tree could.
static constexpr int ancestors_looked_at = 1024;

// `word` with each "%s" in it replaced once by `document` and each "%%" by '%', left to
// right; what was put in is never searched again, so a document name holding "%s" stays as
// it is.
static std::string with_document(std::string_view word, std::string_view document, bool& placed)
{
    std::string result;
    for (std::size_t i = 0; i < word.size();) {
        if (word.compare(i, 2, "%s") == 0) {
            result += document;
            placed = true;
            i += 2;
        } else if (word.compare(i, 2, "%%") == 0) {
            result += '%';
            i += 2;
        } else {
            result += word[i++];
        }
    }
    return result;
}

// The start of the command `entry` on `document`, or nothing for an entry without a word or
// one whose program is the running program itself. The program found is the one that starts.
static std::optional<desktop_start> start_of(std::string_view entry, std::string_view document)
{
    std::vector<std::string> words = split_command_line(entry);
    if (words.empty())
        return std::nullopt;
    desktop_start start{words[0], "", false};
    if (std::optional<std::string> found = find_program(words[0], true)) {
        if (runs_from(*found))
            return std::nullopt;
        start.program = std::move(*found);
    }
    bool placed = false;
    for (std::size_t i = 1; i < words.size(); ++i)
        start.inputs += (start.inputs.empty() ? "" : " ") +
                        as_argument(with_document(words[i], document, placed));
    if (!placed && !document.empty())
        start.inputs += (start.inputs.empty() ? "" : " ") + as_argument(document);
    return start;
}

// The process the mark names as waiting for its desktop opener, or 0.
static long waiting_open()
{
    const char* mark = std::getenv(depth_mark);
    const char* pid = mark ? std::strchr(mark, ':') : nullptr;
    long number = 0;
    // Beyond any process id, and within a 32-bit long.
    for (const char* c = pid ? pid + 1 : ""; *c >= '0' && *c <= '9' && number < 100000000; ++c)
        number = number * 10 + (*c - '0');
    return number;
}

// True when the open the mark names as waiting for its desktop opener is among this
// process's ancestors, as the kernel keeps them; false where they can't be read.
static bool beneath_waiting_open()
{
    long waiting = waiting_open();
    if (waiting <= 1)
        return false;
    std::optional<long> parent = parent_process(0);
    for (int step = 0; parent && *parent > 1 && step < ancestors_looked_at; ++step) {
        if (*parent == waiting)
            return true;
        parent = parent_process(*parent);
    }
    return false;
}

std::vector<desktop_start> desktop_browser_starts(std::string_view document)
{
    std::vector<desktop_start> starts;
    const char* browser = std::getenv("BROWSER");
    std::string_view list = browser ? browser : "";
    while (!list.empty()) {
        std::size_t cut = list.find(':');
        if (std::optional<desktop_start> start = start_of(list.substr(0, cut), document))
            starts.push_back(std::move(*start));
        list.remove_prefix(cut == std::string_view::npos ? list.size() : cut + 1);
    }
    // The desktop's opener, unless it too is the running program, or this process runs
    // beneath an open that waits for that opener: started again, it would lead back here.
    if (starts.empty() && !beneath_waiting_open())
        if (std::optional<desktop_start> opener = start_of("xdg-open", document)) {
            opener->opener = true;
            starts.push_back(std::move(*opener));
        }
    return starts;
}

int open_chain_depth()
{
    const char* mark = std::getenv(depth_mark);
    int depth = 0;
    for (const char* c = mark ? mark : ""; *c >= '0' && *c <= '9' && depth <= walk_limit; ++c)
        depth = depth * 10 + (*c - '0');
    return depth;
}

void set_open_chain_depth(int depth)
{
    // The open that waits for its opener stays named: what starts from here is beneath it.
    std::string mark = std::to_string(depth);
    if (long waiting = waiting_open())
        mark += ":" + std::to_string(waiting);
    setenv(depth_mark, mark.c_str(), 1);
}

void mark_waiting_for_opener()
{
    std::string mark = std::to_string(open_chain_depth()) + ":" + std::to_string(getpid());
    setenv(depth_mark, mark.c_str(), 1);
}
