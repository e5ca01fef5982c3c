#include "ExportRows.h"

#include "SectionFile.h"
#include "SectionFormat.h"
#include "internal/BodyIndex.h"
#include "internal/ForOverwrite.h"
#include "internal/Pieces.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace {

// A block is written once it holds this much, as the section files' are.
constexpr std::size_t FlushSize = SectionFile::BlockSize;

struct ExportRow {
    const char* Text; // the index's text
    RowForm Form;

    static std::size_t LengthOf(const BodyIndex::Slot& slot) {
        return slot.NameStart != BodyIndex::Free ? slot.NameLength : 0;
    }
    // Two more for the JSON forms' line ends and comma.
    std::size_t MaxRow(std::size_t length) const {
        return Form == RowForm::Csv ? MaxCsvRow(length) : MaxJsonEntry(length) + 2;
    }
    std::size_t Need(const BodyIndex::Slot& slot) const { return MaxRow(LengthOf(slot)); }
    char* Put(char* out, const Entry& entry, const BodyIndex::Slot& slot,
              const pieces::Stretch& stretch, std::int64_t i) const {
        const std::int64_t number = stretch.Number + i;
        const std::int64_t offset = stretch.First + 8 * i;
        std::optional<std::string_view> name;
        if (slot.NameStart != BodyIndex::Free) {
            name.emplace(Text + slot.NameStart, slot.NameLength);
        }
        switch (Form) {
        case RowForm::Csv:
            return PutCsvRow(out, stretch.Section, number, offset, entry, name.value_or(""));
        case RowForm::Json:
            if (number > 0) {
                *out++ = ',';
            }
            *out++ = '\n';
            return PutJsonEntry(out, std::nullopt, number, offset, entry, name);
        case RowForm::JsonLines:
            break;
        }
        out = PutJsonEntry(out, stretch.Section, number, offset, entry, name);
        *out++ = '\n';
        return out;
    }
};

} // namespace

struct RowWriter::State {
    State(const SectionTable& table, const BodyIndex& index, ExportRow row)
        : Table(table), Index(index), Row(row) {}

    const SectionTable& Table;
    const BodyIndex& Index;
    ExportRow Row;
    std::optional<pieces::PieceMakers<ExportRow>> Makers;
    // The block on the run's thread: `Used` bytes wait in it.
    std::unique_ptr<char[]> Block;
    std::size_t Capacity = 0;
    std::size_t Used = 0;

    // Room for `need` bytes behind the waiting ones.
    void Reserve(std::size_t need) {
        if (need <= Capacity - Used) {
            return;
        }
        const std::size_t capacity = std::max(Used + need, 2 * Capacity);
        auto block = tolvane::MakeForOverwrite<char[]>(capacity);
        std::memcpy(block.get(), Block.get(), Used);
        Block = std::move(block);
        Capacity = capacity;
    }
};

// The helpers' pieces into the sink: a piece behind bytes that wait is put
// behind them in the block, so that a short section's frame or header and
// rows go out in one write.
struct RowWriter::PieceSink {
    State& S;
    const Sink& Out;
    bool Write(std::string_view bytes) const {
        if (S.Used > 0 && bytes.size() <= S.Capacity - S.Used) {
            std::memcpy(S.Block.get() + S.Used, bytes.data(), bytes.size());
            S.Used += bytes.size();
            return S.Used < FlushSize || Flush();
        }
        return Flush() && Out(bytes);
    }
    bool Flush() const {
        const bool written = S.Used == 0 || Out({S.Block.get(), S.Used});
        S.Used = 0;
        return written;
    }
};

RowWriter::RowWriter(const SectionTable& table, const BodyIndex& index, RowForm form,
                     std::span<const SectionRange> chosen)
    : state_(std::make_unique<State>(table, index, ExportRow{index.Text.data(), form})) {
    const std::size_t longest = index.LongestName;
    State& s = *state_;
    const std::size_t row = s.Row.MaxRow(longest);
    const auto pieceEntries = static_cast<std::int64_t>(FlushSize / row);
    const std::vector<Section> sections = pieces::ChosenSections(table, chosen);
    if (const unsigned helpers = pieces::HelpersFor(sections, pieceEntries); helpers > 0) {
        s.Makers.emplace(table, index, s.Row, helpers, pieceEntries,
                         static_cast<std::size_t>(pieceEntries) * row, sections);
    }
    // Room for a full block and the longest usual row behind it.
    s.Capacity = FlushSize + 64 * 1024;
    s.Block = tolvane::MakeForOverwrite<char[]>(s.Capacity);
}

RowWriter::~RowWriter() = default;

void RowWriter::Put(std::string_view bytes) {
    State& s = *state_;
    if (bytes.empty()) {
        return;
    }
    s.Reserve(bytes.size());
    std::memcpy(s.Block.get() + s.Used, bytes.data(), bytes.size());
    s.Used += bytes.size();
}

bool RowWriter::Flush(const Sink& sink) {
    return PieceSink{*state_, sink}.Flush();
}

bool RowWriter::WriteSection(const Section& section, const Sink& sink) {
    State& s = *state_;
    if (s.Makers && s.Makers->Helping()) {
        PieceSink pieces{s, sink};
        return s.Makers->WriteNext(pieces);
    }
    // Kept in locals: every byte put through a char pointer could, as far as
    // the compiler knows, change the state's own fields.
    char* block = s.Block.get();
    std::size_t capacity = s.Capacity;
    const auto room = [&](char* out, std::size_t need) -> char* {
        const auto used = static_cast<std::size_t>(out - block);
        if (used < FlushSize && need <= capacity - used) {
            return out;
        }
        s.Used = used;
        if (!Flush(sink)) {
            return nullptr;
        }
        s.Reserve(need);
        block = s.Block.get();
        capacity = s.Capacity;
        return block;
    };
    char* const end = pieces::PutRows(s.Table, pieces::WholeSection(section), s.Index, s.Row,
                                      block + s.Used, room);
    if (end == nullptr) {
        s.Used = 0;
        return false;
    }
    s.Used = static_cast<std::size_t>(end - s.Block.get());
    return true;
}
