#include "Export.h"

#include "Fields.h"
#include "Json.h"
#include "OutputNames.h"
#include "SectionFile.h"
#include "SectionFormat.h"
#include "SourceFile.h"
#include "SysUtils.h"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace {

RunOutcome Failure(std::string message, const RunOutcome& sofar, int error) {
    return FailedRun(std::move(message), sofar.FilesWritten, sofar.LinesWritten, error);
}

// Standard output as the one file of an export: the same calls as a
// SectionFile, so that the writers below serve both.
class StandardOutput {
  public:
    [[nodiscard]] bool Created() const { return true; }
    std::string& Buffer() { return buffer_; }
    [[nodiscard]] bool FlushWhenFull() {
        return buffer_.size() < SectionFile::BlockSize || Flush();
    }
    [[nodiscard]] bool Finish() {
        if (!Flush()) {
            return false;
        }
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
            error_ = vcl::StreamError();
            return false;
        }
        return true;
    }
    std::string CreateError() const { return {}; }
    std::string WriteError() const { return "tolvane-extract: cannot write to standard output"; }
    int Error() const { return error_; }

  private:
    bool Flush() {
        const bool written = buffer_.empty() || std::fwrite(buffer_.data(), 1, buffer_.size(),
                                                            stdout) == buffer_.size();
        buffer_.clear();
        if (!written) {
            error_ = vcl::StreamError();
        }
        return written;
    }

    std::string buffer_;
    int error_ = 0;
};

template <class Each>
bool ForEachSection(const SectionTable& table, std::span<const SectionRange> chosen, Each each) {
    for (const Section& section : table.Sections()) {
        if (SectionChosen(chosen, section.Index) && !each(section)) {
            return false;
        }
    }
    return true;
}

template <class Each>
bool ForEachEntry(const SectionTable& table, const Section& section, Each each) {
    std::int64_t offset = section.FirstEntry;
    for (std::int64_t i = 0; i < section.EntryCount; ++i, offset += 8) {
        if (!each(i, offset, table.EntryAt(offset))) {
            return false;
        }
    }
    return true;
}

nlohmann::ordered_json EntryJson(std::int64_t index, std::int64_t offset, const Entry& entry,
                                 std::optional<std::string_view> name) {
    namespace field = json_field;
    nlohmann::ordered_json row;
    row[field::Index] = index;
    row[field::Offset] = offset;
    row[field::CodeA] = entry.CodeA;
    row[field::CodeB] = entry.CodeB;
    row[field::Value] = entry.Value;
    row[field::HighByte] = entry.Value >> 24;
    row[field::Low24] = entry.Value & Low24Mask;
    row[field::Decimal] = Thousandths(entry.Value & Low24Mask);
    if (!name) {
        row[field::Name] = nullptr;
    } else if (IsUtf8(*name)) {
        row[field::Name] = std::string(*name);
    } else {
        // JSON text is Unicode: the readable form loses the bytes that are not
        // UTF-8, so the exact bytes go beside it.
        row[field::Name] = ReplaceInvalidUtf8(*name);
        row[field::NameHex] = HexBytes(*name);
    }
    return row;
}

void AppendCsvHeader(std::string& out) {
    out.append(CsvHeader());
    out.append(CsvLineEnd);
}

template <class File>
bool AppendCsvSection(File& file, const SectionTable& table, const Section& section,
                      const BodyIndex& index) {
    std::string& out = file.Buffer();
    return ForEachEntry(
        table, section, [&](std::int64_t i, std::int64_t offset, const Entry& entry) {
            AppendCsvRow(out, section.Index, i, offset, entry,
                         LookupBodyName(index, entry.CodeA, entry.CodeB).value_or(""));
            return file.FlushWhenFull();
        });
}

RunOutcome WriteCsvFiles(const ExportTarget& target, const SectionTable& table,
                         const BodyIndex& index) {
    RunOutcome outcome;
    OutputSet set(target.OutputDir, {.MakeFolder = true});
    const bool complete = ForEachSection(table, target.Sections, [&](const Section& section) {
        SectionFile file(set, OutputFileName(Format::Csv, section.Index));
        if (!file.Created()) {
            outcome = Failure(file.CreateError(), {}, file.Error());
            return false;
        }
        AppendCsvHeader(file.Buffer());
        if (!AppendCsvSection(file, table, section, index) || !file.Finish()) {
            outcome = Failure(file.WriteError(), outcome, file.Error());
            return false;
        }
        outcome.FilesWritten += 1;
        outcome.LinesWritten += section.EntryCount;
        return true;
    });
    if (complete && !set.Commit()) {
        return CommitFailedRun(set, outcome.FilesWritten, outcome.LinesWritten);
    }
    return outcome;
}

// CSV in one stream: one header, then every section's rows.
template <class File>
RunOutcome WriteCsvStream(File& file, const ExportTarget& target, const SectionTable& table,
                          const BodyIndex& index) {
    RunOutcome outcome;
    AppendCsvHeader(file.Buffer());
    const bool written = ForEachSection(table, target.Sections, [&](const Section& section) {
        outcome.LinesWritten += section.EntryCount;
        return AppendCsvSection(file, table, section, index);
    });
    if (!written || !file.Finish()) {
        return Failure(file.WriteError(), {}, file.Error());
    }
    return outcome;
}

