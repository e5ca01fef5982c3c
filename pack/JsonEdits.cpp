// The JSON forms: sections.json read as it streams past, and JSON Lines a
// line at a time, through one reader of entry objects that names the field
// and the line of any value that does not read.
#include "EditParts.h"
#include "JsonScan.h"
#include "SysUtils.h"

#include <algorithm>
#include <iterator>
#include <nlohmann/json.hpp>

using edits::Located;

namespace {

// The entry members that are read, and the largest number each takes; the
// decimal is text.
struct EntryField {
    std::string_view Name;
    std::uint64_t Max;
};
// Zero can mark the text field because every number field in the table has a maximum above 0.
constexpr std::uint64_t IsText = 0;
// The order is load-bearing: OnScalar picks the member to set by a field's position here, so a row
// added, moved or removed needs the same change in its switch. Each maximum is itself allowed.
constexpr EntryField EntryFields[] = {
    {json_field::Index, INT32_MAX},   {json_field::Offset, INT32_MAX},
    {json_field::CodeA, 0xFFFF},      {json_field::CodeB, 0xFFFF},
    {json_field::Value, 0xFFFFFFFF},  {json_field::HighByte, 0xFF},
    {json_field::Low24, Low24Mask},   {json_field::Decimal, IsText},
    {json_field::Section, INT32_MAX}, // JSON Lines only
};

// A value that is neither an object nor an array, and how a message shows it.
struct Scalar {
    // Left empty for anything else, so a single test of it in OnScalar refuses negatives,
    // fractions, text, null and booleans alike.
    std::optional<std::uint64_t> Number; // a whole number of at least 0
    std::optional<std::string_view> Text;
    // What Shown makes of it, only for a message: a word, a whole number
    // below 0, a number's own text.
    const char* Word = nullptr;
    std::optional<std::int64_t> Signed;
    // Like Text, a view of the parser's own string, good only while the event that made it is
    // being handled.
    std::string_view Raw;

    std::string Shown() const;
};

Scalar Word(const char* word) {
    Scalar value;
    value.Word = word;
    return value;
}

// Keeps a long text from flooding a message: 40 bytes are shown whole, while 41 are cut to the
// first 40 and followed by "...".
std::string ShownText(std::string_view text) {
    constexpr std::size_t Shown = 40;
    return "the text \"" + std::string(text.substr(0, Shown)) +
           (text.size() > Shown ? "...\"" : "\"");
}

// Exactly one source is normally set, except that a signed number of at least 0 sets both Signed
// and Number, which print alike. For -5 only Signed is set, and for 1.5 only Raw, which is why Raw
// comes last.
std::string Scalar::Shown() const {
    if (Text) {
        return ShownText(*Text);
    }
    if (Word != nullptr) {
        return Word;
    }
    if (Signed) {
        return std::to_string(*Signed);
    }
    if (Number) {
        return std::to_string(*Number);
    }
    return std::string(Raw);
}

std::string WholeExpected(std::string_view what, std::uint64_t max) {
    return std::string(what) + " must be a whole number from 0 to " + std::to_string(max);
}

const char* const DecimalTextExpected =
    "decimal must be text such as \"12.345\" (at most three places, 0.000 to 16777.215)";

} // namespace

// The events of one document, or of one line of JSON Lines, as they stream
// past: only the entries' fields and, in a document, what places them (the
// "sections" array, each section's "index" and "entries") are kept.
class EditSet::JsonReader {
  public:
    enum class Mode { Document, Lines };

    // Keeps the pointer, not the count, so the caller's line count must outlive the reader and be
    // kept current while the events arrive.
    JsonReader(EditSet& set, std::uint32_t file, const std::int64_t* lines, Mode mode)
        : set_(set), file_(file), lines_(lines), mode_(mode) {}

