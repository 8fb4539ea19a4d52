#include "platform/runtime/desktop.h"

#include "platform/linux/start.h"
#include "platform/runtime/programs.h"
#include "platform/text/command_line.h"

#include <cstdlib>
#include <optional>

// The environment's mark of an open's depth in a chain of opens.
static const char depth_mark[] = "OS2_DESKTOP_OPEN_DEPTH";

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
    // The desktop's opener, unless it too is the running program.
    if (starts.empty())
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
    setenv(depth_mark, std::to_string(depth).c_str(), 1);
}
