// The text form: NN.txt, one line an entry, "HH", the decimal, and the name
// or the codes.
#include "EditParts.h"

#include <algorithm>
#include <vector>

using edits::DecimalExpected;
using edits::Located;
using edits::Quoted;

Problem EditSet::ReadText(const std::string& name, std::int32_t section, std::string_view text) {
    text = WithoutBom(text);
    ExpectRows(text);
    const std::uint32_t file = AddFile(name);
    Counts counts;
    // Which of the section's entries the body list names, found in batches
    // so that the look-ups' cache misses overlap: a named entry's line
    // shows its name, not its codes.
    std::vector<std::uint8_t> named;
    const auto sections = table_.Sections();
    if (!resize_ && names_.Count > 0 && section >= 0 &&
        static_cast<std::size_t>(section) < sections.size()) {
        const Section& s = sections[static_cast<std::size_t>(section)];
        named.resize(static_cast<std::size_t>(s.EntryCount));
        constexpr std::size_t Batch = 256;
        std::uint32_t keys[Batch];
        std::uint32_t places[Batch];
        BodyIndex::Slot slots[Batch];
        for (std::size_t from = 0; from < named.size(); from += Batch) {
            const std::size_t n = std::min(Batch, named.size() - from);
            for (std::size_t i = 0; i < n; ++i) {
                const Entry base =
                    table_.EntryAt(s.FirstEntry + 8 * static_cast<std::int64_t>(from + i));
                keys[i] = std::uint32_t{base.CodeA} << 16 | base.CodeB;
            }
            PrefetchBodySlots(names_, {keys, n}, {places, n});
            FindBodySlots(names_, {keys, n}, {places, n}, {slots, n});
            for (std::size_t i = 0; i < n; ++i) {
                named[from + i] = slots[i].NameStart != BodyIndex::Free;
            }
        }
    }
    std::int64_t line = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        std::string_view content =
            text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        at = end == std::string_view::npos ? text.size() : end + 1;
        ++line;
        if (!content.empty() && content.back() == '\r') {
            content.remove_suffix(1);
        }
        Row row;
        row.Section = section;
        row.Index = line - 1;
        // "HH", spaces, the decimal, one space, the name or "BBBB AAAA".
        const std::size_t space = content.find(' ');
        row.High = ParseHex(content.substr(0, space), 2);
        if (space == std::string_view::npos || !row.High) {
            return {Located(name, line,
                            "expected the high byte as two hexadecimal digits and a space, found " +
                                Quoted(content))};
        }
        std::size_t start = content.find_first_not_of(' ', space);
        if (start == std::string_view::npos) {
            start = content.size();
        }
        const std::size_t numberEnd = std::min(content.find(' ', start), content.size());
        row.Decimal = ParseThousandths(content.substr(start, numberEnd - start));
        if (!row.Decimal) {
            return {Located(name, line,
                            std::string(DecimalExpected) + ", found " +
                                Quoted(content.substr(start, numberEnd - start)))};
        }
        const std::string_view rest =
            numberEnd < content.size() ? content.substr(numberEnd + 1) : std::string_view();
        // The codes stand where the body list had no name; a name hides them.
        // With resize the line's place in the base is not known yet: its
        // label is kept, and its codes when it reads as codes.
        bool showsCodes = !resize_;
        if (resize_) {
            row.Text = true;
            row.Label = rest;
            const std::size_t gap = rest.find(' ');
            row.CodeB = ParseHex(rest.substr(0, gap), 4);
            row.CodeA =
                gap == std::string_view::npos ? std::nullopt : ParseHex(rest.substr(gap + 1), 4);
            if (!row.CodeA || !row.CodeB) {
                row.CodeA.reset();
                row.CodeB.reset();
            }
        }
        if (showsCodes && row.Index < static_cast<std::int64_t>(named.size())) {
            showsCodes = named[static_cast<std::size_t>(row.Index)] == 0;
        }
        if (showsCodes) {
            // CodeB first, as the line shows them.
            const std::size_t gap = rest.find(' ');
            row.CodeB = ParseHex(rest.substr(0, gap), 4);
            row.CodeA =
                gap == std::string_view::npos ? std::nullopt : ParseHex(rest.substr(gap + 1), 4);
            if (!row.CodeA || !row.CodeB) {
                return {Located(name, line,
                                "expected the codes as BBBB AAAA (four hexadecimal digits each), "
                                "found " +
                                    Quoted(rest) +
                                    "; a file made with a body list needs it given again")};
            }
        }
        if (const Problem problem = Accept(file, line, row); problem.Failed()) {
            return problem;
        }
        counts.Add(section, line);
    }
    if (line == 0 && !resize_) {
        if (section < 0 || static_cast<std::size_t>(section) >= sections.size()) {
            Row row;
            row.Section = section;
            return Accept(file, 1, row);
        }
        return {Located(name, 1,
                        "the file is empty; section " + std::to_string(section) + " has " +
                            std::to_string(sections[static_cast<std::size_t>(section)].EntryCount) +
                            " entries in the base")};
    }
    return EndFile(file, counts);
}