    bool null() { return OnScalar(Word("null")); }
    bool boolean(bool v) { return OnScalar(Word(v ? "true" : "false")); }
    // For -1, Number stays empty so that the range checks fail, and Signed still lets the message
    // say "found -1".
    bool number_integer(std::int64_t v) {
        Scalar value;
        value.Number =
            v >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(v)) : std::nullopt;
        value.Signed = v;
        return OnScalar(value);
    }
    bool number_unsigned(std::uint64_t v) {
        Scalar value;
        value.Number = v;
        return OnScalar(value);
    }
    // Number is never set here, so 5.0 is refused for a number field although its value is whole.
    // The message quotes the number as it was written, not as the double would print.
    bool number_float(double, const std::string& text) {
        Scalar value;
        value.Raw = text;
        return OnScalar(value);
    }
    bool string(std::string& v) {
        Scalar value;
        value.Text = v;
        return OnScalar(value);
    }
    bool binary(nlohmann::json::binary_t&) { return OnScalar(Word("binary data")); }
    // The key's line is kept because its value may stand on a later line, and messages point at
    // the key. The field is looked up once here, and the value's event then uses the result.
    bool key(std::string& k) {
        Frame& frame = frames_.back();
        frame.Key = k;
        frame.KeyLine = Line();
        frame.Field = frame.Kind == Kind::Entry ? FieldOf(k) : nullptr;
        return true;
    }
    // An empty stack means that this is the outermost value: the entry itself in JSON Lines, the
    // root in a document. Otherwise the innermost open frame decides what the object is.
    bool start_object(std::size_t) {
        if (frames_.empty()) {
            if (mode_ == Mode::Lines) {
                StartEntry();
            } else {
                frames_.push_back({Kind::Root, {}, 0});
            }
            return true;
        }
        switch (Place()) {
        case Kind::Sections:
            // The rows' room is kept from section to section.
            section_.Index.reset();
            // Without these resets a section with no index or entries of its own would pass on
            // those of the section before it.
            section_.HaveEntries = false;
            section_.Rows.clear();
            section_.Line = Line();
            frames_.push_back({Kind::Section, {}, 0});
            return true;
        case Kind::Entries:
            StartEntry();
            return true;
        case Kind::Entry:
        case Kind::Section:
            if (!Nested("an object")) {
                return false;
            }
            break;
        default:
            break;
        }
        // A frame is pushed even for an object passed over, so that its end pops the right one.
        // Whatever lies inside finds Skip as its place and is passed over too: a "sections" array
        // nested in some other member of the root is not taken for the real one.
        frames_.push_back({Kind::Skip, {}, 0});
        return true;
    }
    bool start_array(std::size_t) {
        if (frames_.empty()) {
            return mode_ == Mode::Lines ? Fail(Line(), "expected an entry object, found an array")
                                        : Fail(1, RootExpected);
        }
        const Kind place = Place();
        // This refers into the top frame, so it must not be used after a push_back, which may move
        // the frames.
        const std::string& key = frames_.back().Key;
        if (place == Kind::Root && key == json_field::Sections) {
            sawSections_ = true;
            frames_.push_back({Kind::Sections, {}, 0});
            return true;
        }
        if (place == Kind::Section && key == json_field::Entries) {
            section_.HaveEntries = true;
            frames_.push_back({Kind::Entries, {}, 0});
            return true;
        }
        if (place == Kind::Sections || place == Kind::Entries) {
            return Fail(Line(), place == Kind::Sections ? "expected a section object"
                                                        : "expected entry objects");
        }
        if ((place == Kind::Entry || place == Kind::Section) && !Nested("an array")) {
            return false;
        }
        frames_.push_back({Kind::Skip, {}, 0});
        return true;
    }
    // Needs no test of what ended, as each start_array that succeeds pushes exactly one frame.
    bool end_array() {
        frames_.pop_back();
        return true;
    }
    // An entry or a section is judged only here, when all its members have been seen, since they
    // may come in any order.
    bool end_object() {
        const Kind kind = frames_.back().Kind;
        frames_.pop_back();
        if (kind == Kind::Entry) {
            return EndEntry();
        }
        if (kind == Kind::Section) {
            if (!section_.Index || !section_.HaveEntries) {
                return Fail(section_.Line, SectionExpected);
            }
            // An empty section is refused only while resizing; otherwise it adds nothing and
            // passes.
            if (set_.resize_ && section_.Rows.empty()) {
                return Fail(section_.Line, "section " + std::to_string(*section_.Index) +
                                               " has no entries, and a section holds at least one");
            }
            // The index is known at last, so the held entries go on in the order they were read,
            // each with its own line. The cast loses nothing, as OnScalar refused an index above
            // INT32_MAX. The first entry refused ends the read.
            for (const HeldEntry& held : section_.Rows) {
                if (!Take(held.Fields(static_cast<std::int32_t>(*section_.Index)), held.Line())) {
                    return false;
                }
            }
            section_.Rows.clear();
        }
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        return Fail(Line(),
                    std::string(mode_ == Mode::Lines ? "not JSON: " : "not a JSON document: ") +
                        e.what());
    }

    // Whether a problem was met; the last parse's events are all in.
    bool Failed() const { return problem_.Failed(); }
    // Counts entries that were complete and well formed when they ended, including those still
    // held for their section.
    std::int64_t Entries() const { return entries_; }

    // To be called once, after the last event, because it moves the problem out. A problem already
    // met wins over a missing "sections" array, and the set is told that the file has ended only
    // when neither applies.
    Problem Finish() {
        if (problem_.Failed()) {
            return std::move(problem_);
        }
        if (mode_ == Mode::Document && !sawSections_) {
            return {Located(set_.files_[file_], 1, RootExpected)};
        }
        return set_.EndFile(file_, counts_);
    }

  private:
    // Sections and Entries stand for arrays, Root, Section and Entry for objects, and Skip for
    // either.
    enum class Kind { Root, Sections, Section, Entries, Entry, Skip };
    struct Frame {
        enum Kind Kind;
        std::string Key;
        std::int64_t KeyLine = 0;
        // In an entry, the field that the key names; none for one passed over.
        const EntryField* Field = nullptr;
    };
    // An entry of a document held until its section's object ends, which may
    // give the section's index last: 40 bytes where a Row and its line take
    // over 100, for sections of a hundred thousand entries. The reader bounds
    // every field (EntryFields), so each fits its place.
    class HeldEntry {
      public:
        // A missing offset is stored as 0, and the flag is what tells it from an offset given as
        // 0.
        HeldEntry(const Row& row, std::int64_t line)
            : line_(line), index_(static_cast<std::uint32_t>(row.Index)),
              offset_(static_cast<std::uint32_t>(row.Offset.value_or(0))),
              given_(row, row.Offset.has_value()) {}

        std::int64_t Line() const { return line_; }

        // Undoes the packing and adds the section, which the held form leaves out because it is
        // the same for the whole section.
        Row Fields(std::int32_t section) const {
            Row row;
            row.Section = section;
            row.Index = index_;
            if (given_.Flagged()) {
                row.Offset = offset_;
            }
            given_.Into(row);
            return row;
        }

      private:
        std::int64_t line_;
        std::uint32_t index_;
        std::uint32_t offset_;
        PackedFields given_; // flagged when an offset is given
    };

    struct SectionState {
        std::optional<std::uint64_t> Index;
        bool HaveEntries = false;
        std::int64_t Line = 0;
        std::vector<HeldEntry> Rows;
    };
    static constexpr const char* RootExpected = "expected an object with a \"sections\" array";
    static constexpr const char* SectionExpected =
        "expected a section object with an \"index\" and an \"entries\" array";

    // Needs an open frame, so the callers deal with an empty stack first.
    Kind Place() const { return frames_.back().Kind; }
    std::int64_t Line() const { return *lines_ + 1; }

    // The field of an entry that `key` names, or none for one passed over.
    const EntryField* FieldOf(const std::string& key) const {
        // The pointer returned must point into this table, since OnScalar subtracts the table's
        // start from it. In a document an entry's own "section" is passed over, because the
        // enclosing section's index places it.
        for (const EntryField& field : EntryFields) {
            if (key == field.Name) {
                return field.Name == json_field::Section && mode_ != Mode::Lines ? nullptr : &field;
            }
        }
        return nullptr;
    }

    // Keeps the first problem and ignores later ones. The result is false in either case, so a
    // handler can return it directly to stop the parse.
    bool Fail(std::int64_t line, const std::string& what) {
        if (!problem_.Failed()) {
            problem_ = {Located(set_.files_[file_], line, what)};
        }
        return false;
    }

    // A value of the wrong kind for the key it stands at, at the key's line.
    bool WrongValue(const std::string& shown) {
        // To be called only for a key that is read: "index" or "entries" in a section, or a key
        // with a Field in an entry. The field is used below without a test for null.
        const Frame& frame = frames_.back();
        if (frame.Kind == Kind::Section) {
            return Fail(frame.KeyLine,
                        frame.Key == json_field::Index
                            ? "a section's index must be a whole number from 0 to 2147483647, "
                              "found " +
                                  shown
                            : "a section's entries must be an array of entry objects, found " +
                                  shown);
        }
        const EntryField* field = frame.Field;
        return Fail(frame.KeyLine, (field->Max == IsText ? std::string(DecimalTextExpected)
                                                         : WholeExpected(field->Name, field->Max)) +
                                       ", found " + shown);
    }

    // An object or an array inside a section or an entry: wrong where a
    // field read is, passed over elsewhere.
    bool Nested(const char* shown) {
        const Frame& frame = frames_.back();
        // A proper "entries" array never gets here, as start_array takes it first; an object in
        // its place does, and is refused.
        const bool read = frame.Kind == Kind::Section
                              ? frame.Key == json_field::Index || frame.Key == json_field::Entries
                              : frame.Field != nullptr;
        return !read || WrongValue(shown);
    }

    void StartEntry() {
        // Starts from a blank row, so that a field the last entry gave and this one omits does not
        // carry over.
        entry_ = Row{};
        entryLine_ = Line();
        haveIndex_ = false;
        haveSection_ = false;
        frames_.push_back({Kind::Entry, {}, 0});
    }

    bool EndEntry() {
        // While resizing, an entry may leave its index out.
        if (!haveIndex_ && !set_.resize_) {
            return Fail(entryLine_, "the entry has no \"index\"");
        }
        if (entry_.CodeA.has_value() != entry_.CodeB.has_value()) {
            return Fail(entryLine_, entry_.CodeA ? "code_a is given without code_b; give both "
                                                   "or neither"
                                                 : "code_b is given without code_a; give both "
                                                   "or neither");
        }
        ++entries_;
        // A document's entry waits for its section's index, while a JSON Lines entry names its own
        // section and can go to the set at once.
        if (mode_ == Mode::Document) {
            section_.Rows.emplace_back(entry_, entryLine_);
            return true;
        }
        if (!haveSection_) {
            return Fail(entryLine_, "the entry has no \"section\"");
        }
        return Take(entry_, entryLine_);
    }

    // Both forms hand their rows to the set here. A row is counted only once the set has accepted
    // it.
    bool Take(const Row& row, std::int64_t line) {
        if (Problem p = set_.Accept(file_, line, row); p.Failed()) {
            problem_ = std::move(p);
            return false;
        }
        counts_.Add(row.Section, line);
        return true;
    }

    // Returns true for a value stored or passed over, and false, with a problem recorded, for one
    // that does not fit its place.
    bool OnScalar(const Scalar& value) {
        if (frames_.empty()) {
            return mode_ == Mode::Lines
                       ? Fail(Line(), "expected an entry object, found " + value.Shown())
                       : Fail(1, RootExpected);
        }
        const Kind place = Place();
        const std::string& key = frames_.back().Key;
        if (place == Kind::Sections) {
            return Fail(Line(), "expected a section object");
        }
        if (place == Kind::Entries) {
            return Fail(Line(), "expected entry objects");
        }
        if (place == Kind::Section) {
            if (key == json_field::Index) {
                // Refuses both -1, which has no Number, and 2147483648, which is one too large.
                if (!value.Number || *value.Number > INT32_MAX) {
                    return WrongValue(value.Shown());
                }
                section_.Index = value.Number;
            } else if (key == json_field::Entries) {
                return WrongValue(value.Shown());
            }
            return true;
        }
        // Plain values in the root or in a skipped part do not matter here. A "sections" that is a
        // number is passed over as well, and Finish then reports that no array was seen.
        if (place != Kind::Entry) {
            return true;
        }
        const EntryField* field = frames_.back().Field;
        if (field == nullptr) {
            return true;
        }
        // An unquoted 12.345 is refused because only text is read here; text that ParseThousandths
        // cannot read gets the same message.
        if (field->Max == IsText) {
            entry_.Decimal = value.Text ? ParseThousandths(*value.Text) : std::nullopt;
            return entry_.Decimal.has_value() || WrongValue(value.Shown());
        }
        // With a maximum of 0xFF, 255 passes and 256 does not. A null is refused too, not treated
        // as a field left out.
        if (!value.Number || *value.Number > field->Max) {
            return WrongValue(value.Shown());
        }
        // No bits are lost, as the largest maximum in the table is 0xFFFFFFFF. If a key is
        // repeated, the later value replaces the earlier.
        const auto number = static_cast<std::uint32_t>(*value.Number);
        // In the order of EntryFields.
        switch (field - EntryFields) {
        case 0:
            entry_.Index = number;
            haveIndex_ = true;
            break;
        case 1:
            entry_.Offset = number;
            break;
        case 2:
            entry_.CodeA = number;
            break;
        case 3:
            entry_.CodeB = number;
            break;
        case 4:
            entry_.Value = number;
            break;
        case 5:
            entry_.High = number;
            break;
        case 6:
            entry_.Low = number;
            break;
        // Only the section, last in the table, reaches this: the decimal before it has already
        // returned above.
        default:
            entry_.Section = static_cast<std::int32_t>(number);
            haveSection_ = true;
            break;
        }
        return true;
    }

    EditSet& set_;
    std::uint32_t file_;
    const std::int64_t* lines_;
    Mode mode_;
    // The objects and arrays now open, innermost last. It is empty again after each complete line,
    // which lets one reader serve a whole JSON Lines file.
    std::vector<Frame> frames_;
    SectionState section_;
    Row entry_;
    std::int64_t entryLine_ = 0;
    std::int64_t entries_ = 0;
    bool haveIndex_ = false;
    bool haveSection_ = false;
    bool sawSections_ = false;
    Counts counts_;
    Problem problem_;
};

