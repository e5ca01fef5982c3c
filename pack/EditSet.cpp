// The edits gathered against the base: each row checked against the base's
// layout and merged with what other files gave, and the paths told apart by
// form.
#include "EditParts.h"
#include "LineFormat.h"
#include "Paths.h"
#include "SysUtils.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <optional>

// Builds the entry that a row asks for. The value is settled in two parts, the high byte and the
// low 24 bits; the codes are taken as a pair or not at all. A null `base` means a new entry, which
// must give both parts and both codes. On failure `problem` holds text without file or line, which
// Accept adds.
std::optional<Entry> EditSet::ResolveEntry(const Row& row, const Entry* base,
                                           std::string& problem) {
    // Each part of the value may be given by more than one field; the ones
    // that differ from the base are the edit, and must agree.
    struct Candidate {
        const char* Field;
        std::optional<std::uint32_t> Part;
    };
    // Settles one part of the value. With 12345 in the base's low 24 bits, a value field giving
    // 12345 and a decimal giving 12500, the first equals the base and is passed over, so the
    // target is 12500. If value gave 13000 instead, the two changes would disagree and the row
    // would be refused.
    const auto resolve = [&](std::optional<std::uint32_t> basePart,
                             std::initializer_list<Candidate> candidates,
                             std::optional<std::uint32_t>& target) {
        const Candidate* changed = nullptr;
        for (const Candidate& c : candidates) {
            if (!c.Part) {
                continue;
            }
            if (!basePart) {
                basePart = *c.Part; // a new entry: the first field sets the part,
                changed = &c;       // and every other must agree with it
            }
            if (!target) {
                target = basePart;
            }
            if (*c.Part == *basePart) {
                continue;
            }
            if (changed != nullptr && *changed->Part != *c.Part) {
                problem = std::string(changed->Field) + " and " + c.Field +
                          " change the same bits to different values";
                return false;
            }
            if (changed == nullptr) {
                changed = &c;
                target = *c.Part;
            }
        }
        return true;
    };
    const auto highOf = [](std::optional<std::uint32_t> v) {
        return v ? std::optional<std::uint32_t>(*v >> 24) : std::nullopt;
    };
    const auto lowOf = [](std::optional<std::uint32_t> v) {
        return v ? std::optional<std::uint32_t>(*v & Low24Mask) : std::nullopt;
    };
    const auto part = [&](auto f) {
        return base != nullptr ? std::optional<std::uint32_t>(f(*base)) : std::nullopt;
    };
    std::optional<std::uint32_t> high;
    std::optional<std::uint32_t> low;
    if (!resolve(part([](const Entry& e) { return e.Value >> 24; }),
                 {{"value", highOf(row.Value)}, {"high_byte", row.High}}, high) ||
        !resolve(part([](const Entry& e) { return e.Value & Low24Mask; }),
                 {{"value", lowOf(row.Value)}, {"low_24", row.Low}, {"decimal", row.Decimal}},
                 low)) {
        return std::nullopt;
    }
    if (base == nullptr) {
        if (!row.CodeA || !row.CodeB) {
            problem = row.Text ? "a new line needs its codes (BBBB AAAA) or a name"
                               : "a new entry needs its codes: give code_a and code_b";
            return std::nullopt;
        }
        if (!high || !low) {
            problem = "a new entry needs its value: give value, or high_byte and decimal";
            return std::nullopt;
        }
    }
    // Parts that no field gave stay as in the base. A new entry has passed the checks above, so
    // its value and codes are all set below.
    Entry target = base != nullptr ? *base : Entry{};
    if (high) {
        target.Value = (target.Value & Low24Mask) | *high << 24;
    }
    if (low) {
        target.Value = (target.Value & ~Low24Mask) | *low;
    }
    if (row.CodeA && row.CodeB) {
        target.CodeA = static_cast<std::uint16_t>(*row.CodeA);
        target.CodeB = static_cast<std::uint16_t>(*row.CodeB);
    }
    return target;
}

EditSet::~EditSet() = default;

