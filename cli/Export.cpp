/*
 * Writes the entries of the chosen sections as CSV, JSON or JSON Lines, into files or onto
 * standard output. The Export that takes loaded files checks the table, stops on damage, builds
 * the body index and hands both to the other Export, which picks the writer: one file per section
 * for CSV in a folder, one stream otherwise. Both writers collect text in a RowWriter and pass it
 * through a Sink to the file, then Flush and Finish in that order. For files, the OutputSet's
 * Commit comes last, after every file has finished.
 */
#include "Export.h"

#include "ExportRows.h"
#include "Json.h"
#include "OutputNames.h"
#include "SectionFile.h"
#include "SectionFormat.h"
#include "SourceFile.h"
#include "SysUtils.h"

#include <cstdio>
#include <nlohmann/json.hpp>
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
    // An empty piece counts as written. Once error_ is set, later non-empty pieces are refused
    // without touching stdout, so the code kept is that of the first failed write.
    [[nodiscard]] bool Write(std::string_view bytes) {
        const bool written =
            bytes.empty() ||
            (error_ == 0 && std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size());
        if (!written && error_ == 0) {
            error_ = vcl::StreamError();
        }
        return written;
    }
    [[nodiscard]] bool Finish() {
        // Bytes may still sit in the stdio buffer, so a full disk can show up only at this flush.
        // The ferror test also catches an earlier failure when the flush itself succeeds.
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
    int error_ = 0;
};

// The sink refers to the file rather than holding it, so the file must outlive the sink.
template <class File> RowWriter::Sink SinkOf(File& file) {
    return [&file](std::string_view bytes) { return file.Write(bytes); };
}

// Goes in table order and stops at the first section for which `each` returns false. Skipped
// sections are no failure, so a choice that matches nothing still gives true.
template <class Each>
bool ForEachSection(const SectionTable& table, std::span<const SectionRange> chosen, Each each) {
    for (const Section& section : table.Sections()) {
        if (SectionChosen(chosen, section.Index) && !each(section)) {
            return false;
        }
    }
    return true;
}

// Put takes no sink, so the header waits in the RowWriter until WriteSection or Flush is given
// one.
void PutCsvHeader(RowWriter& rows) {
    rows.Put(CsvHeader());
    rows.Put(CsvLineEnd);
}

RunOutcome WriteCsvFiles(const ExportTarget& target, const SectionTable& table,
                         const BodyIndex& index) {
    RunOutcome outcome;
    OutputSet set(target.OutputDir, {.MakeFolder = true});
    // One RowWriter serves all the files, so each file must be flushed before the next begins, or
    // its last rows would end up in its successor.
    RowWriter rows(table, index, RowForm::Csv, target.Sections);
    const bool complete = ForEachSection(table, target.Sections, [&](const Section& section) {
        SectionFile file(set, OutputFileName(Format::Csv, section.Index));
        if (!file.Created()) {
            outcome = Failure(file.CreateError(), {}, file.Error());
            return false;
        }
        const RowWriter::Sink sink = SinkOf(file);
        PutCsvHeader(rows);
        if (!rows.WriteSection(section, sink) || !rows.Flush(sink) || !file.Finish()) {
            outcome = Failure(file.WriteError(), outcome, file.Error());
            return false;
        }
        // Counted only after Finish succeeds: when the third file fails to write, the outcome
        // reports two files and their lines.
        outcome.FilesWritten += 1;
        outcome.LinesWritten += section.EntryCount;
        return true;
    });
    // When a section failed, outcome already holds the failure and the set is left uncommitted.
    if (complete && !set.Commit()) {
        return CommitFailedRun(set, outcome.FilesWritten, outcome.LinesWritten);
    }
    return outcome;
}

RowForm RowFormOf(Format format) {
    switch (format) {
    case Format::Json:
        return RowForm::Json;
    case Format::Jsonl:
        return RowForm::JsonLines;
    case Format::Csv:
    case Format::Text:
        break;
    }
    return RowForm::Csv;
}

// One stream: CSV with one header, then every section's rows; the JSON
// document, written as it is made, one entry per line, so that no more than
// a block of it is ever held; or JSON Lines, an entry of --format json on
// each line with its section's index in front, since no document around it
// says which section it is in.
template <class File>
RunOutcome WriteStream(File& file, const ExportTarget& target, const SectionTable& table,
                       const BodyIndex& index) {
    RunOutcome outcome;
    const RowForm form = RowFormOf(target.OutputFormat);
    RowWriter rows(table, index, form, target.Sections);
    const RowWriter::Sink sink = SinkOf(file);
    if (form == RowForm::Csv) {
        PutCsvHeader(rows);
    } else if (form == RowForm::Json) {
        // The frame comes from dumps of the objects with their arrays still
        // empty, opened up.
        nlohmann::ordered_json head;
        head[json_field::Version] = 1;
        head[json_field::Size] = table.Size();
        head[json_field::Sections] = nlohmann::ordered_json::array();
        rows.Put(OpenFrame(head));
    }
    bool first = true;
    const bool written = ForEachSection(table, target.Sections, [&](const Section& section) {
        // Counted before the rows are written, which does no harm: a failure below reports zero
        // counts instead of this outcome.
        outcome.LinesWritten += section.EntryCount;
        if (form != RowForm::Json) {
            return rows.WriteSection(section, sink);
        }
        nlohmann::ordered_json sectionHead = SectionJson(section);
        sectionHead[json_field::Entries] = nlohmann::ordered_json::array();
        // The comma goes in front of every section but the first one written, whatever its index,
        // so a choice of 3-5 starts without one and no comma trails.
        rows.Put(first ? "\n" : ",\n");
        first = false;
        rows.Put(OpenFrame(sectionHead));
        const bool entriesWritten = rows.WriteSection(section, sink);
        // Closes the entries array and the section object that OpenFrame left open. It is only put
        // into the RowWriter here, so the result of WriteSection still decides.
        rows.Put("\n]}");
        return entriesWritten;
    });
    if (form == RowForm::Json) {
        rows.Put("\n]}\n");
    }
    // The tests run in this order and stop at the first failure, so Finish is not reached after a
    // failed write.
    if (!written || !rows.Flush(sink) || !file.Finish()) {
        return Failure(file.WriteError(), {}, file.Error());
    }
    return outcome;
}

} // namespace

RunOutcome Export(const ExportTarget& target, const HeldFile& SourceData,
                  const HeldFile& BodyText) {
    // The table is checked before any file exists.
    const CheckedTable checked = CheckSectionTable(SourceData.Bytes());
    if (const Damage* damage = checked.Damaged()) {
        return {RunStatus::Rejected, DamageMessage(*damage), 0, 0};
    }
    // The checked table and the temporary index both live until this call returns, so the writers
    // may keep references to them.
    return Export(target, *checked.Table(), BuildBodyIndex(BodyText));
}

RunOutcome Export(const ExportTarget& target, const SectionTable& table, const BodyIndex& index) {
    if (target.ToStandardOutput) {
        // No OutputSet is made here, so there is nothing to commit and FilesWritten stays 0.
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
    // WriteStream cannot tell a file from standard output and leaves this at 0; it is set only
    // once the commit has succeeded.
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