Problem EditSet::ReadJson(const std::string& name, std::string_view text) {
    text = WithoutBom(text);
    const std::uint32_t file = AddFile(name);
    std::int64_t lines = 0;
    JsonReader reader(*this, file, &lines, JsonReader::Mode::Document);
    const bool read = json_scan::Parse(text, lines, reader);
    // Finish comes before the parse result is looked at, so a problem the reader placed and worded
    // is preferred to the general message below.
    Problem problem = reader.Finish();
    if (!read && !problem.Failed()) {
        problem = {Located(name, lines + 1, "not a JSON document")};
    }
    return problem;
}

Problem EditSet::ReadJsonLines(const std::string& name, std::string_view text) {
    text = WithoutBom(text);
    ExpectRows(text);
    const std::uint32_t file = AddFile(name);
    std::int64_t lines = 0;
    JsonReader reader(*this, file, &lines, JsonReader::Mode::Lines);
    // The lines read are let go a few MiB at a time when the text is the
    // set's own: each line is read alone, and none is read again.
    constexpr std::size_t ForgetStep = std::size_t{8} << 20;
    // Compared as integers because the text may lie outside the set's own memory, and ordering
    // pointers into unrelated blocks is not well defined.
    const auto textAt = reinterpret_cast<std::uintptr_t>(text.data());
    const auto ownAt = reinterpret_cast<std::uintptr_t>(forgettable_.data());
    // The whole text must lie inside the set's own bytes; pages of text that belongs to the caller
    // are left alone.
    const bool forget = !forgettable_.empty() && textAt >= ownAt &&
                        textAt + text.size() <= ownAt + forgettable_.size();
    std::size_t forgotten = 0;
    std::int64_t number = 0;
    for (std::size_t at = 0; at < text.size();) {
        if (forget && at - forgotten >= ForgetStep) {
            // Positions in the text are shifted to positions in the set's bytes. If the text
            // starts 3 bytes in and nothing is forgotten yet, the span starts at 3 and runs up to
            // the line about to be read.
            vcl::ForgetPages(forgettable_.subspan(textAt - ownAt + forgotten, at - forgotten));
            forgotten = at;
        }
        // A last line without a newline makes find return npos, which min turns into the text's
        // end; the step past it then ends the loop.
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const std::string_view line = text.substr(at, end - at);
        at = end + 1;
        ++number;
        // Blank lines are skipped after being counted, so later messages still give the true line
        // number. The \r lets a blank line ending in CRLF pass.
        if (line.find_first_not_of(" \t\r") == std::string_view::npos) {
            continue;
        }
        lines = number - 1;
        const bool read = json_scan::Parse(line, lines, reader);
        if (!read || reader.Failed()) {
            Problem problem = reader.Finish();
            if (!problem.Failed()) {
                problem = {Located(name, number, "not JSON")};
            }
            return problem;
        }
    }
    // Also reached by a file that holds nothing but blank lines.
    if (reader.Entries() == 0) {
        return {Located(name, 1, "the file is empty; expected an entry object on each line")};
    }
    return reader.Finish();
}

