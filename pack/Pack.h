// Edited section files written back into their database: the edits read in
// any of the three output forms, checked against the base's layout and
// bytes, and applied so that every byte no edit changes stays the base's.
#pragma once

#include "BodyList.h"
#include "SourceFile.h"

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// A failure: the message, or empty when there is none, and the system's
// code for it (see LoadOutcome::Error).
struct [[nodiscard]] Problem {
    std::string Message;
    int Error = 0;
    bool Failed() const { return !Message.empty(); }
};

// Each entry's new fields as the edit files give them, gathered against one
// checked base. An entry given in two places must be given alike.
class EditSet {
  public:
    // `table` and `names` (the body list the text files were made with,
    // empty when none was) must outlive the set.
    EditSet(const SectionTable& table, const BodyIndex& names);

    // An edit file by its name (NN.txt, *.csv, *.json, *.jsonl), a folder
    // read for every NN.txt, NN.csv, sections.json and sections.jsonl in it,
    // or "-": standard input, once.
    Problem ReadPath(const std::string& path);

    // `input` read to its end, its form told by its first character other
    // than a byte order mark or white space: not "{", CSV; "{" and a first
    // line that is a whole object with a "section", JSON Lines; else a JSON
    // document. `name` is how messages name it.
    Problem ReadStream(const std::string& name, std::FILE* input);

    // One file's text; `name` is how messages name it. For a text file,
    // `section` is the one its name gives. A byte order mark in front is
    // passed over.
    Problem ReadText(const std::string& name, std::int32_t section, std::string_view text);
    Problem ReadCsv(const std::string& name, std::string_view text);
    Problem ReadJson(const std::string& name, std::string_view text);
    Problem ReadJsonLines(const std::string& name, std::string_view text);

    // The paths of the files read so far, a folder's files each by its own,
    // as given; standard input is none of them.
    const std::vector<std::string>& PathsRead() const { return pathsRead_; }

    // What was read but passed over, one line for each file that had any:
    // the CSV columns that are not the export's.
    const std::vector<std::string>& Warnings() const { return warnings_; }

    // What an entry's edit sets: its fields, and which of them it changes.
    // A field that a file gives as the base has it is no edit, so that an
    // unchanged file read beside an edited one never conflicts with it.
    enum Field : std::uint8_t { HighByte = 1, Low24 = 2, CodeA = 4, CodeB = 8 };
    struct Slot {
        Entry Target;
        std::int64_t Line = 0;     // of the first change
        std::int64_t SeenLine = 0; // where the entry was last given; 0: never
        std::uint32_t File = 0;    // of the first change, into Files()
        std::uint32_t SeenFile = 0;
        std::uint8_t Given = 0; // Field bits that differ from the base
    };

    const SectionTable& Table() const { return table_; }
    // Empty until an edit is read; else one slot per entry of the base, the
    // sections one after another.
    std::span<const Slot> Slots() const { return slots_; }
    std::int64_t FirstOf(std::int32_t section) const {
        return first_[static_cast<std::size_t>(section)];
    }
    const std::string& FileName(std::uint32_t file) const { return files_[file]; }
    // "FILE line N": where the entry's first change is, or, unchanged, where
    // it was last given.
    std::string Place(const Slot& slot) const;
    static bool Named(const Slot& slot) { return slot.Given != 0 || slot.SeenLine != 0; }

  private:
    struct Row;
    class Counts;
    class JsonReader;
    Problem Accept(std::uint32_t file, std::int64_t line, const Row& row);
    std::uint32_t AddFile(const std::string& name);
    Problem ReadFolder(const std::string& path);

    const SectionTable& table_;
    const BodyIndex& names_;
    std::vector<std::int64_t> first_;
    std::vector<Slot> slots_;
    std::vector<std::string> files_;
    std::vector<std::string> pathsRead_;
    std::vector<std::string> warnings_;
    bool readStandardInput_ = false;
};

// One entry that the output changes.
struct EntryChange {
    std::int32_t Section = 0;
    std::int64_t Index = 0;
    Entry Before;
    Entry After;
};

struct [[nodiscard]] PackOutcome {
    Problem Failure;
    std::vector<std::uint8_t> Output;
    std::vector<EntryChange> Changes;
    std::int64_t SectionsChanged = 0;
};

// The base `bytes` (whose checked table the edits were read against) with
// the edits applied. A changed byte that any other field of the base reads
// too, a table entry, an entry area offset or another entry that does not
// change alike, is refused with both places named.
PackOutcome ApplyEdits(std::span<const std::uint8_t> bytes, const EditSet& edits);

// "section 3 entry 17: value 05 12.345 -> 05 13.000", with the codes when
// they change.
std::string DescribeChange(const EntryChange& change);
