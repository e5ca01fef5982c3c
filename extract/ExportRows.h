// The rows of the exports, made as the section files' lines are: the names
// looked up a lot of entries at a time, each row put straight into the block
// that is written, and the pieces of long sections made by helper threads.
// Each row is spelt by SectionFormat.
#pragma once

#include "BodyList.h"
#include "Extraction.h"
#include "SourceFile.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

enum class RowForm : std::uint8_t {
    Csv,       // a record of the CSV export
    Json,      // an entry of sections.json, behind "\n" (the first) or ",\n"
    JsonLines, // a line of sections.jsonl
};

class RowWriter {
  public:
    // Writes a block; false when that failed.
    using Sink = std::function<bool(std::string_view)>;

    // For the sections of `table` that `chosen` names (all when empty),
    // which are to be written in their order.
    RowWriter(const SectionTable& table, const BodyIndex& index, RowForm form,
              std::span<const SectionRange> chosen);
    ~RowWriter();
    RowWriter(const RowWriter&) = delete;
    RowWriter& operator=(const RowWriter&) = delete;

    // Bytes to go before the rows that come next: a header, a frame.
    void Put(std::string_view bytes);
    // The rows of `section`, the next of those chosen, behind what was put
    // before them, through `sink`
    // a block at a time; what falls short of a block waits for the next
    // section or Flush. False when a write failed.
    [[nodiscard]] bool WriteSection(const Section& section, const Sink& sink);
    // Writes what waits.
    [[nodiscard]] bool Flush(const Sink& sink);

  private:
    struct State;
    struct PieceSink;
    std::unique_ptr<State> state_;
};
