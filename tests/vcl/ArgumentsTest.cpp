// The command line as Windows hands it over, split the way its user means
// it: a folder may end in a backslash right before its closing quote.
#include "Arguments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct SplitCase {
    const wchar_t* Line;
    std::vector<std::wstring> Words;
    std::vector<bool> Wildcards;
};

TEST(SplitCommandLine, QuotesOnlyGroupAndBackslashesAreThemselves) {
    const SplitCase cases[] = {
        {L"tool a b", {L"tool", L"a", L"b"}, {false, false, false}},
        {L"  tool \t a  ", {L"tool", L"a"}, {false, false}},
        {L"tool", {L"tool"}, {false}},
        {L"", {}, {}},
        // The case Windows' own rule reads as `sp ace" x.usedcar`.
        {L"tool -o \"sp ace\\\" x.usedcar",
         {L"tool", L"-o", L"sp ace\\", L"x.usedcar"},
         {false, false, false, false}},
        {L"tool -o \"C:\\out dir\\\\\" x",
         {L"tool", L"-o", L"C:\\out dir\\\\", L"x"},
         {false, false, false, false}},
        {L"\"C:\\Program Files\\Tolvane\\tolvane-extract.exe\" \\\\server\\share\\a.usedcar",
         {L"C:\\Program Files\\Tolvane\\tolvane-extract.exe", L"\\\\server\\share\\a.usedcar"},
         {false, false}},
        // Quotes inside a word join its parts; an empty pair is a word.
        {L"tool a\"b c\"d \"\" e", {L"tool", L"ab cd", L"", L"e"}, {false, false, false, false}},
        {L"tool \"open", {L"tool", L"open"}, {false, false}},
        // A wildcard counts only outside quotes.
        {L"tool B\u00fccher\\*.usedcar \"x*.usedcar\" a?.txt \"b\"?",
         {L"tool", L"B\u00fccher\\*.usedcar", L"x*.usedcar", L"a?.txt", L"b?"},
         {false, true, false, true, true}},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(std::string(c.Line, c.Line + std::wstring(c.Line).size()));
        const std::vector<vcl::CommandWord> words = vcl::SplitCommandLine(c.Line);
        std::vector<std::wstring> texts;
        std::vector<bool> wildcards;
        for (const vcl::CommandWord& word : words) {
            texts.push_back(word.Text);
            wildcards.push_back(word.Wildcards);
        }
        EXPECT_EQ(texts, c.Words);
        EXPECT_EQ(wildcards, c.Wildcards);
    }
}

} // namespace
