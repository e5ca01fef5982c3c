// Edited section files written back into their database: the edits read in
// any of the three output forms, checked against the base's layout and
// bytes, and applied so that every byte no edit changes stays the base's.
#pragma once

#include "BodyList.h"
#include "DatabaseWriter.h"
#include "HeldFile.h"
#include "SourceFile.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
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
    // empty when none was) must outlive the set. With `resize`, each file
    // gives the whole of every section it names, in order, and may add,
    // remove or append entries.
    EditSet(const SectionTable& table, const BodyIndex& names, bool resize = false);
    ~EditSet();
    EditSet(const EditSet&) = delete;
    EditSet& operator=(const EditSet&) = delete;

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
        // A line of one file; Accept refuses a file of more lines, and a
        // file past MaxFiles, so that a slot stays small: 16 bytes.
        std::uint32_t Line = 0;      // of the first change
        std::uint32_t File : 28 = 0; // of the first change, into Files()
        std::uint32_t Given : 4 = 0; // Field bits that differ from the base
    };
    static constexpr std::uint32_t MaxFiles = (std::uint32_t{1} << 28) - 1;

    const SectionTable& Table() const { return table_; }
    // Empty until an edit is read; else one slot per entry of the base, the
    // sections one after another. Only the slots of changed entries were
    // ever written: the others are zero pages the system has not given.
    std::span<const Slot> Slots() const { return {slots_.get(), slotCount_}; }
    // The entries (by their place in Slots) with a change, in the order of
    // their first change.
    std::span<const std::uint32_t> Changed() const { return changed_; }
    std::int64_t FirstOf(std::int32_t section) const {
        return first_[static_cast<std::size_t>(section)];
    }
    const std::string& FileName(std::uint32_t file) const { return files_[file]; }
    // "FILE line N" for the entry at `global` in Slots: where its first
    // change is, or, unchanged, where it was last given; none when it was
    // not given. The last place of an unchanged entry is kept only for a
    // base whose fields may share bytes (see IrregularLayout), the only one
    // where a refusal names such an entry.
    std::optional<std::string> PlaceOf(std::size_t global) const;

    // With resize: a section as the files give it, its entries in order,
    // each with the base's entry it stands for (-1: a new one) and its line.
    struct GivenSection {
        std::vector<Entry> Entries;
        std::vector<std::int64_t> From;
        std::vector<std::int64_t> Lines;
        std::uint32_t File = 0;
    };
    bool Resizing() const { return resize_; }
    // Whether the base's fields may share bytes: not for a plain layout.
    bool SharedBytes() const { return sharedBytes_; }
    const std::map<std::int32_t, GivenSection>& Given() const { return given_; }
    const BodyIndex& Names() const { return names_; }

  private:
    struct Row;
    class PackedFields;
    struct Pending;
    class Counts;
    class JsonReader;
    Problem Accept(std::uint32_t file, std::int64_t line, const Row& row);
    // The limits of a line and a file that a slot can name.
    Problem CheckPlace(std::uint32_t file, std::int64_t line) const;
    // Section `section` entry `index`, which lies in the base, given by
    // `line`: `changes` (Field bits) are where `target` differs from the
    // base; checked against what the file and the others gave.
    Problem Keep(std::uint32_t file, std::int64_t line, std::int32_t section, std::int64_t index,
                 std::uint8_t changes, const Entry& target);
    // As Accept takes a row that gives its entry, which lies in the base,
    // as the base has it.
    Problem KeepAsBase(std::uint32_t file, std::int64_t line, std::int32_t section,
                       std::int64_t index);
    // The entry at `global` given on `line` of the file being read.
    void NoteLine(std::size_t global, std::uint32_t line);
    // The entry that `row` makes of `base`: the fields that differ from it
    // are the edit, and must agree; the codes are taken when both are given.
    // With no base (a new entry) every field given must agree with the
    // others, and the high byte, the low 24 bits and both codes must be
    // given. Empty, with `problem` set, when they do not.
    static std::optional<Entry> ResolveEntry(const Row& row, const Entry* base,
                                             std::string& problem);
    // The end of one file: its counts checked, or with resize its sections
    // paired with the base's and kept.
    Problem EndFile(std::uint32_t file, const Counts& counts);
    // With resize, the rows of `file` paired with the base's entries.
    Problem PairFile(std::uint32_t file);
    // The end of a file read from `held`, with `read` the reading's outcome:
    // a file whose rows keep nothing of its text (no text file) is let go
    // before its rows are paired, where a resize needs the most memory.
    Problem EndHeld(HeldFile& held, Problem read);
    Problem ResolveSection(std::uint32_t file, std::int32_t section, std::span<const Pending> rows,
                           GivenSection& given) const;
    // With resize: room for as many rows as `text` has lines, so that the
    // rows are not copied as they grow.
    void ExpectRows(std::string_view text);
    std::uint32_t AddFile(const std::string& name);
    Problem ReadFolder(const std::string& path);

    const SectionTable& table_;
    const BodyIndex& names_;
    std::vector<std::int64_t> first_;
    // Zeroed by calloc, whose fresh pages are not taken until written (a
    // zeroed Slot is a default one): an unchanged file touches none of the
    // slots, and the line record only where its file gives entries.
    struct FreeBlock {
        void operator()(void* block) const { std::free(block); }
    };
    std::unique_ptr<Slot[], FreeBlock> slots_;
    std::size_t slotCount_ = 0;
    std::vector<std::uint32_t> changed_;
    // The line where the file being read gave each entry, 0 where it gave
    // none, so that an entry given twice names its first line. The range
    // that one file wrote is cleared when the next begins.
    std::unique_ptr<std::uint32_t[], FreeBlock> lines_;
    // Empty as NoLines to 0, so that a file's first line needs no case.
    static constexpr std::size_t NoLines = static_cast<std::size_t>(-1);
    std::size_t linesFrom_ = NoLines, linesTo_ = 0;
    // For a base whose fields may share bytes, in place of lines_: the file
    // and line where each entry was last given, for the refusals.
    struct Seen {
        std::uint32_t File = 0;
        std::uint32_t Line = 0; // 0: never
    };
    std::unique_ptr<Seen[], FreeBlock> seen_;
    bool sharedBytes_ = false;
    std::vector<std::string> files_;
    std::vector<std::string> pathsRead_;
    std::vector<std::string> warnings_;
    bool readStandardInput_ = false;
    bool resize_ = false;
    // With resize: the rows of the file being read, in its order, and what
    // the files read so far give.
    std::vector<Pending> fileRows_;
    // Whether EndFile leaves the pairing to EndHeld, and the file it left.
    bool deferPairing_ = false;
    std::optional<std::uint32_t> unpaired_;
    std::map<std::int32_t, GivenSection> given_;
    // The file being read, its buffer kept for the next of a folder's files.
    HeldFile reading_;
    bool inFolder_ = false;
    // The bytes of reading_ that the JSON Lines reader may let go as it
    // passes them; empty for text that is not the set's own.
    std::span<std::uint8_t> forgettable_;
};