template <class File>
RunOutcome WriteJson(File& file, const ExportTarget& target, const SectionTable& table,
                     const BodyIndex& index) {
    RunOutcome outcome;
    std::string& out = file.Buffer();

    // The document is written as it is read, one entry per line, so that no
    // more than a block of it is ever held. Its frame comes from dumps of the
    // objects with their arrays still empty, opened up.
    nlohmann::ordered_json head;
    head[json_field::Version] = 1;
    head[json_field::Size] = table.Size();
    head[json_field::Sections] = nlohmann::ordered_json::array();
    out.append(OpenFrame(head));
    bool first = true;
    const bool written = ForEachSection(table, target.Sections, [&](const Section& section) {
        nlohmann::ordered_json sectionHead = SectionJson(section);
        sectionHead[json_field::Entries] = nlohmann::ordered_json::array();
        out.append(first ? "\n" : ",\n");
        first = false;
        out.append(OpenFrame(sectionHead));
        const bool entriesWritten = ForEachEntry(
            table, section, [&](std::int64_t i, std::int64_t offset, const Entry& entry) {
                out.append(i == 0 ? "\n" : ",\n");
                out.append(Dump(
                    EntryJson(i, offset, entry, LookupBodyName(index, entry.CodeA, entry.CodeB))));
                return file.FlushWhenFull();
            });
        out.append("\n]}");
        outcome.LinesWritten += section.EntryCount;
        return entriesWritten;
    });
    out.append("\n]}\n");
    if (!written || !file.Finish()) {
        return Failure(file.WriteError(), {}, file.Error());
    }
    return outcome;
}

// JSON Lines: an entry of --format json on each line, with its section's
// index in front, since no document around it says which section it is in.
template <class File>
RunOutcome WriteJsonLines(File& file, const ExportTarget& target, const SectionTable& table,
                          const BodyIndex& index) {
    RunOutcome outcome;
    std::string& out = file.Buffer();
    const bool written = ForEachSection(table, target.Sections, [&](const Section& section) {
        outcome.LinesWritten += section.EntryCount;
        return ForEachEntry(
            table, section, [&](std::int64_t i, std::int64_t offset, const Entry& entry) {
                nlohmann::ordered_json line;
                line[json_field::Section] = section.Index;
                line.update(
                    EntryJson(i, offset, entry, LookupBodyName(index, entry.CodeA, entry.CodeB)));
                out.append(Dump(line));
                out.push_back('\n');
                return file.FlushWhenFull();
            });
    });
    if (!written || !file.Finish()) {
        return Failure(file.WriteError(), {}, file.Error());
    }
    return outcome;
}

template <class File>
RunOutcome WriteStream(File& file, const ExportTarget& target, const SectionTable& table,
                       const BodyIndex& index) {
    switch (target.OutputFormat) {
    case Format::Json:
        return WriteJson(file, target, table, index);
    case Format::Jsonl:
        return WriteJsonLines(file, target, table, index);
    case Format::Csv:
    case Format::Text:
        break;
    }
    return WriteCsvStream(file, target, table, index);
}

} // namespace

RunOutcome Export(const ExportTarget& target, const HeldFile& SourceData,
                  const HeldFile& BodyText) {
    // The table is checked before any file exists.
    const CheckedTable checked = CheckSectionTable(SourceData.Bytes());
    if (const Damage* damage = checked.Damaged()) {
        return {RunStatus::Rejected, DamageMessage(*damage), 0, 0};
    }
    return Export(target, *checked.Table(), BuildBodyIndex(BodyText));
}

RunOutcome Export(const ExportTarget& target, const SectionTable& table, const BodyIndex& index) {
    if (target.ToStandardOutput) {
        StandardOutput out;
        return WriteStream(out, target, table, index);
    }
    if (target.OutputFormat == Format::Csv) {
        return WriteCsvFiles(target, table, index);
    }
    OutputSet set(target.OutputDir, {.MakeFolder = true});
    SectionFile file(set, OutputFileName(target.OutputFormat, 0));
    if (!file.Created()) {
        return Failure(file.CreateError(), {}, file.Error());
    }
    RunOutcome outcome = WriteStream(file, target, table, index);
    if (outcome.Status != RunStatus::Completed) {
        return outcome;
    }
    if (!set.Commit()) {
        return CommitFailedRun(set);
    }
    outcome.FilesWritten = 1;
    return outcome;
}

RunOutcome ExportCsv(const std::string& outputDir, const HeldFile& SourceData,
                     const HeldFile& BodyText) {
    return Export({Format::Csv, outputDir, false, {}}, SourceData, BodyText);
}

RunOutcome ExportJson(const std::string& outputDir, const HeldFile& SourceData,
                      const HeldFile& BodyText) {
    return Export({Format::Json, outputDir, false, {}}, SourceData, BodyText);
}
