#include "Export.h"

#include "Fields.h"
#include "Json.h"
#include "OutputNames.h"
#include "SectionFile.h"
#include "SourceFile.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace {

RunOutcome Failure(std::string message, const RunOutcome& sofar) {
    return FailedRun(std::move(message), sofar.FilesWritten, sofar.LinesWritten);
}

template <class Each> bool ForEachSection(const SectionTable& table, Each each) {
    for (const Section& section : table.Sections()) {
        if (!each(section)) {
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
    nlohmann::ordered_json row;
    row["index"] = index;
    row["offset"] = offset;
    row["code_a"] = entry.CodeA;
    row["code_b"] = entry.CodeB;
    row["value"] = entry.Value;
    row["high_byte"] = entry.Value >> 24;
    row["low_24"] = entry.Value & 0xFFFFFF;
    row["decimal"] = Thousandths(entry.Value & 0xFFFFFF);
    if (!name) {
        row["name"] = nullptr;
    } else if (IsUtf8(*name)) {
        row["name"] = std::string(*name);
    } else {
        // JSON text is Unicode: the readable form loses the bytes that are not
        // UTF-8, so the exact bytes go beside it.
        row["name"] = ReplaceInvalidUtf8(*name);
        row["name_hex"] = HexBytes(*name);
    }
    return row;
}

// Checks the table before any file exists and rejects a damaged database
// with the extraction's message; otherwise calls `write(table, index)`.
template <class Write>
RunOutcome ExportChecked(const HeldFile& SourceData, const HeldFile& BodyText, Write write) {
    const CheckedTable checked = CheckSectionTable(SourceData.Bytes());
    if (const Damage* damage = checked.Damaged()) {
        return {RunStatus::Rejected, DamageMessage(*damage), 0, 0};
    }
    return write(*checked.Table(), BuildBodyIndex(BodyText));
}

RunOutcome WriteCsv(const std::string& outputDir, const SectionTable& table,
                    const BodyIndex& index) {
    RunOutcome outcome;
    OutputSet set(outputDir);
    const bool complete = ForEachSection(table, [&](const Section& section) {
        SectionFile file(set, OutputFileName(Format::Csv, section.Index));
        if (!file.Created()) {
            outcome = Failure(file.CreateError(), {});
            return false;
        }
        std::string& out = file.Buffer();
        out.append("section,index,offset,code_a,code_b,value,high_byte,decimal,name\r\n");
        const std::string sectionText = std::to_string(section.Index) + ",";
        const bool written = ForEachEntry(
            table, section, [&](std::int64_t i, std::int64_t offset, const Entry& entry) {
                out.append(sectionText);
                out.append(std::to_string(i) + "," + std::to_string(offset) + ",");
                out.append(Hex(entry.CodeA, 4) + "," + Hex(entry.CodeB, 4) + ",");
                out.append(Hex(entry.Value, 8) + "," + Hex(entry.Value >> 24, 2) + ",");
                out.append(Thousandths(entry.Value & 0xFFFFFF) + ",");
                AppendCsvField(out, LookupBodyName(index, entry.CodeA, entry.CodeB).value_or(""));
                out.append("\r\n");
                return file.FlushWhenFull();
            });
        if (!written || !file.Finish()) {
            outcome = Failure(file.WriteError(), outcome);
            return false;
        }
        outcome.FilesWritten += 1;
        outcome.LinesWritten += section.EntryCount;
        return true;
    });
    if (complete && !set.Commit()) {
        return Failure(set.CommitError(), outcome);
    }
    return outcome;
}

RunOutcome WriteJson(const std::string& outputDir, const SectionTable& table,
                     const BodyIndex& index) {
    OutputSet set(outputDir);
    SectionFile file(set, OutputFileName(Format::Json, 0));
    if (!file.Created()) {
        return Failure(file.CreateError(), {});
    }
    RunOutcome outcome;
    std::string& out = file.Buffer();

    // The document is written as it is read, one entry per line, so that no
    // more than a block of it is ever held. Its frame comes from dumps of the
    // objects with their arrays still empty, opened up.
    nlohmann::ordered_json head;
    head["version"] = 1;
    head["size"] = table.Size();
    head["sections"] = nlohmann::ordered_json::array();
    out.append(OpenFrame(head));
    const bool written = ForEachSection(table, [&](const Section& section) {
        nlohmann::ordered_json sectionHead = SectionJson(section);
        sectionHead["entries"] = nlohmann::ordered_json::array();
        out.append(section.Index == 0 ? "\n" : ",\n");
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
        return Failure(file.WriteError(), {});
    }
    if (!set.Commit()) {
        return Failure(set.CommitError(), {});
    }
    outcome.FilesWritten = 1;
    return outcome;
}

} // namespace

RunOutcome ExportCsv(const std::string& outputDir, const HeldFile& SourceData,
                     const HeldFile& BodyText) {
    return ExportChecked(SourceData, BodyText,
                         [&](const SectionTable& table, const BodyIndex& index) {
                             return WriteCsv(outputDir, table, index);
                         });
}

RunOutcome ExportJson(const std::string& outputDir, const HeldFile& SourceData,
                      const HeldFile& BodyText) {
    return ExportChecked(SourceData, BodyText,
                         [&](const SectionTable& table, const BodyIndex& index) {
                             return WriteJson(outputDir, table, index);
                         });
}
