// The whole road the user takes: a database and a body list, loaded from
// files, extracted into a folder as section files, as CSV and as JSON, and
// previewed with --info in both its forms; every output is held against the
// plain second reading, and any difference stops the run.
//
// An input is a small header and the two files: byte 0 holds the choices
// (bit 0: no body list; bits 1-2: the format whose file names --info shows;
// bit 3: an output folder for those names), bytes 1-3 the body list's length
// (little-endian, cut to what is left), then the body list, then the
// database.
#include "BodyList.h"
#include "Export.h"
#include "Extraction.h"
#include "Info.h"
#include "Options.h"
#include "Reference.h"
#include "ReferenceExports.h"
#include "SlowCheck.h"
#include "SourceFile.h"
#include "Workspace.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>

namespace fs = std::filesystem;

namespace {

// Of names in the section files, summed over the entries.
constexpr std::size_t MaxNameBytes = 16 << 20;

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// File name -> contents of everything in `dir`.
std::map<std::string, std::string> Files(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& item : fs::directory_iterator(dir)) {
        files[item.path().filename().string()] = ReadAll(item.path());
    }
    return files;
}

nlohmann::ordered_json ParseJson(const std::string& text, const char* what) {
    auto doc = nlohmann::ordered_json::parse(text, nullptr, false);
    Require(!doc.is_discarded(), what);
    return doc;
}

// The calls into the core and the tool, kept together so that they are
// easy to follow when their interfaces change.
struct Outputs {
    LoadOutcome Load;
    RunOutcome Text, Csv, Json;
    InfoOutcome Info, InfoJson;
    std::string InfoOut, InfoJsonOut;
};

std::string Capture(const HeldFile& SourceData, const Options& options, InfoOutcome& outcome) {
    char* buffer = nullptr;
    std::size_t length = 0;
    std::FILE* out = open_memstream(&buffer, &length);
    Require(out != nullptr, "a memory stream opens");
    outcome = PrintInfo(out, SourceData, options);
    Require(std::fclose(out) == 0, "the memory stream closes");
    std::string text(buffer, length);
    std::free(buffer);
    return text;
}

Outputs RunTheRoad(const std::string& dbPath, const std::string* bodyPath, const Workspace& work,
                   const Options& infoOptions) {
    Outputs o;
    HeldFile SourceData;
    HeldFile BodyText;
    o.Load = LoadSource(dbPath, SourceData);
    if (o.Load.Status != LoadStatus::Loaded) {
        return o;
    }
    if (bodyPath) {
        Require(LoadBodyList(*bodyPath, BodyText).Status == LoadStatus::Loaded, "body list loads");
    }
    o.InfoOut = Capture(SourceData, infoOptions, o.Info);
    Options json = infoOptions;
    json.InfoJson = true;
    o.InfoJsonOut = Capture(SourceData, json, o.InfoJson);
    o.Csv = ExportCsv((work.OutPath() / "csv").string() + "/", SourceData, BodyText);
    o.Json = ExportJson((work.OutPath() / "json").string() + "/", SourceData, BodyText);
    // Last: a completed extraction releases the database.
    o.Text = ExtractSections((work.OutPath() / "text").string() + "/", SourceData, BodyText);
    Require(o.Text.Status != RunStatus::Completed || !SourceData.Held(),
            "a completed extraction releases the database");
    return o;
}

