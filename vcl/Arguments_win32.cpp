#include "Arguments.h"

#include "WinText.h"

#include <windows.h>

#include <algorithm>
#include <optional>

namespace vcl {

namespace {

class Search {
  public:
    explicit Search(HANDLE handle) : handle_(handle) {}
    Search(const Search&) = delete;
    Search& operator=(const Search&) = delete;
    ~Search() {
        if (handle_ != INVALID_HANDLE_VALUE) {
            FindClose(handle_);
        }
    }
    bool Found() const { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE Get() const { return handle_; }

  private:
    HANDLE handle_;
};

bool HasWildcards(std::wstring_view text) {
    return text.find_first_of(L"*?") != std::wstring_view::npos;
}

// The names matching the pattern in the last part of `text`, with its
// folder as typed in front.
std::vector<std::wstring> Matches(const std::wstring& text) {
    const std::size_t cut = text.find_last_of(L"\\/:");
    const std::wstring folder =
        cut == std::wstring::npos ? std::wstring() : text.substr(0, cut + 1);
    if (HasWildcards(folder)) {
        return {};
    }
    WIN32_FIND_DATAW found{};
    const Search search(
        FindFirstFileExW(text.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0));
    if (!search.Found()) {
        return {};
    }
    std::vector<std::wstring> names;
    do {
        const std::wstring_view name = found.cFileName;
        if (name != L"." && name != L"..") {
            names.push_back(folder + found.cFileName);
        }
    } while (FindNextFileW(search.Get(), &found));
    // In name order as Explorer and cmd's dir show it, whatever the file
    // system's own order.
    std::sort(names.begin(), names.end(), [](const std::wstring& a, const std::wstring& b) {
        return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                    static_cast<int>(b.size()), TRUE) == CSTR_LESS_THAN;
    });
    return names;
}

} // namespace

std::vector<std::string> ExpandWord(const CommandWord& word) {
    std::vector<std::wstring> names;
    // An option or Windows' help switch is never a pattern.
    if (word.Wildcards && !word.Text.starts_with(L'-') && word.Text != L"/?") {
        names = Matches(word.Text);
    }
    if (names.empty()) {
        names.push_back(word.Text);
    }
    std::vector<std::string> narrow;
    for (const std::wstring& name : names) {
        std::optional<std::string> text = Narrow(name);
        if (!text) {
            return {};
        }
        narrow.push_back(std::move(*text));
    }
    return narrow;
}

ProgramArguments::ProgramArguments(int argc, char** argv) {
    const std::vector<CommandWord> words = SplitCommandLine(GetCommandLineW());
    bool whole = !words.empty();
    for (std::size_t i = 0; whole && i < words.size(); ++i) {
        // The program's own name is no pattern.
        const std::vector<std::string> names =
            i == 0 ? ExpandWord(CommandWord{words[i].Text, false}) : ExpandWord(words[i]);
        whole = !names.empty();
        words_.insert(words_.end(), names.begin(), names.end());
    }
    if (!whole) {
        // A line that does not read as text: the C runtime's words.
        words_.assign(argv, argv + argc);
    }
    for (const std::string& word : words_) {
        pointers_.push_back(word.c_str());
    }
    pointers_.push_back(nullptr);
}

} // namespace vcl
