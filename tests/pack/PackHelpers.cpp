/*
 * Runs the extractor and the packer in process so that tests can go out and back: Extract writes a
 * database to a folder in one form, and Pack reads edit files against the same bytes and returns
 * the result in memory. Names serves both as the default body list.
 */
#include "PackHelpers.h"

#include "BodyList.h"
#include "Export.h"
#include "Extraction.h"
#include "SourceFile.h"

const char* FormName(Form form) {
    switch (form) {
    case Form::Text:
        return "text";
    case Form::TextNamed:
        return "text with a body list";
    case Form::Csv:
        return "csv";
    case Form::Json:
        return "json";
    case Form::Jsonl:
        return "jsonl";
    }
    return "";
}

const std::string Names = "0012 0340 Example name\r\nBEEF 00FF Beef\r\n"
                          "0100 0096 Corvan 1.6 GL\r\n";

void Extract(const Bytes& db, Form form, const TempDir& dir) {
    HeldFile source = Hold(db);
    // Only TextNamed carries a body list; the other forms pass an empty HeldFile.
    const HeldFile body = form == Form::TextNamed ? Hold(Names) : HeldFile();
    RunOutcome run;
    switch (form) {
    case Form::Text:
    case Form::TextNamed:
        run = ExtractSections(dir.Dir(), source, body);
        break;
    case Form::Csv:
        run = ExportCsv(dir.Dir(), source, body);
        break;
    case Form::Json:
        run = ExportJson(dir.Dir(), source, body);
        break;
    case Form::Jsonl:
        run = Export({Format::Jsonl, dir.Dir(), false, {}}, source, body);
        break;
    }
    // A fatal assertion returns from this function alone, so the calling test goes on unless it
    // checks for the failure.
    ASSERT_EQ(run.Status, RunStatus::Completed) << run.Message;
}

Packed Pack(const Bytes& db, const std::vector<std::string>& paths, bool named, bool resize,
            const std::string& bodyText) {
    const CheckedTable checked = CheckSectionTable(db);
    EXPECT_NE(checked.Table(), nullptr);
    // An empty bodyText selects Names, and without `named` the text is ignored.
    const HeldFile body = named ? Hold(bodyText.empty() ? Names : bodyText) : HeldFile();
    const BodyIndex index = BuildBodyIndex(body);
    EditSet edits(*checked.Table(), index, resize);
    for (const std::string& path : paths) {
        // The first path that fails ends the call with its message alone, before anything is
        // applied.
        if (const Problem problem = edits.ReadPath(path); problem.Failed()) {
            return {problem.Message, {}, {}, {}};
        }
    }
    PackOutcome outcome = ApplyEdits(db, edits);
    return {outcome.Failure.Message, std::move(outcome.Output), std::move(outcome.Changes),
            edits.Warnings()};
}

Bytes ReadBytes(const std::string& path) {
    const std::string text = ReadFile(path);
    return Bytes(text.begin(), text.end());
}