namespace {

// Whether a value is an object with a "section" among its own members,
// keeping nothing else of it: the line may be a whole document.
struct SectionMemberFinder {
    // How many objects and arrays are open; the outermost value starts at 0 and its own members
    // stand at 1.
    int Depth = 0;
    bool Object = false;
    bool Found = false;

    bool null() { return true; }
    bool boolean(bool) { return true; }
    bool number_integer(std::int64_t) { return true; }
    bool number_unsigned(std::uint64_t) { return true; }
    bool number_float(double, const std::string&) { return true; }
    bool string(std::string&) { return true; }
    bool binary(nlohmann::json::binary_t&) { return true; }
    bool key(std::string& k) {
        // Only the outermost object's keys count: {"a": {"section": 1}} has the key at depth 2 and
        // is not a match.
        Found = Found || (Depth == 1 && k == json_field::Section);
        return true;
    }
    bool start_object(std::size_t) {
        // Looks at the depth before raising it, so only an outermost object sets this, not one
        // inside an array.
        Object = Object || Depth == 0;
        ++Depth;
        return true;
    }
    bool start_array(std::size_t) {
        ++Depth;
        return true;
    }
    bool end_object() {
        --Depth;
        return true;
    }
    bool end_array() {
        --Depth;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        return false;
    }
};

} // namespace

bool edits::StartsWithJsonLine(std::string_view text) {
    // With no newline, find gives npos and the whole text is taken as the line.
    const std::string_view line = text.substr(0, text.find('\n'));
    SectionMemberFinder finder;
    // The line must be complete JSON by itself, so a document spread over several lines, whose
    // first is just "{", gives false. A document written on one line parses, but gives false
    // unless its root has a "section" member.
    return nlohmann::json::sax_parse(line.begin(), line.end(), &finder) && finder.Object &&
           finder.Found;
}
