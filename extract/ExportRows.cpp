#include "ExportRows.h"

#include "SectionFile.h"
#include "SectionFormat.h"
#include "internal/BodyIndex.h"
#include "internal/Pieces.h"

#include <algorithm>
#include <cstring>
#include <optional>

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

// What a sink takes from the helpers.
struct SinkWriter {
    const RowWriter::Sink& Sink;
    bool Write(std::string_view bytes) const { return Sink(bytes); }
};

} // namespace

struct RowWriter::State {
    State(const SectionTable& table, const BodyIndex& index, ExportRow row)
        : Table(table), Index(index), Row(row) {}

    const SectionTable& Table;
    const BodyIndex& Index;
    ExportRow Row;
    std::int64_t PieceEntries = 0;
    std::size_t PieceBytes = 0;
    unsigned Helpers = 0;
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
        auto block = std::make_unique_for_overwrite<char[]>(capacity);
        std::memcpy(block.get(), Block.get(), Used);
        Block = std::move(block);
        Capacity = capacity;
    }
};

RowWriter::RowWriter(const SectionTable& table, const BodyIndex& index, RowForm form)
    : state_(std::make_unique<State>(table, index, ExportRow{index.Text.data(), form})) {
    std::size_t longest = 0;
    for (const BodyIndex::Slot& slot : index.Slots) {
        longest = std::max(longest, ExportRow::LengthOf(slot));
    }
    State& s = *state_;
    const std::size_t row = s.Row.MaxRow(longest);
    s.PieceEntries = static_cast<std::int64_t>(FlushSize / row);
    s.PieceBytes = static_cast<std::size_t>(s.PieceEntries) * row;
    s.Helpers = s.PieceEntries >= pieces::MinPieceEntries ? pieces::HelperThreads() : 0;
    // Room for a full block and the longest usual row behind it.
    s.Capacity = FlushSize + 64 * 1024;
    s.Block = std::make_unique_for_overwrite<char[]>(s.Capacity);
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
    State& s = *state_;
    const bool written = s.Used == 0 || sink({s.Block.get(), s.Used});
    s.Used = 0;
    return written;
}

bool RowWriter::WriteSection(const Section& section, const Sink& sink) {
    State& s = *state_;
    // A section of at least two pieces is made by helpers, when the names are
    // short enough for a piece of many entries to fit a block.
    if (s.Helpers > 0 && section.EntryCount >= 2 * s.PieceEntries) {
        if (!s.Makers) {
            s.Makers.emplace(s.Table, s.Index, s.Row, s.Helpers, s.PieceEntries, s.PieceBytes);
        }
        if (s.Makers->Helping()) {
            SinkWriter writer{sink};
            return Flush(sink) && s.Makers->WriteSection(writer, section);
        }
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