void Clear(const Workspace& work) {
    for (const char* dir : {"text", "csv", "json"}) {
        const fs::path path = work.OutPath() / dir;
        std::error_code ignored;
        fs::remove_all(path, ignored);
        Require(fs::create_directory(path), "an output folder is made");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Workspace work;
    static const std::string dbPath = work.File("database");
    static const std::string bodyPath = work.File("body.txt");
    if (size < 4) {
        return 0;
    }
    const std::uint8_t choices = data[0];
    const std::size_t bodyLength = std::min<std::size_t>(
        size - 4, std::size_t{data[1]} | std::size_t{data[2]} << 8 | std::size_t{data[3]} << 16);
    const bool haveBody = (choices & 1) == 0;
    const std::span<const std::uint8_t> body(data + 4, bodyLength);
    const std::span<const std::uint8_t> db(data + 4 + bodyLength, size - 4 - bodyLength);

    Options infoOptions;
    infoOptions.Info = true;
    static constexpr Format Formats[4] = {Format::Text, Format::Csv, Format::Json, Format::Text};
    static constexpr const char* Kinds[4] = {"txt", "csv", "json", "txt"};
    infoOptions.OutputFormat = Formats[(choices >> 1) & 3];
    infoOptions.OutputDir = (choices & 8) != 0 ? "out dir/" : "";

    // The outputs grow with the names behind the entries: a long name behind
    // many entries makes gigabytes, which find nothing that a few megabytes
    // would not, and would fill the memory the workspace lives in.
    const CpuTimer firstReferenceTimer;
    const ReferenceReading reading = ReferenceRead(db);
    const std::string_view bodyText(reinterpret_cast<const char*>(body.data()), body.size());
    const std::optional<ReferenceNames> names =
        haveBody ? std::optional<ReferenceNames>(std::in_place, bodyText) : std::nullopt;
    const ReferenceNames* given = names ? &*names : nullptr;
    std::size_t nameBytes = 0;
    for (const ReferenceSection& section : reading.Sections) {
        for (const ReferenceEntry& entry : section.Entries) {
            const auto name = given ? given->Find(entry.CodeA, entry.CodeB) : std::nullopt;
            nameBytes += name ? name->size() : 0;
        }
    }
    if (nameBytes > MaxNameBytes) {
        return 0;
    }
    const double firstReferenceSeconds = firstReferenceTimer.Seconds();

    Clear(work);
    Save(dbPath, db.data(), db.size());
    if (haveBody) {
        Save(bodyPath, body.data(), body.size());
    }
    const CpuTimer timer;
    const Outputs o = RunTheRoad(dbPath, haveBody ? &bodyPath : nullptr, work, infoOptions);
    const double took = timer.Seconds();

    static constexpr std::uint8_t Tag[5] = {'U', 'C', 'A', 'R', 0};
    if (db.size() < 5 || std::memcmp(db.data(), Tag, 5) != 0) {
        Require(o.Load.Status == LoadStatus::Failed, "a wrong tag fails");
        Require(o.Load.Message == dbPath + " - Unknown File Type", "a wrong tag says so");
        return 0;
    }
    Require(o.Load.Status == LoadStatus::Loaded, "a tagged file loads");

    const CpuTimer referenceTimer;
    if (reading.Damage) {
        RequireLinearTime(took, firstReferenceSeconds, size, "the whole road", ThreadAllowance());
        for (const RunOutcome* run : {&o.Text, &o.Csv, &o.Json}) {
            Require(run->Status == RunStatus::Rejected, "a damaged database is rejected");
            Require(run->Message == *reading.Damage,
                    "the damage message names the first bad field");
        }
        Require(!o.Info.Printed && o.Info.Message == *reading.Damage, "--info reports the damage");
        Require(!o.InfoJson.Printed && o.InfoJson.Message == *reading.Damage,
                "--info --json reports the damage");
        Require(o.InfoOut.empty() && o.InfoJsonOut.empty(), "--info prints nothing when damaged");
        for (const char* dir : {"text", "csv", "json"}) {
            Require(fs::is_empty(work.OutPath() / dir), "a rejected run writes nothing");
        }
        return 0;
    }

    const auto dbSize = static_cast<std::int64_t>(db.size());
    const auto sections = static_cast<std::int64_t>(reading.Sections.size());
    std::int64_t entries = 0;
    std::map<std::string, std::string> text;
    for (const ReferenceSection& section : reading.Sections) {
        text[ReferenceFileName(section.Index)] = ReferenceSectionText(section, given);
        entries += static_cast<std::int64_t>(section.Entries.size());
    }

    const auto csv = ReferenceCsv(reading, given);
    const auto sectionsJson = ReferenceSectionsJson(reading, dbSize, given);
    const char* kind = Kinds[(choices >> 1) & 3];
    const std::string infoText = ReferenceInfoText(reading, dbSize, kind, infoOptions.OutputDir);
    const auto infoJson = ReferenceInfoJson(reading, dbSize, kind, infoOptions.OutputDir);
    RequireLinearTime(took, firstReferenceSeconds + referenceTimer.Seconds(), size,
                      "the whole road", ThreadAllowance());

    Require(o.Text.Status == RunStatus::Completed, "a sound database is extracted");
    Require(o.Text.FilesWritten == sections && o.Text.LinesWritten == entries,
            "the extraction counts files and lines");
    Require(Files(work.OutPath() / "text") == text, "the section files hold the expected lines");

    Require(o.Csv.Status == RunStatus::Completed, "a sound database exports as CSV");
    Require(o.Csv.FilesWritten == sections && o.Csv.LinesWritten == entries,
            "the CSV export counts files and entries");
    Require(Files(work.OutPath() / "csv") == csv, "the CSV files hold the expected rows");

    Require(o.Json.Status == RunStatus::Completed, "a sound database exports as JSON");
    Require(o.Json.FilesWritten == 1 && o.Json.LinesWritten == entries,
            "the JSON export counts its file and entries");
    const auto json = Files(work.OutPath() / "json");
    Require(json.size() == 1 && json.count("sections.json") == 1, "the JSON export is one file");
    Require(ParseJson(json.begin()->second, "sections.json parses") == sectionsJson,
            "sections.json holds the expected document");

    Require(o.Info.Printed && o.InfoOut == infoText, "--info prints the expected table");
    Require(o.InfoJson.Printed && ParseJson(o.InfoJsonOut, "--info --json parses") == infoJson,
            "--info --json prints the expected document");
    return 0;
}
