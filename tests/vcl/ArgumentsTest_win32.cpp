// A Windows program's wildcards, which it expands itself: the names in the
// pattern's folder, in name order, the folder as typed in front.
#include "Arguments.h"
#include "Fixtures.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

void Touch(const std::filesystem::path& path) {
    std::FILE* file = _wfopen(path.c_str(), L"wb");
    ASSERT_NE(file, nullptr) << path.string();
    std::fclose(file);
}

std::string Utf8(const std::wstring& wide) {
    const std::u8string text = std::filesystem::path(wide).u8string();
    return std::string(text.begin(), text.end());
}

TEST(ExpandWord, APatternGivesTheNamesItMatchesInNameOrder) {
    TempDir dir;
    const std::filesystem::path books = dir.Path() / L"B\u00fccher";
    std::filesystem::create_directories(books);
    for (const wchar_t* name : {L"\u00e9t\u00e9.usedcar", L"B.usedcar", L"a.usedcar",
                                L"\u65e5\u672c.usedcar", L"a.txt", L"c.usedcar.bak"}) {
        Touch(books / name);
    }
    const std::wstring prefix = books.wstring() + L"\\";
    struct Case {
        std::wstring Text;
        bool Wildcards;
        std::vector<std::wstring> Names;
    };
    const Case cases[] = {
        {prefix + L"*.usedcar",
         true,
         {prefix + L"a.usedcar", prefix + L"B.usedcar", prefix + L"\u00e9t\u00e9.usedcar",
          prefix + L"\u65e5\u672c.usedcar"}},
        {prefix + L"?.txt", true, {prefix + L"a.txt"}},
        // Forward slashes are kept as typed.
        {books.wstring() + L"/a.*",
         true,
         {books.wstring() + L"/a.txt", books.wstring() + L"/a.usedcar"}},
        // Nothing matches: the word itself, for the tool to say so.
        {prefix + L"*.json", true, {prefix + L"*.json"}},
        // Quoted, an option, help, or a pattern in a folder's name: as given.
        {prefix + L"*.usedcar", false, {prefix + L"*.usedcar"}},
        {L"--sections=*", true, {L"--sections=*"}},
        {L"/?", true, {L"/?"}},
        {dir.Path().wstring() + L"\\B*\\a.txt", true, {dir.Path().wstring() + L"\\B*\\a.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf8(c.Text));
        std::vector<std::string> expected;
        for (const std::wstring& name : c.Names) {
            expected.push_back(Utf8(name));
        }
        EXPECT_EQ(vcl::ExpandWord(vcl::CommandWord{c.Text, c.Wildcards}), expected);
    }
}

// The folder of the current directory, as a relative pattern gives it.
TEST(ExpandWord, ARelativePatternKeepsItsFolderAsTyped) {
    TempDir dir;
    std::filesystem::create_directories(dir.Path() / L"in");
    Touch(dir.Path() / L"in" / L"x.usedcar");
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(dir.Path());
    const std::vector<std::string> names =
        vcl::ExpandWord(vcl::CommandWord{L"in\\*.usedcar", true});
    const std::vector<std::string> bare = vcl::ExpandWord(vcl::CommandWord{L"in\\*", true});
    std::filesystem::current_path(before);
    EXPECT_EQ(names, std::vector<std::string>{"in\\x.usedcar"});
    EXPECT_EQ(bare, std::vector<std::string>{"in\\x.usedcar"});
}

} // namespace