EditSet::EditSet(const SectionTable& table, const BodyIndex& names, bool resize)
    : table_(table), names_(names), resize_(resize) {
    // Running sums turn a section and an index into one number across the base: sections of 3, 5
    // and 2 entries give 0, 3 and 8, so entry 4 of section 1 is number 7. The slots and the line
    // tables are indexed by it.
    std::int64_t first = 0;
    for (const Section& section : table.Sections()) {
        first_.push_back(first);
        first += section.EntryCount;
    }
    // A plain base's fields share no byte, so no refusal names an entry
    // that no edit changes.
    sharedBytes_ = !resize && IrregularLayout(table).has_value();
}

// Where an entry was given, for messages. The place of an edit comes first; a row that repeated
// the base is known through seen_ alone, so without that table such an entry has no place. slots_
// must have been made.
std::optional<std::string> EditSet::PlaceOf(std::size_t global) const {
    const Slot& slot = slots_[global];
    if (slot.Given != 0) {
        return files_[slot.File] + " line " + std::to_string(slot.Line);
    }
    if (seen_ && seen_[global].Line != 0) {
        return files_[seen_[global].File] + " line " + std::to_string(seen_[global].Line);
    }
    return std::nullopt;
}

// Starts a new file and returns its number, an index into files_. lines_ holds line numbers
// without their file, so the marks of the previous file must be wiped before new rows come, or
// entries that both files give would count as given twice. NoteLine tracks the range touched,
// which spares wiping the whole table.
std::uint32_t EditSet::AddFile(const std::string& name) {
    if (lines_ && linesFrom_ < linesTo_) {
        std::fill(lines_.get() + linesFrom_, lines_.get() + linesTo_, 0);
    }
    linesFrom_ = NoLines;
    linesTo_ = 0;
    files_.push_back(name);
    return static_cast<std::uint32_t>(files_.size() - 1);
}

namespace {
constexpr const char* Resizable = " (use --resize to add or remove entries)";
} // namespace

// Checks a row against the base's layout, works out which bits it changes and hands those to Keep.
// Section, index and offset are checked in this order because each check relies on the one before.
Problem EditSet::Accept(std::uint32_t file, std::int64_t line, const Row& row) {
    const auto sections = table_.Sections();
    const std::string& name = files_[file];
    // With resize the row is put aside unchecked, even for a section that the base lacks. A
    // negative section goes on to the message below.
    if (resize_ && row.Section >= 0) {
        // Index and offset say nothing: the order of the rows does.
        fileRows_.emplace_back(row, line);
        return {};
    }
    if (row.Section < 0 || static_cast<std::size_t>(row.Section) >= sections.size()) {
        return {edits::Located(name, line,
                               "section " + std::to_string(row.Section) +
                                   " is not in the base, which has sections 0 to " +
                                   std::to_string(sections.size() - 1) + Resizable)};
    }
    const Section& section = sections[static_cast<std::size_t>(row.Section)];
    if (row.Index < 0 || row.Index >= section.EntryCount) {
        return {edits::Located(name, line,
                               "section " + std::to_string(row.Section) + " has " +
                                   std::to_string(section.EntryCount) +
                                   " entries in the base, entry " + std::to_string(row.Index) +
                                   " is not one of them" + Resizable)};
    }
    // Entries stand 8 bytes apart: index 3 of a section whose first entry is at 100 has offset
    // 124. A stated offset must agree, which catches rows taken from a different layout.
    const std::int64_t offset = section.FirstEntry + 8 * row.Index;
    if (row.Offset && *row.Offset != offset) {
        return {edits::Located(name, line,
                               "expected offset " + std::to_string(offset) + " for section " +
                                   std::to_string(row.Section) + " entry " +
                                   std::to_string(row.Index) + ", found " +
                                   std::to_string(*row.Offset))};
    }
    if (Problem problem = CheckPlace(file, line); problem.Failed()) {
        return problem;
    }
    const Entry base = table_.EntryAt(offset);
    // Most rows give the base as it is: nothing to resolve.
    const auto asBase = [](const std::optional<std::uint32_t>& field, std::uint32_t part) {
        return !field || *field == part;
    };
    const std::uint32_t low = base.Value & Low24Mask;
    // Codes count when both are given, as in ResolveEntry, so this shortcut ends with the same
    // entry as the long way.
    const bool unchanged =
        asBase(row.Value, base.Value) && asBase(row.High, base.Value >> 24) &&
        asBase(row.Low, low) && asBase(row.Decimal, low) &&
        (!row.CodeA || !row.CodeB || (*row.CodeA == base.CodeA && *row.CodeB == base.CodeB));
    std::string disagreement;
    const std::optional<Entry> resolved =
        unchanged ? std::optional<Entry>(base) : ResolveEntry(row, &base, disagreement);
    if (!resolved) {
        return {edits::Located(name, line, disagreement)};
    }
    const Entry target = *resolved;
    // Only what differs from the base is this row's edit.
    std::uint8_t changes = 0;
    // The result is compared, not the fields that were given. A file that repeats whole rows and
    // alters one high byte claims that byte alone, and another file may still alter the low bits
    // of the same entry.
    if ((target.Value >> 24) != (base.Value >> 24)) {
        changes |= HighByte;
    }
    if ((target.Value & Low24Mask) != (base.Value & Low24Mask)) {
        changes |= Low24;
    }
    if (target.CodeA != base.CodeA) {
        changes |= CodeA;
    }
    if (target.CodeB != base.CodeB) {
        changes |= CodeB;
    }
    return Keep(file, line, row.Section, row.Index, changes, target);
}

