// What the page calls: the database and body list that the page put on the
// in-memory file system, loaded and checked once, then --info, the rows of a
// section, each export, and the packer, through the same units as the
// command-line tools, and the patches both ways. Every failure is printed on standard error as the
// tools print it, which the page shows as its message.
#include "Api.h"

#include "BodyList.h"
#include "DiffRun.h"
#include "Digest.h"
#include "Export.h"
#include "Extraction.h"
#include "Failure.h"
#include "Fields.h"
#include "HeldFile.h"
#include "Info.h"
#include "LineFormat.h"
#include "Options.h"
#include "PackOptions.h"
#include "PackRun.h"
#include "SectionFormat.h"
#include "SourceFile.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <new>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// The inputs of the page, as one run of tolvane-extract holds them.
struct Session {
    // Kept as a path because packing, patching and diffing pass it on as their input instead of
    // the bytes loaded here.
    std::string Database;
    std::string BodyList; // empty: none
    // Checked is built from these bytes. Members are destroyed in reverse order, so this buffer
    // and BodyText outlive Checked and Index; keep them declared first.
    HeldFile SourceData;
    HeldFile BodyText;
    // Holds either a usable table or the damage that was found, and is empty until the source has
    // loaded.
    std::optional<CheckedTable> Checked;
    BodyIndex Index;
    // Lines put in place of a section's own, by entry, for the packer.
    std::map<std::int32_t, std::map<std::int64_t, std::string>> Edits;
};

// Null until tolvane_open has passed its last check, so a session found here has a checked table
// and a built index.
std::unique_ptr<Session> current;
// Shared by tolvane_info, tolvane_rows and tolvane_sha256, which return a pointer into it. The
// next call to one of them overwrites the text, so the caller must copy it first.
std::string answer; // what the last call that gives text gave

// The guard for calls that need an open database. A non-null result also means that `current` is
// set, which is why callers then use it without another test.
const SectionTable* Table() {
    return current && current->Checked ? current->Checked->Table() : nullptr;
}

// The text that open_memstream gathered from `print`, or empty.
template <class Print> std::string Printed(Print print) {
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    if (out == nullptr) {
        return {};
    }
    print(out);
    // The stream must be closed before `text` and `size` are read, since open_memstream brings
    // them up to date only on a flush or close.
    const bool closed = std::fclose(out) == 0;
    std::string result = closed && text != nullptr ? std::string(text, size) : std::string();
    // The buffer belongs to the caller even when the close failed, so it is freed on both
    // outcomes.
    std::free(text);
    return result;
}

// The identity text of a line that AppendLine made: what follows the high
// byte, the padded value and their spaces, without the line end.
std::string_view IdentityOf(std::string_view line) {
    // Skips two hex digits and a space. In "3F  12.345 ABCD" the first loop moves from 3 to 4, the
    // second stops at the space at 10, and removing 11 characters leaves "ABCD".
    std::size_t at = 3;
    while (at < line.size() && line[at] == ' ') {
        ++at;
    }
    while (at < line.size() && line[at] != ' ') {
        ++at;
    }
    // The limit matters for a line that ends at its value: remove_prefix past the end is
    // undefined, and here it leaves an empty text instead.
    line.remove_prefix(std::min(line.size(), at + 1));
    if (line.ends_with("\r\n")) {
        line.remove_suffix(2);
    }
    return line;
}

// Gives the entry's own line with its "\r\n", never an edited one. tolvane_rows cuts two
// characters off the end on that ground, and tolvane_edit compares against the whole.
std::string LineOf(const Entry& entry, const BodyIndex& index) {
    std::string line;
    AppendLine(line, entry, LookupBodyName(index, entry.CodeA, entry.CodeB));
    return line;
}

// Section `k`'s text file as the extraction writes it, with the edited
// lines in place of their own.
bool WriteEditedSection(const SectionTable& table, const BodyIndex& index, std::int32_t k,
                        const std::map<std::int64_t, std::string>& lines, const std::string& path) {
    const Section s = table.SectionAt(k);
    std::string text;
    for (std::int64_t i = 0; i < s.EntryCount; ++i) {
        if (const auto edited = lines.find(i); edited != lines.end()) {
            // Edited lines are stored without a line end, so it is added here; AppendLine below
            // brings its own.
            text.append(edited->second);
            text.append("\r\n");
        } else {
            // Entries lie 8 apart from the section's first, so entry 3 is at FirstEntry + 24.
            const Entry entry = table.EntryAt(s.FirstEntry + 8 * i);
            AppendLine(text, entry, LookupBodyName(index, entry.CodeA, entry.CodeB));
        }
    }
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) {
        return false;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    // The close comes first in the condition so that it also happens after a short write, and
    // buffered data that fails to reach the file counts as a failure.
    return std::fclose(out) == 0 && written;
}

