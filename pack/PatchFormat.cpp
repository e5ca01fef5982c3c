// The patch form, both ways: a header line, then one JSON object a
// difference, its values spelled as the export spells an entry's.
#include "Crew.h"
#include "EditParts.h"
#include "Patch.h"
#include "SectionFormat.h"
#include "SysUtils.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <iterator>
#include <limits>

namespace {

using json = nlohmann::ordered_json;

// The patch's own member names; the entries' are the export's (json_field).
namespace patch_field {
// These names serve both the writer and the readers, so changing one alters the form in both
// directions and leaves existing patches unreadable.
constexpr std::string_view Format = "format";
constexpr std::string_view Old = "old";
constexpr std::string_view New = "new";
constexpr std::string_view Sha256 = "sha256";
constexpr std::string_view OldIndex = "old_index";
constexpr std::string_view NewIndex = "new_index";
constexpr std::string_view Before = "before";
constexpr std::string_view After = "after";
constexpr std::string_view Previous = "previous";
} // namespace patch_field

constexpr std::string_view FormatName = "tolvane-patch";
// The reader accepts this number alone, and two of its messages spell it out as 1, so they must
// change with it.
constexpr std::uint64_t Version = 1;
// The part of a value below its high byte, and also the largest low_24: 16777215, which as
// thousandths is 16777.215.
constexpr std::uint32_t Low24Mask = 0xFFFFFF;

// One line without spaces. Invalid UTF-8 is replaced instead of throwing, so quoting a damaged
// line in a message cannot itself fail.
std::string Dump(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// An ordered object keeps its members as they are assigned, so size is written before sha256.
json EndJson(const PatchEnd& end) {
    json j;
    j[json_field::Size] = end.Size;
    j[patch_field::Sha256] = end.Sha256;
    return j;
}

// Reading one line's members: every failure is a message naming the member.
class LineReader {
  public:
    // Keeps a reference to the patch for its name in messages. The patch must outlive the reader
    // and have its name set first.
    LineReader(const Patch& patch, std::int64_t line) : patch_(patch), line_(line) {}

    Problem Fail(const std::string& what) const {
        return {edits::Located(patch_.Name, line_, what)};
    }

    // A whole number from 0 to `max`; `shown` names it in messages.
    std::optional<std::uint64_t> Whole(const json& value, const std::string& shown,
                                       std::uint64_t max, Problem& problem) const {
        // The type is tested before get, which would throw on a mismatch. The parser stores a
        // plain non-negative number as unsigned; the second test takes a signed one that is not
        // negative. So 5 passes, while 5.0, -1 and "5" are refused.
        if (value.is_number_unsigned() && value.get<std::uint64_t>() <= max) {
            return value.get<std::uint64_t>();
        }
        if (value.is_number_integer() && value.get<std::int64_t>() >= 0 &&
            static_cast<std::uint64_t>(value.get<std::int64_t>()) <= max) {
            return static_cast<std::uint64_t>(value.get<std::int64_t>());
        }
        problem = Fail(shown + " must be a whole number from 0 to " + std::to_string(max) +
                       ", found " + Shown(value));
        return std::nullopt;
    }

    // Only the members named, each at most once (JSON keeps the last).
    Problem OnlyMembers(const json& object, std::initializer_list<std::string_view> names,
                        const std::string& where) const {
        // Stops at the first member not in the list, so a misspelled name is reported instead of
        // being silently left out.
        for (const auto& [name, value] : object.items()) {
            bool known = false;
            for (const std::string_view n : names) {
                known = known || name == n;
            }
            if (!known) {
                return Fail(where + "unknown member " + edits::Quoted(name));
            }
        }
        return {};
    }

    // Gathers whichever members are given, checks that those which overlap agree, then combines
    // them. The whole value is enough alone; without it the high byte and the low part are both
    // needed. For example, high_byte 1 with decimal "12.345" gives 1 << 24 | 12345, which is
    // 16789561. The caller deals with null before calling.
    std::optional<std::uint32_t> Value(const json& object, const std::string& shown,
                                       Problem& problem) const {
        if (!object.is_object()) {
            problem = Fail(shown + " must be an object with value, high_byte, low_24 and decimal, "
                                   "or null");
            return std::nullopt;
        }
        if (Problem p = OnlyMembers(
                object,
                {json_field::Value, json_field::HighByte, json_field::Low24, json_field::Decimal},
                shown + ": ");
            p.Failed()) {
            problem = p;
            return std::nullopt;
        }
        std::optional<std::uint32_t> value, high, low;
        // Does nothing once a problem is set, so the first fault is the one told. An absent member
        // leaves its target empty, which the checks below tell apart from zero.
        const auto member = [&](std::string_view name, std::uint64_t max,
                                std::optional<std::uint32_t>& into) {
            if (const auto it = object.find(name); it != object.end() && !problem.Failed()) {
                if (const auto n = Whole(*it, shown + "." + std::string(name), max, problem)) {
                    into = static_cast<std::uint32_t>(*n);
                }
            }
        };
        member(json_field::Value, 0xFFFFFFFF, value);
        member(json_field::HighByte, 0xFF, high);
        member(json_field::Low24, Low24Mask, low);
        if (const auto it = object.find(json_field::Decimal);
            it != object.end() && !problem.Failed()) {
            // A JSON number is refused here even if it looks right, because decimal is text in
            // this form.
            const auto parsed = it->is_string() ? ParseThousandths(it->get<std::string>())
                                                : std::optional<std::uint32_t>();
            if (!parsed) {
                problem = Fail(shown +
                               ".decimal must be text such as \"12.345\" (at most three "
                               "places, 0.000 to 16777.215), found " +
                               Shown(*it));
                return std::nullopt;
            }
            if (low && *low != *parsed) {
                problem = Fail(shown + ".decimal " + it->get<std::string>() + " and low_24 " +
                               std::to_string(*low) + " disagree");
                return std::nullopt;
            }
            // From here on the decimal stands in for low_24, so the comparison with value covers
            // both.
            low = parsed;
        }
        if (problem.Failed()) {
            return std::nullopt;
        }
        // A value of 16789561 agrees only with high_byte 1 and low_24 12345.
        if (value && high && *high != *value >> 24) {
            problem = Fail(shown + ".high_byte " + std::to_string(*high) + " and value " +
                           std::to_string(*value) + " disagree");
            return std::nullopt;
        }
        if (value && low && *low != (*value & Low24Mask)) {
            problem = Fail(shown + ".low_24 " + std::to_string(*low) + " and value " +
                           std::to_string(*value) + " disagree");
            return std::nullopt;
        }
        if (value) {
            return value;
        }
        // A high byte without a low part, or the reverse, does not settle the value and falls
        // through to the failure.
        if (high && low) {
            return *high << 24 | *low;
        }
        problem = Fail(shown + " needs value, or high_byte with low_24 or decimal");
        return std::nullopt;
    }

    // The codes of `object`, which with `alone` holds nothing else.
    std::optional<EntryKey> Key(const json& object, const std::string& where, bool alone,
                                Problem& problem) const {
        // The previous key is an object of its own and is checked for strangers here. A difference
        // line holds its codes among other members, which ReadDifference has already checked.
        if (Problem p = alone ? OnlyMembers(object, {json_field::CodeA, json_field::CodeB}, where)
                              : Problem{};
            p.Failed()) {
            problem = p;
            return std::nullopt;
        }
        EntryKey key;
        for (const auto& [name, into] :
             {std::pair{json_field::CodeA, &key.CodeA}, std::pair{json_field::CodeB, &key.CodeB}}) {
            const auto it = object.find(name);
            if (it == object.end()) {
                problem = Fail(where + "no " + std::string(name));
                return std::nullopt;
            }
            // The bound of 0xFFFF is what lets the cast below keep the number unchanged.
            const auto n = Whole(*it, where + std::string(name), 0xFFFF, problem);
            if (!n) {
                return std::nullopt;
            }
            *into = static_cast<std::uint16_t>(*n);
        }
        return key;
    }

    // Keeps messages short: text of up to 40 bytes is shown whole, longer text as its first 40
    // bytes and three dots.
    static std::string Shown(const json& value) {
        std::string text = Dump(value);
        constexpr std::size_t Most = 40;
        return text.size() > Most ? text.substr(0, Most) + "..." : text;
    }

  private:
    const Patch& patch_;
    std::int64_t line_;
};

// An end that is absent or null is no fault and leaves the target empty. The target is set only
// after both members have passed, so it cannot hold half an end.
Problem ReadEnd(const LineReader& reader, const json& head, std::string_view name,
                std::optional<PatchEnd>& into) {
    const auto it = head.find(name);
    if (it == head.end() || it->is_null()) {
        return {};
    }
    const std::string where = std::string(name) + ": ";
    if (!it->is_object()) {
        return reader.Fail(where + "must be an object with size and sha256");
    }
    if (Problem p = reader.OnlyMembers(*it, {json_field::Size, patch_field::Sha256}, where);
        p.Failed()) {
        return p;
    }
    PatchEnd end;
    Problem problem;
    const auto size = it->find(json_field::Size);
    if (size == it->end()) {
        return reader.Fail(where + "no size");
    }
    if (const auto n = reader.Whole(*size, std::string(name) + ".size",
                                    std::numeric_limits<std::int32_t>::max(), problem)) {
        end.Size = static_cast<std::int64_t>(*n);
    } else {
        return problem;
    }
    const auto sha = it->find(patch_field::Sha256);
    // The order matters: presence and type are tested before get, which throws on anything but a
    // string. Uppercase digits are refused because RoadFor compares the digest as text, where a
    // difference of case would look like another file.
    const bool good =
        sha != it->end() && sha->is_string() && sha->get<std::string>().size() == 64 &&
        sha->get<std::string>().find_first_not_of("0123456789abcdef") == std::string::npos;
    if (!good) {
        return reader.Fail(std::string(name) +
                           ".sha256 must be 64 lowercase hexadecimal digits, as sha256sum "
                           "prints them");
    }
    end.Sha256 = sha->get<std::string>();
    into = end;
    return {};
}

Problem ReadHeader(const LineReader& reader, const json& head, Patch& patch) {
    if (!head.is_object()) {
        return reader.Fail("the header must be an object: {\"format\":\"tolvane-patch\","
                           "\"version\":1,...}");
    }
    if (Problem p = reader.OnlyMembers(
            head, {patch_field::Format, json_field::Version, patch_field::Old, patch_field::New},
            "header: ");
        p.Failed()) {
        return p;
    }
    const auto format = head.find(patch_field::Format);
    // Absence is tested before the iterator is read. A format that is not a string compares
    // unequal, so it gets the same message.
    if (format == head.end() || *format != FormatName) {
        return reader.Fail("not a patch: the header's format must be \"tolvane-patch\"");
    }
    const auto version = head.find(json_field::Version);
    if (version == head.end() || *version != Version) {
        return reader.Fail(
            "version " +
            (version == head.end() ? std::string("missing") : LineReader::Shown(*version)) +
            ": this tolvane-pack reads version 1");
    }
    if (Problem p = ReadEnd(reader, head, patch_field::Old, patch.Old); p.Failed()) {
        return p;
    }
    if (Problem p = ReadEnd(reader, head, patch_field::New, patch.New); p.Failed()) {
        return p;
    }
    // Asked after both were read, so a fault inside either end is told first. A null end counts as
    // not given.
    if (patch.Old.has_value() != patch.New.has_value()) {
        return reader.Fail("the header gives old and new together, or neither");
    }
    return {};
}

// The full reader of a difference, taking members in any order and with any spacing. It fills d as
// it goes, so after a failure d may be half set and must be dropped. Kind is not stored in the
// line; it follows from which of before and after is null.
Problem ReadDifference(const LineReader& reader, const json& line, Difference& d) {
    if (!line.is_object()) {
        return reader.Fail("a difference must be an object");
    }
    if (Problem p = reader.OnlyMembers(
            line,
            {json_field::Section, patch_field::OldIndex, patch_field::NewIndex, json_field::CodeA,
             json_field::CodeB, patch_field::Before, patch_field::After, patch_field::Previous},
            "");
        p.Failed()) {
        return p;
    }
    Problem problem;
    const auto section = line.find(json_field::Section);
    if (section == line.end()) {
        return reader.Fail("no section");
    }
    if (const auto n =
            reader.Whole(*section, "section", std::numeric_limits<std::int32_t>::max(), problem)) {
        d.Section = static_cast<std::int32_t>(*n);
    } else {
        return problem;
    }
    const auto key = reader.Key(line, "", false, problem);
    if (!key) {
        return problem;
    }
    d.Key = *key;
    // A missing or null index keeps the -1 that Difference starts with. Such a line is still
    // valid, but RoadFor then sends the patch by key if the missing index is one its kind needs.
    for (const auto& [name, into] : {std::pair{patch_field::OldIndex, &d.OldIndex},
                                     std::pair{patch_field::NewIndex, &d.NewIndex}}) {
        const auto it = line.find(name);
        if (it == line.end() || it->is_null()) {
            continue;
        }
        if (const auto n = reader.Whole(*it, std::string(name),
                                        std::numeric_limits<std::int32_t>::max(), problem)) {
            *into = static_cast<std::int64_t>(*n);
        } else {
            return problem;
        }
    }
    const auto before = line.find(patch_field::Before);
    const auto after = line.find(patch_field::After);
    // Both members must be present even when null, so that a forgotten one is not mistaken for a
    // removal or an insertion.
    if (before == line.end() || after == line.end()) {
        return reader.Fail("a difference gives before and after (null for none)");
    }
    const bool hasBefore = !before->is_null();
    const bool hasAfter = !after->is_null();
    if (!hasBefore && !hasAfter) {
        return reader.Fail("before and after are both null");
    }
    // The field of a null side keeps its default of 0, so Kind, not the number, tells whether
    // there is a value.
    if (hasBefore) {
        if (const auto v = reader.Value(*before, "before", problem)) {
            d.Before = *v;
        } else {
            return problem;
        }
    }
    if (hasAfter) {
        if (const auto v = reader.Value(*after, "after", problem)) {
            d.After = *v;
        } else {
            return problem;
        }
    }
    // Two values make a change, a value before null a removal, and null before a value an
    // insertion. Both null was refused above.
    d.Kind = hasBefore && hasAfter ? ChangeKind::Changed
             : hasBefore           ? ChangeKind::Removed
                                   : ChangeKind::Inserted;
    // An absent previous and a null one are treated alike: d.Previous stays empty.
    if (const auto previous = line.find(patch_field::Previous);
        previous != line.end() && !previous->is_null()) {
        if (d.Kind != ChangeKind::Inserted) {
            return reader.Fail("previous is for an inserted entry (before null) alone");
        }
        if (!previous->is_object()) {
            return reader.Fail("previous must be an object with code_a and code_b, or null");
        }
        const auto anchor = reader.Key(*previous, "previous.", true, problem);
        if (!anchor) {
            return problem;
        }
        d.Previous = *anchor;
    }
    return {};
}

// A line as tolvane-diff writes it (its members in their order, no space,
// numbers without leading zeros, every value in range and in agreement) read
// without a JSON document: a patch is mostly such lines. Anything else,
// including every line with a fault, is left to the reader above, so that
// what is accepted and every message stay its own.
class PlainLine {
  public:
    // Holds only a view, which Read eats from the front, so an instance serves for a single
    // attempt at one line.
    explicit PlainLine(std::string_view text) : text_(text) {}

    // Matches the line from left to right and touches d only after all of it has matched. A failed
    // attempt therefore leaves d fresh for the JSON reader.
    bool Read(Difference& d) {
        std::uint64_t section = 0, codeA = 0, codeB = 0;
        std::optional<std::uint64_t> oldIndex, newIndex;
        std::optional<std::uint32_t> before, after;
        const auto index = std::uint64_t{std::numeric_limits<std::int32_t>::max()};
        // The sequence mirrors AppendPatchLine and has to change with it. If they drift apart,
        // written lines still read, but through the slower JSON path.
        if (!Take("{") || !Named(json_field::Section, true) || !Number(index, section) ||
            !Named(patch_field::OldIndex) || !NumberOrNull(index, oldIndex) ||
            !Named(patch_field::NewIndex) || !NumberOrNull(index, newIndex) ||
            !Named(json_field::CodeA) || !Number(0xFFFF, codeA) || !Named(json_field::CodeB) ||
            !Number(0xFFFF, codeB) || !Named(patch_field::Before) || !ValueOrNull(before) ||
            !Named(patch_field::After) || !ValueOrNull(after) || !Named(patch_field::Previous)) {
            return false;
        }
        // Left to ReadDifference, which has the message for it.
        if (!before && !after) {
            return false;
        }
        std::optional<EntryKey> previous;
        if (!Take("null")) {
            std::uint64_t a = 0, b = 0;
            // A line with a before value is a change or a removal, which may not name a previous
            // entry; the full reader words that refusal.
            if (before || !Take("{") || !Named(json_field::CodeA, true) || !Number(0xFFFF, a) ||
                !Named(json_field::CodeB) || !Number(0xFFFF, b) || !Take("}")) {
                return false;
            }
            previous = EntryKey{static_cast<std::uint16_t>(a), static_cast<std::uint16_t>(b)};
        }
        // Even a trailing space sends the line to the JSON reader, which accepts it.
        if (!Take("}") || !text_.empty()) {
            return false;
        }
        // The casts keep the numbers as they are, because each was read under a bound that fits
        // its target.
        d.Section = static_cast<std::int32_t>(section);
        d.OldIndex = oldIndex ? static_cast<std::int64_t>(*oldIndex) : -1;
        d.NewIndex = newIndex ? static_cast<std::int64_t>(*newIndex) : -1;
        d.Key = {static_cast<std::uint16_t>(codeA), static_cast<std::uint16_t>(codeB)};
        d.Before = before.value_or(0);
        d.After = after.value_or(0);
        d.Kind = before && after ? ChangeKind::Changed
                 : before        ? ChangeKind::Removed
                                 : ChangeKind::Inserted;
        d.Previous = previous;
        return true;
    }

  private:
    // Consumes text only on a match, so a caller can try null first and then go on with a number
    // or an object at the same spot.
    bool Take(std::string_view what) {
        if (!text_.starts_with(what)) {
            return false;
        }
        text_.remove_prefix(what.size());
        return true;
    }
    bool Named(std::string_view name, bool first = false) {
        // For old_index this takes a comma, the quoted name and a colon in turn; the first member
        // of an object has no comma. A partial match may already have consumed text, which does no
        // harm since the whole attempt is then given up.
        return (first || Take(",")) && Take("\"") && Take(name) && Take("\":");
    }
    // JSON's digits: no sign, no leading zero, no fraction or exponent.
    bool Number(std::uint64_t max, std::uint64_t& value) {
        std::size_t n = 0;
        value = 0;
        // The largest bound asked for, 4294967295, has ten digits. Stopping at eleven is enough to
        // know a number is too long and keeps the sum far from overflowing 64 bits.
        while (n < text_.size() && text_[n] >= '0' && text_[n] <= '9' && n < 11) {
            value = value * 10 + static_cast<std::uint64_t>(text_[n] - '0');
            ++n;
        }
        // A lone 0 passes while 07 does not, as JSON allows no leading zero.
        if (n == 0 || n == 11 || (n > 1 && text_[0] == '0') || value > max) {
            return false;
        }
        text_.remove_prefix(n);
        // In 12.5 or 1e3 the digits are only the start of the number, so the line goes to the JSON
        // reader.
        return text_.empty() || (text_[0] != '.' && text_[0] != 'e' && text_[0] != 'E');
    }
    bool NumberOrNull(std::uint64_t max, std::optional<std::uint64_t>& value) {
        // True with the target still empty means null was read; false means neither null nor a
        // number was found.
        if (Take("null")) {
            return true;
        }
        std::uint64_t n = 0;
        if (!Number(max, n)) {
            return false;
        }
        value = n;
        return true;
    }
    bool ValueOrNull(std::optional<std::uint32_t>& into) {
        if (Take("null")) {
            return true;
        }
        std::uint64_t value = 0, high = 0, low = 0;
        if (!Take("{") || !Named(json_field::Value, true) || !Number(0xFFFFFFFF, value) ||
            !Named(json_field::HighByte) || !Number(0xFF, high) || !Named(json_field::Low24) ||
            !Number(Low24Mask, low) || !Named(json_field::Decimal) || !Take("\"")) {
            return false;
        }
        // The decimal runs to the next quote. Without one the text is cut short, and the JSON
        // reader tells the fault.
        const std::size_t close = text_.find('"');
        if (close == std::string_view::npos) {
            return false;
        }
        const auto decimal = ParseThousandths(text_.substr(0, close));
        text_.remove_prefix(close + 1);
        // All four members must agree, as in the full reader: value 16789561 passes with high 1,
        // low 12345 and decimal 12.345, since 16789561 >> 24 is 1 and its low 24 bits are 12345.
        if (!decimal || *decimal != low || high != value >> 24 || low != (value & Low24Mask) ||
            !Take("}")) {
            return false;
        }
        into = static_cast<std::uint32_t>(value);
        return true;
    }

    std::string_view text_;
};

} // namespace

// The members come out in the order assigned, without a line end. Both ends are written, as
// ReadHeader refuses one without the other.
std::string PatchHeaderLine(const PatchEnd& before, const PatchEnd& after) {
    json head;
    head[patch_field::Format] = FormatName;
    head[json_field::Version] = Version;
    head[patch_field::Old] = EndJson(before);
    head[patch_field::New] = EndJson(after);
    return Dump(head);
}

namespace {

// The members are spelled straight into the text, in the order and form
// that ordered_json's dump gives them: a patch holds a line for each of
// perhaps thousands of differences, and a JSON object each costs more than
// all the rest of the diff's writing.
void Number(std::string& out, std::uint64_t value) {
    // The largest 64-bit number, 18446744073709551615, has exactly 20 digits, so the conversion
    // cannot run out of room. to_chars adds no terminator, hence the append by range.
    char digits[20];
    const auto end = std::to_chars(std::begin(digits), std::end(digits), value).ptr;
    out.append(digits, end);
}

void Member(std::string& out, std::string_view name, bool first = false) {
    if (!first) {
        out.push_back(',');
    }
    out.push_back('"');
    // The name goes out unescaped, so it must hold no quote, backslash or control character.
    out.append(name);
    out.append("\":");
}

void IndexText(std::string& out, std::int64_t index) {
    // A negative index means none. It is written as null, which both readers turn back into -1.
    if (index < 0) {
        out.append("null");
    } else {
        Number(out, static_cast<std::uint64_t>(index));
    }
}

void ValueMembers(std::string& out, std::uint32_t value) {
    // append returns the string itself, so the brace and the first member go into the same text.
    // The value is then written whole and in its parts, all derived from the one number, so they
    // agree when read back.
    Member(out.append("{"), json_field::Value, true);
    Number(out, value);
    Member(out, json_field::HighByte);
    Number(out, value >> 24);
    Member(out, json_field::Low24);
    Number(out, value & Low24Mask);
    Member(out, json_field::Decimal);
    out.push_back('"');
    out.append(Thousandths(value & Low24Mask)); // digits and a point: nothing to escape
    out.append("\"}");
}

} // namespace

// Writes all eight members each time, null where there is nothing, because PlainLine expects each
// of them in this order. No line end is added. The section must not be negative, since it is cast
// to unsigned.
void AppendPatchLine(std::string& out, const Difference& d) {
    Member(out.append("{"), json_field::Section, true);
    Number(out, static_cast<std::uint32_t>(d.Section));
    Member(out, patch_field::OldIndex);
    IndexText(out, d.OldIndex);
    Member(out, patch_field::NewIndex);
    IndexText(out, d.NewIndex);
    Member(out, json_field::CodeA);
    Number(out, d.Key.CodeA);
    Member(out, json_field::CodeB);
    Number(out, d.Key.CodeB);
    Member(out, patch_field::Before);
    // Decided by Kind and not by the number, since 0 is a value an entry can really have.
    if (d.Kind == ChangeKind::Inserted) {
        out.append("null");
    } else {
        ValueMembers(out, d.Before);
    }
    Member(out, patch_field::After);
    if (d.Kind == ChangeKind::Removed) {
        out.append("null");
    } else {
        ValueMembers(out, d.After);
    }
    Member(out, patch_field::Previous);
    // Written for whatever kind has it set, though the readers accept it on an insertion only.
    if (d.Previous) {
        Member(out.append("{"), json_field::CodeA, true);
        Number(out, d.Previous->CodeA);
        Member(out, json_field::CodeB);
        Number(out, d.Previous->CodeB);
        out.push_back('}');
    } else {
        out.append("null");
    }
    out.push_back('}');
}

std::string PatchLine(const Difference& d) {
    std::string line;
    AppendPatchLine(line, d);
    return line;
}

namespace {

// The next line of `text`, which it leaves after that line, without its line
// end; false at the end.
bool NextLine(std::string_view& text, std::string_view& line) {
    if (text.empty()) {
        return false;
    }
    const std::size_t end = text.find('\n');
    // Without a newline, find gives npos and substr takes all that is left, so an unfinished last
    // line still counts. A newline at the very end yields no extra empty line: "a\r\nb\n" gives a,
    // then b.
    line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    return true;
}

// Blank lines are passed over, as JSON Lines readers allow at the end.
bool Blank(std::string_view line) {
    // Also true for an empty line, where there is no character to find.
    return line.find_first_not_of(" \t") == std::string_view::npos;
}

// Line `number` of the patch as a JSON value, handed to `read` with its
// reader; a line that is none is refused as such.
template <class Read>
Problem ReadJsonLine(const Patch& patch, std::int64_t number, std::string_view line, Read read) {
    const LineReader reader(patch, number);
    // Parsing without exceptions turns bad text into a discarded value. This also runs on the
    // crew's threads, where a fault should come back as a Problem like any other.
    const json value = json::parse(line, nullptr, false);
    if (value.is_discarded()) {
        return reader.Fail("not a JSON value");
    }
    return read(reader, value);
}

// The differences of `text`, whose first line is the patch's line `number`
// + 1, into `lines` and `numbers`, up to the first fault, whose problem it
// gives.
Problem ReadDifferences(const Patch& patch, std::string_view text, std::int64_t number,
                        std::vector<Difference>& lines, std::vector<std::int64_t>& numbers) {
    std::string_view line;
    while (NextLine(text, line)) {
        // Counted before the blank test, so that skipped lines still move the numbers in messages
        // along.
        ++number;
        if (Blank(line)) {
            continue;
        }
        Difference d;
        // The quick reader goes first. Its refusal is not yet a fault; the JSON reader decides and
        // writes the message.
        if (!PlainLine(line).Read(d)) {
            if (Problem p = ReadJsonLine(patch, number, line,
                                         [&](const LineReader& reader, const json& value) {
                                             return ReadDifference(reader, value, d);
                                         });
                p.Failed()) {
                return p;
            }
        }
        // The two vectors grow together, so an index into one is valid in the other.
        lines.push_back(d);
        numbers.push_back(number);
    }
    return {};
}

// A patch of this many bytes and more is read by a few threads at once.
constexpr std::size_t ThreadedBytes = std::size_t{1} << 18;

} // namespace

Problem ReadPatch(const std::string& name, std::string_view text, Patch& patch) {
    // Starts from an empty patch, and sets the name before any line is read, since messages take
    // it from there. After a failure the patch may hold its header and some differences, so only
    // the returned problem tells whether to use it.
    patch = Patch{};
    patch.Name = name;
    // A byte order mark would otherwise make the header line invalid JSON.
    text = WithoutBom(text);
    std::int64_t number = 0;
    bool header = false;
    std::string_view line;
    while (!header && NextLine(text, line)) {
        ++number;
        if (Blank(line)) {
            continue;
        }
        if (Problem p = ReadJsonLine(patch, number, line,
                                     [&](const LineReader& reader, const json& value) {
                                         return ReadHeader(reader, value, patch);
                                     });
            p.Failed()) {
            return p;
        }
        header = true;
    }
    if (!header) {
        return {edits::Located(name, 1,
                               "not a patch: it is empty, and a patch starts with its "
                               "header")};
    }

    // The rest in stretches that each start a line, read apart; the fault
    // told is the first stretch's that has one, as a reading in turn tells
    // the first.
    struct Stretch {
        std::string_view Text;
        std::int64_t Number = 0; // of the line before its first
        std::vector<Difference> Lines;
        std::vector<std::int64_t> Numbers;
        Problem Fault;
    };
    // Four whatever the processors, so that a patch reads in the same
    // stretches everywhere; only the threads follow the machine.
    const std::size_t parts = text.size() >= ThreadedBytes ? 4 : 1;
    std::vector<Stretch> stretches;
    // Each cut is moved forward to just after a newline, so no line is split. In 400000 bytes the
    // first cut is aimed at 100000; if that line ends at 100056, the next stretch starts at
    // 100057. Long lines may use up the text early, leaving fewer stretches than parts.
    for (std::size_t p = 0, start = 0; p < parts && start < text.size(); ++p) {
        std::size_t end = p + 1 == parts ? text.size() : text.size() * (p + 1) / parts;
        // A very long line can carry start past the next cut. The stretch then begins at start and
        // takes in the rest of that line.
        end = std::max(end, start);
        const std::size_t lineEnd = text.find('\n', end);
        end = lineEnd == std::string_view::npos ? text.size() : lineEnd + 1;
        Stretch stretch;
        stretch.Text = text.substr(start, end - start);
        stretch.Number = number;
        const auto count =
            static_cast<std::size_t>(std::count(stretch.Text.begin(), stretch.Text.end(), '\n'));
        number += static_cast<std::int64_t>(count);
        // A line a difference: the room taken once.
        stretch.Lines.reserve(count + 1);
        stretch.Numbers.reserve(count + 1);
        stretches.push_back(std::move(stretch));
        start = end;
    }
    Crew crew(std::min(vcl::UsableProcessors(), static_cast<unsigned>(stretches.size())));
    // Each thread writes to its own stretch and reads only the name from the patch. The patch is
    // filled after all are done.
    crew.ForEach(stretches.size(), [&](std::size_t k, unsigned) {
        Stretch& s = stretches[k];
        s.Fault = ReadDifferences(patch, s.Text, s.Number, s.Lines, s.Numbers);
    });
    std::size_t total = 0;
    for (const Stretch& s : stretches) {
        total += s.Lines.size();
    }
    patch.Lines.reserve(total);
    patch.LineNumbers.reserve(total);
    // Joining in text order keeps the differences as the file lists them and finds the earliest
    // fault, whichever thread finished first.
    for (Stretch& s : stretches) {
        if (s.Fault.Failed()) {
            return s.Fault;
        }
        patch.Lines.insert(patch.Lines.end(), s.Lines.begin(), s.Lines.end());
        patch.LineNumbers.insert(patch.LineNumbers.end(), s.Numbers.begin(), s.Numbers.end());
    }
    return {};
}
