/*
 * Splits in one pass over the characters, with one flag for an open word and one for open quotes.
 */
#include "Arguments.h"

namespace vcl {

std::vector<CommandWord> SplitCommandLine(std::wstring_view line) {
    std::vector<CommandWord> words;
    CommandWord word;
    bool inWord = false;
    bool quoted = false;
    for (const wchar_t c : line) {
        if (!quoted && (c == L' ' || c == L'\t')) {
            if (inWord) {
                words.push_back(std::move(word));
                word = CommandWord();
                inWord = false;
            }
            continue;
        }
        // Set before the quote test, so a bare "" still gives an empty word. Quotes may also open
        // mid-word: a" "b is one word.
        inWord = true;
        if (c == L'"') {
            quoted = !quoted;
            continue;
        }
        if (!quoted && (c == L'*' || c == L'?')) {
            word.Wildcards = true;
        }
        word.Text.push_back(c);
    }
    if (inWord) {
        words.push_back(std::move(word));
    }
    return words;
}

} // namespace vcl