// Splits at '\n' and keeps empty lines in between: "a\n\nb" gives three items, while "a\nb\n"
// gives two because a final line end starts no new item.
std::vector<std::string> Lines(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        lines.emplace_back(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    return lines;
}

} // namespace

extern "C" {

int tolvane_open(const char* database, const char* bodyList) {
    try {
        // The old session, with its edits, goes before the new one is loaded. If loading then
        // fails, nothing is open and the other calls see a null table.
        current.reset();
        auto session = std::make_unique<Session>();
        session->Database = database;
        session->BodyList = bodyList;
        const LoadOutcome source = LoadSource(session->Database, session->SourceData);
        if (source.Status != LoadStatus::Loaded) {
            return PrintFailure(source.Message, source.Error);
        }
        session->Checked.emplace(CheckSectionTable(session->SourceData.Bytes()));
        if (const Damage* damage = session->Checked->Damaged()) {
            return PrintFailure(DamageMessage(*damage));
        }
        if (!session->BodyList.empty()) {
            const LoadOutcome body = LoadBodyList(session->BodyList, session->BodyText);
            if (body.Status != LoadStatus::Loaded) {
                return PrintFailure(body.Message, body.Error);
            }
        }
        // Built even without a body list, from a BodyText that was never loaded, so lookups need
        // no separate case for it.
        session->Index = BuildBodyIndex(session->BodyText);
        // Moves only the pointer; the Session stays where it is, so whatever refers to its buffers
        // remains valid.
        current = std::move(session);
        return 0;
    } catch (const std::bad_alloc&) {
        return PrintFailure("Memory allocation Error");
    }
}

const char* tolvane_info(int json) {
    answer.clear();
    if (const SectionTable* table = Table()) {
        Options options;
        options.Info = true;
        options.InfoJson = json != 0;
        answer = Printed([&](std::FILE* out) { PrintInfo(out, *table, options); });
    }
    return answer.c_str();
}

const char* tolvane_rows(int section, double first, int count) {
    // Set first so that each early return, and running out of memory before the final assignment,
    // still gives the page a valid empty array.
    answer = "[]";
    const SectionTable* table = Table();
    if (table == nullptr || section < 0 || section >= table->SectionCount()) {
        return answer.c_str();
    }
    try {
        const Section s = table->SectionAt(section);
        const auto from = static_cast<std::int64_t>(first);
        // Clips the range to the section: with 100 entries, `first` 90 and `count` 50 give 90 to
        // 99. A negative count gives no rows, and with `first` -5 a count of 10 gives only 0 to 4.
        const std::int64_t to = std::min(s.EntryCount, from + std::max(0, count));
        static const std::map<std::int64_t, std::string> none;
        // Uses find instead of operator[], so that looking at a section does not add an empty map
        // of edits for it. `none` stands in, and the reference avoids a copy.
        const auto found = current->Edits.find(section);
        const auto& edits = found == current->Edits.end() ? none : found->second;
        nlohmann::json rows = nlohmann::json::array();
        for (std::int64_t i = std::max<std::int64_t>(0, from); i < to; ++i) {
            const Entry entry = table->EntryAt(s.FirstEntry + 8 * i);
            const std::string line = LineOf(entry, current->Index);
            const auto name = LookupBodyName(current->Index, entry.CodeA, entry.CodeB);
            const auto edited = edits.find(i);
            // The top 8 bits of Value are the high byte and the low 24 the decimal: 0x3F003039 is
            // shown as 3F and the thousandths 12345. "line" stays the entry's own text even when
            // "edited" is filled, so the page can show both.
            rows.push_back({
                {"index", i},
                {"line", ReplaceInvalidUtf8(line.substr(0, line.size() - 2))},
                {"code_a", Hex(entry.CodeA, 4)},
                {"code_b", Hex(entry.CodeB, 4)},
                {"high_byte", Hex(entry.Value >> 24, 2)},
                {"decimal", Thousandths(entry.Value & 0xFFFFFF)},
                {"name", name ? ReplaceInvalidUtf8(*name) : std::string()},
                {"edited", edited == edits.end() ? std::string() : edited->second},
            });
        }
        answer = rows.dump();
    } catch (const std::bad_alloc&) {
        (void)PrintFailure("Memory allocation Error");
    }
    return answer.c_str();
}

// Works from the loaded table and index alone; pending edits are not passed on, so the output
// shows the database as it was opened.
int tolvane_extract(int format, const char* folder) {
    const SectionTable* table = Table();
    if (table == nullptr || format < 0 || format > 3) {
        return 1;
    }
    try {
        // The cast relies on the range check above and on Format numbering its values as the page
        // does.
        const auto chosen = static_cast<Format>(format);
        const std::string dir = folder;
        const RunOutcome run =
            chosen == Format::Text
                ? ExtractSections(dir, *table, current->Index, {}, {.MakeFolder = true})
                : Export(ExportTarget{chosen, dir, false, {}}, *table, current->Index);
        if (run.Status != RunStatus::Completed) {
            return PrintFailure(run.Message, run.Error);
        }
        return 0;
    } catch (const std::bad_alloc&) {
        return PrintFailure("Memory allocation Error");
    }
}

int tolvane_edit(int section, double index, const char* highByte, const char* decimal) {
    const SectionTable* table = Table();
    if (table == nullptr || section < 0 || section >= table->SectionCount()) {
        return 1;
    }
    const Section s = table->SectionAt(section);
    const auto i = static_cast<std::int64_t>(index);
    if (i < 0 || i >= s.EntryCount) {
        return 1;
    }
    const Entry entry = table->EntryAt(s.FirstEntry + 8 * i);
    // Starts from the entry's own line, not from an earlier edit, so a second edit of the same
    // entry replaces the first.
    const std::string line = LineOf(entry, current->Index);
    // The value as typed, padded as the extraction pads it, so that the
    // packer judges the text a user would have written into the file.
    std::string value = decimal;
    // "1.5" gets four spaces in front to reach 7 characters; longer text is left as typed.
    if (value.size() < 7) {
        value.insert(0, 7 - value.size(), ' ');
    }
    std::string edited = std::string(highByte) + " " + value + " ";
    edited.append(IdentityOf(line));
    // Compares text, not numbers, so the same amount written with fewer digits still counts as an
    // edit. Erasing can leave an empty map for the section, which tolvane_pack skips.
    if (edited + "\r\n" == line) {
        current->Edits[section].erase(i);
    } else {
        current->Edits[section][i] = std::move(edited);
    }
    return 0;
}

void tolvane_clear_edits() {
    if (current) {
        current->Edits.clear();
    }
}

int tolvane_edit_count() {
    if (!current) {
        return 0;
    }
    std::size_t count = 0;
    // Counts lines, not sections, so a section whose edits were all undone adds 0.
    for (const auto& [k, lines] : current->Edits) {
        count += lines.size();
    }
    return static_cast<int>(count);
}

int tolvane_pack(const char* editFiles, const char* output, int resize) {
    const SectionTable* table = Table();
    if (table == nullptr) {
        return 1;
    }
    try {
        PackOptions options;
        options.Base = current->Database;
        options.Output = output;
        options.Resize = resize != 0;
        options.BodyList = current->BodyList;
        options.HaveBodyList = !current->BodyList.empty();
        // The page's own files come first in the list, and the sections written from the table's
        // edits follow.
        options.Edits = Lines(editFiles);
        // The table's edits go in as the section files a user would edit.
        for (const auto& [k, lines] : current->Edits) {
            // Without this, a section whose edits were all undone would be written out unchanged
            // and handed to the packer as an edit file.
            if (lines.empty()) {
                continue;
            }
            // The folder is relative to the working directory and must already exist, as fopen
            // does not create it; otherwise the call ends in the create error below.
            const std::string path = "edits/" + SectionFileName(k, SectionTextExtension);
            if (!WriteEditedSection(*table, current->Index, k, lines, path)) {
                return PrintFailure(CreateErrorOf(path));
            }
            options.Edits.push_back(path);
        }
        if (options.Edits.empty()) {
            // The command line's words for the same request, less its usage.
            return PrintFailure("tolvane-pack: no EDITS given");
        }
        return RunPack(options);
    } catch (const std::bad_alloc&) {
        return PrintFailure("Memory allocation Error");
    }
}

int tolvane_patch(const char* patch, const char* output) {
    // The table serves only to show that a database is open. RunPatch gets the paths, and edits
    // made in the table take no part.
    if (Table() == nullptr) {
        return 1;
    }
    try {
        PackOptions options;
        options.Base = current->Database;
        options.Output = output;
        options.BodyList = current->BodyList;
        options.HaveBodyList = !current->BodyList.empty();
        options.Patch = patch;
        options.HavePatch = true;
        return RunPatch(options);
    } catch (const std::bad_alloc&) {
        return PrintFailure("Memory allocation Error");
    }
}

int tolvane_diff(const char* newDatabase, const char* output) {
    if (Table() == nullptr) {
        // Trouble is 2 here, unlike in the other calls, because 1 already means that entries
        // differ. For the same reason PrintFailure's result is dropped below.
        return 2;
    }
    try {
        DiffOptions options;
        options.Old = current->Database;
        options.New = newDatabase;
        options.Patch = true;
        options.Output = output;
        return RunDiff(options);
    } catch (const std::bad_alloc&) {
        (void)PrintFailure("Memory allocation Error");
        return 2;
    }
}

const char* tolvane_sha256(const char* path) {
    answer.clear();
    // A local holder, so hashing a file needs no open database and leaves an open one untouched.
    HeldFile held;
    if (LoadHeldFile(path, held).Status != LoadStatus::Loaded) {
        return answer.c_str();
    }
    if (const auto digest = vcl::Sha256(held.Bytes())) {
        answer = vcl::DigestText(*digest);
    }
    return answer.c_str();
}

} // extern "C"