// One entry that the output changes, inserts or removes.
enum class ChangeKind : std::uint8_t { Changed, Inserted, Removed };
struct EntryChange {
    std::int32_t Section = 0;
    std::int64_t Index = 0; // in the base; for an inserted entry, in the output
    Entry Before;
    Entry After;
    ChangeKind Kind = ChangeKind::Changed;
    std::int64_t Now = -1; // where a changed entry is in the output; -1: where it was
};

struct [[nodiscard]] PackOutcome {
    Problem Failure;
    std::vector<std::uint8_t> Output;
    std::vector<EntryChange> Changes;
    std::int64_t SectionsChanged = 0;
    // No entry changes, and the caller asked for the base's bytes to be
    // left where they are: they are the output, and Output is empty.
    bool BaseAsItIs = false;
};

// What ApplyEdits does with a base that no edit changes: copies it into
// Output, or leaves it where it is for a caller that can write the base's
// own bytes (a copy of 8 MB is that many fresh pages).
enum class UnchangedBase { Copied, LeftInPlace };

// The first thing about the base's layout that a resized database could not
// keep without losing or reading anew some of its bytes: the table running
// into the first section, a section of length zero or less (so not after
// the one before), an E below 2 or not below the length, a last entry that
// borrows bytes from what follows. None for a plain base.
std::optional<std::string> IrregularLayout(const SectionTable& table);

// One section's size, for the check of a new layout's size.
struct SectionSize {
    std::int64_t EntryAreaOffset = 0;
    std::int64_t Entries = 0;
};
// Why a database of these sections, after `afterTable` bytes between the
// table and the first, would not be a database: 2 GiB or more, so that an
// offset would not fit its field. None when it fits.
std::optional<std::string> TooLarge(std::int64_t afterTable, std::span<const SectionSize> sections);

// The base `bytes`, whose layout IrregularLayout finds plain, laid anew with
// `given`'s sections (keyed by number, each with entries; a section the base
// lacks is appended, and those must follow the base's last without a gap)
// and the base's entries elsewhere: bytes 0 to 7, the bytes between the table
// and the first section and each section's bytes between E and its entries
// kept, each E kept, an appended section's E 2; the table and the starts
// worked out again. A result of 2 GiB or more is refused.
LaidDatabase RelaidBase(std::span<const std::uint8_t> bytes, const SectionTable& table,
                        std::map<std::int32_t, std::vector<Entry>> given);

// The same laying, but for the entries: section k holds counts[k] of them
// (counts covers the base's sections and any appended), laid by the caller
// at the frame's EntriesAt[k], for one that makes them in place; `zeroed`
// as LayDatabaseFrame takes it.
DatabaseFrame RelaidFrame(std::span<const std::uint8_t> bytes, const SectionTable& table,
                          std::span<const std::int64_t> counts,
                          std::vector<std::uint8_t> zeroed = {});
// Section k of the base's entries, as they lie, into `into` (room for all
// of them).
void CopyBaseEntries(std::span<const std::uint8_t> bytes, const SectionTable& table, std::int32_t k,
                     std::span<std::uint8_t> into);

// The base `bytes` (whose checked table the edits were read against) with
// the edits applied. A changed byte that any other field of the base reads
// too, a table entry, an entry area offset or another entry that does not
// change alike, is refused with both places named.
// With resize, the database laid anew through LayDatabase (see ResizeEdits).
PackOutcome ApplyEdits(std::span<const std::uint8_t> bytes, const EditSet& edits,
                       UnchangedBase unchanged = UnchangedBase::Copied);

// The base, whose layout IrregularLayout finds plain, laid anew with the
// sections the edits give: bytes 0 to 7, the bytes between the table and
// the first section and each section's bytes between E and its entries
// kept, each E kept, an appended section's E 2; the table and the starts
// worked out again. A gap among the appended sections and a result of 2 GiB
// or more are refused.
PackOutcome ResizeEdits(std::span<const std::uint8_t> bytes, const EditSet& edits);

// "section 3 entry 17: value 05 12.345 -> 05 13.000", with the codes when
// they change; "section 3 entry 17 (now 18): ..." for one that moved;
// "section 3 entry 18 inserted: 05 13.000 0340 0012" and "... removed: ...",
// with the entry as a text line shows it. With a body list, the name.
std::string DescribeChange(const EntryChange& change, const BodyIndex* names = nullptr);