Problem EditSet::CheckPlace(std::uint32_t file, std::int64_t line) const {
    if (line > std::numeric_limits<std::uint32_t>::max()) {
        return {
            edits::Located(files_[file], line, "an edit file may have at most 4294967295 lines")};
    }
    if (file >= MaxFiles) {
        return {edits::Located(files_[file], line, "a pack may read at most 268435455 edit files")};
    }
    return {};
}

// Marks the entry as given by this file and merges the changes into its slot. The caller must have
// checked section, index, line and file. `target` is not read when `changes` is 0, so KeepAsBase
// can pass an empty one; otherwise it must be a whole entry, base bits included.
Problem EditSet::Keep(std::uint32_t file, std::int64_t line, std::int32_t section,
                      std::int64_t index, std::uint8_t changes, const Entry& target) {
    const std::string& name = files_[file];
    // The tables are made with the first row, one element per entry of the base. The zeroes from
    // calloc mean "not given", which works because lines count from 1.
    if (!slots_) {
        const auto count = static_cast<std::size_t>(table_.EntryCount());
        slots_.reset(static_cast<Slot*>(std::calloc(count, sizeof(Slot))));
        // With shared bytes, PlaceOf must name unchanged entries too, so the file is kept beside
        // the line. Otherwise the line alone is enough to find repeats within a file.
        if (sharedBytes_) {
            seen_.reset(static_cast<Seen*>(std::calloc(count, sizeof(Seen))));
        } else {
            lines_.reset(static_cast<std::uint32_t*>(std::calloc(count, sizeof(std::uint32_t))));
            if (lines_) {
                vcl::AdviseLargePages(
                    {reinterpret_cast<std::uint8_t*>(lines_.get()), count * sizeof(std::uint32_t)});
            }
        }
        if (!slots_ || (!seen_ && !lines_)) {
            slots_.reset();
            return {"Memory allocation Error"};
        }
        slotCount_ = count;
    }
    const auto global = static_cast<std::size_t>(first_[static_cast<std::size_t>(section)] + index);
    // Made only for a message: most rows need none.
    const auto entry = [&] {
        return "section " + std::to_string(section) + " entry " + std::to_string(index);
    };
    const auto givenTwice = [&](std::uint32_t first) {
        return Problem{edits::Located(
            name, line, entry() + " is given twice, first on line " + std::to_string(first))};
    };
    // A repeat within one file is refused even when both rows say the same. A different file may
    // give the entry again: here its number tells them apart and the newer place replaces the
    // older, while for lines_ AddFile has wiped the older marks.
    if (seen_) {
        Seen& seen = seen_[global];
        if (seen.Line != 0 && seen.File == file) {
            return givenTwice(seen.Line);
        }
        seen = {file, static_cast<std::uint32_t>(line)};
    } else {
        if (lines_[global] != 0) {
            return givenTwice(lines_[global]);
        }
        NoteLine(global, static_cast<std::uint32_t>(line));
    }
    // The row is marked for the repeat check above, but with nothing changed it must not claim the
    // slot.
    if (changes == 0) {
        return {};
    }
    Slot& slot = slots_[global];
    // The first edit of this entry. It is added to changed_ here and not in the merge below, so a
    // second file's edit does not list it again.
    if (slot.Given == 0) {
        slot.Target = target;
        slot.Given = changes & 0xF;
        slot.File = file & MaxFiles;
        slot.Line = static_cast<std::uint32_t>(line);
        changed_.push_back(static_cast<std::uint32_t>(global));
        return {};
    }
    // Looks at the bits that both edits change. If the slot has a new high byte and this row new
    // low bits, `both` is 0 and they merge; if both change the high byte, the two values must be
    // equal.
    const std::uint8_t both = slot.Given & changes;
    const bool differ =
        ((both & HighByte) && (slot.Target.Value >> 24) != (target.Value >> 24)) ||
        ((both & Low24) && (slot.Target.Value & Low24Mask) != (target.Value & Low24Mask)) ||
        ((both & CodeA) && slot.Target.CodeA != target.CodeA) ||
        ((both & CodeB) && slot.Target.CodeB != target.CodeB);
    if (differ) {
        return {edits::Located(name, line, entry() + " is set differently in " + *PlaceOf(global))};
    }
    // Each takes what the other leaves out; the first place is kept.
    if (changes & HighByte) {
        slot.Target.Value = (slot.Target.Value & Low24Mask) | (target.Value & ~Low24Mask);
    }
    if (changes & Low24) {
        // Keeps the slot's high byte: 06003039 with a row whose low bits are 0030D4 becomes
        // 060030D4.
        slot.Target.Value = (slot.Target.Value & ~Low24Mask) | (target.Value & Low24Mask);
    }
    if (changes & CodeA) {
        slot.Target.CodeA = target.CodeA;
    }
    if (changes & CodeB) {
        slot.Target.CodeB = target.CodeB;
    }
    slot.Given = (slot.Given | changes) & 0xF;
    return {};
}
namespace {

enum class EditForm { Text, Csv, JsonDocument, JsonLines, None };

bool EndsWith(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// The section that `fileName` is the file of, by SectionFileName.
std::optional<std::int32_t> SectionOfName(const std::string& fileName, std::string_view extension) {
    if (!EndsWith(fileName, extension)) {
        return std::nullopt;
    }
    const auto k =
        ParseIndex(std::string_view(fileName).substr(0, fileName.size() - extension.size()));
    // Writing the number back must give the same name, so a section has one accepted spelling. The
    // bound is tested first because the cast needs it.
    if (!k || *k > INT32_MAX ||
        SectionFileName(static_cast<std::int32_t>(*k), extension) != fileName) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(*k);
}

// The form a file's name says, and for NN.txt the section.
EditForm FormOf(const std::string& fileName, std::int32_t& section) {
    if (EndsWith(fileName, ".json")) {
        return EditForm::JsonDocument;
    }
    if (EndsWith(fileName, ".jsonl")) {
        return EditForm::JsonLines;
    }
    if (EndsWith(fileName, CsvExtension)) {
        return EditForm::Csv;
    }
    // The text form does not say its section inside, so its name must be that of a section's file;
    // "notes.txt" ends as None.
    if (const auto k = SectionOfName(fileName, SectionTextExtension)) {
        section = *k;
        return EditForm::Text;
    }
    return EditForm::None;
}

// The section files that a folder is read for, by name.
bool TakenFromFolder(const std::string& fileName) {
    // Stricter than FormOf: a .csv or .json of another name can be read by its own path but is
    // passed over in a folder.
    return fileName == JsonFileName || fileName == JsonLinesFileName ||
           SectionOfName(fileName, CsvExtension) || SectionOfName(fileName, SectionTextExtension);
}

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

} // namespace

Problem EditSet::ReadFolder(const std::string& path) {
    const auto all = vcl::FolderNames(path);
    if (!all) {
        return {path + " - Folder Read Error"};
    }
    std::vector<std::string> names;
    std::copy_if(all->begin(), all->end(), std::back_inserter(names), TakenFromFolder);
    if (names.empty()) {
        return {path + " - no section files (NN.txt, NN.csv, sections.json, sections.jsonl) in "
                       "the folder"};
    }
    // In order of sections, so that messages come the same way each time.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        // Shorter names first puts 99.txt before 100.txt, which plain text order would not. At
        // equal length 07.csv comes before 07.txt.
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    // The files take turns in one buffer, which goes with the folder.
    inFolder_ = true;
    Problem problem;
    for (const std::string& fileName : names) {
        problem = ReadPath(vcl::JoinPath(path, fileName));
        if (problem.Failed()) {
            // Not a return: the flag must be cleared and the buffer released after a failure too.
            break;
        }
    }
    inFolder_ = false;
    reading_.Release();
    return problem;
}

// Reads what one path names: standard input, a folder or a single file. A file's form is told from
// its name before loading, so an unknown kind is refused unread.
Problem EditSet::ReadPath(const std::string& path) {
    if (path == "-") {
        if (readStandardInput_) {
            return {"- is given twice: standard input can be read only once"};
        }
        readStandardInput_ = true;
        return ReadStream("standard input", stdin);
    }
    if (vcl::IsFolder(path)) {
        return ReadFolder(path);
    }
    std::int32_t section = 0;
    const EditForm form = FormOf(std::string(vcl::FileNameOf(path)), section);
    if (form == EditForm::None) {
        return {path + " - not an edit file: expected NN.txt, a .csv, a .json or a .jsonl file"};
    }
    HeldFile& held = reading_;
    const LoadOutcome load = LoadHeldFile(path, held);
    if (load.Status != LoadStatus::Loaded) {
        return {load.Message, load.Error};
    }
    pathsRead_.push_back(path);
    const auto bytes = held.Bytes();
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const auto read = [&]() -> Problem {
        switch (form) {
        case EditForm::Text:
            return ReadText(path, section, text);
        case EditForm::Csv:
            return ReadCsv(path, text);
        case EditForm::JsonLines:
            return ReadJsonLines(path, text);
        case EditForm::JsonDocument:
        case EditForm::None:
            break;
        }
        return ReadJson(path, text);
    };
    // A text file's rows hold its names.
    deferPairing_ = resize_ && form != EditForm::Text;
    // This points into the held buffer, so it is set after loading and cleared before the release
    // below. read() is an argument of EndHeld and has finished by the time EndHeld starts.
    forgettable_ = {held.Data.get(), bytes.size()};
    Problem problem = EndHeld(held, read());
    forgettable_ = {};
    if (!inFolder_) {
        held.Release();
    }
    return problem;
}

// Reads a stream, whose form must be told from its content as there is no file name. Anything that
// does not open with '{' is taken as CSV, input that is empty or all white space included.
Problem EditSet::ReadStream(const std::string& name, std::FILE* input) {
    HeldFile held;
    const LoadOutcome load = LoadHeldStream(name, input, held);
    if (load.Status != LoadStatus::Loaded) {
        return {load.Message, load.Error};
    }
    const auto bytes = held.Bytes();
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // The text form is out: its section is in its file's name.
    const std::string_view body = WithoutBom(text);
    // The byte order mark and leading white space are skipped for this test alone. The readers get
    // the text from its start, so their line numbers match the input.
    const auto first = std::find_if_not(body.begin(), body.end(), IsSpace);
    deferPairing_ = resize_;
    if (first == body.end() || *first != '{') {
        return EndHeld(held, ReadCsv(name, text));
    }
    // Both JSON forms open with '{'. A whole object with a "section" member on the first line
    // tells JSON Lines from a document that spans lines.
    if (edits::StartsWithJsonLine(body.substr(static_cast<std::size_t>(first - body.begin())))) {
        return EndHeld(held, ReadJsonLines(name, text));
    }
    return EndHeld(held, ReadJson(name, text));
}
