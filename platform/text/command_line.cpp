/*
 * Splits a command-line text into arguments in one left-to-right pass, and quotes a single
 * argument so that this split gives it back. Quoting lengthens a backslash run just where a quote
 * follows it, the one place where splitting halves it, so the two must change together.
 */
#include "platform/text/command_line.h"

std::vector<std::string> split_command_line(std::string_view text)
{
    std::vector<std::string> words;
    std::size_t i = 0;
    for (;;) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
            ++i;
        if (i == text.size())
            return words;
        std::string word;
        bool quoted = false;
        while (i < text.size() && (quoted || (text[i] != ' ' && text[i] != '\t'))) {
            if (text[i] == '\\') {
                std::size_t run = 0;
                while (i < text.size() && text[i] == '\\') {
                    ++run;
                    ++i;
                }
                if (i < text.size() && text[i] == '"') {
                    // 2n backslashes: n and a quote that opens or closes; 2n+1: n and a quote.
                    word.append(run / 2, '\\');
                    // An even run leaves the quote unread; the next turn toggles `quoted` with it.
                    if (run % 2 == 1) {
                        word += '"';
                        ++i;
                    }
                } else {
                    word.append(run, '\\');
                }
                continue;
            }
            if (text[i] == '"')
                quoted = !quoted;
            else
                word += text[i];
            ++i;
        }
        // Pushed even when empty, so a bare "" still counts as an argument.
        words.push_back(std::move(word));
    }
}

std::string quote_argument(std::string_view argument)
{
    std::string text = "\"";
    std::size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
        } else {
            // The run itself is already in `text`, so n more and one make 2n+1: \" becomes \\\".
            if (c == '"')
                text.append(backslashes + 1, '\\');
            backslashes = 0;
        }
        text += c;
    }
    text.append(backslashes, '\\');
    text += '"';
    return text;
}

std::string as_argument(std::string_view argument)
{
    bool plain = !argument.empty() && argument.find_first_of(" \t\"") == std::string_view::npos;
    return plain ? std::string(argument) : quote_argument(argument);
}
