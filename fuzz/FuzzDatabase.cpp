// The database as the user hands it over: load it, extract it, and hold the
// files written (or the damage reported) against the plain reading of the
// same bytes. The extraction must stay linear in the size.
#include "Extraction.h"
#include "Reference.h"
#include "SlowCheck.h"
#include "SourceFile.h"
#include "Workspace.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace {

// Names that overlap, hide keys inside names, end in LF only or not at all.
constexpr char BodyText[] = "0000 0000 Zero\r\n"
                            "4355 5241 from the tag\r\n"
                            "0008 0000 see 0010 0000 inner\r\n"
                            "0010 0000 outer\r\n"
                            "FFFF FFFF all ones\n"
                            "0001 0000\r\n"
                            "0002 0000 last";

// Binary mode keeps CR LF pairs as they were written, so the comparison is byte for byte on every
// platform. A file that can't be opened reads as an empty string.
std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The directories and the body list are made on the first input and kept for the later ones,
    // so each input must leave the output directory empty for the next.
    static const Workspace work;
    static const std::string dbPath = work.File("database");
    static const HeldFile body = [] {
        HeldFile held;
        const std::string path = work.File("body.txt");
        // The size less one leaves out the literal's closing zero, so the last line ends at "last"
        // with no line end.
        Save(path, reinterpret_cast<const std::uint8_t*>(BodyText), sizeof BodyText - 1);
        Require(LoadBodyList(path, held).Status == LoadStatus::Loaded, "body list loads");
        return held;
    }();

    Save(dbPath, data, size);
    HeldFile SourceData;
    const LoadOutcome load = LoadSource(dbPath, SourceData);
    static constexpr std::uint8_t Tag[5] = {'U', 'C', 'A', 'R', 0};
    // The fifth tag byte is the zero. The size is tested first so that the comparison can't read
    // past a short input: the four bytes "UCAR" alone already count as a wrong tag.
    if (size < 5 || std::memcmp(data, Tag, 5) != 0) {
        Require(load.Status == LoadStatus::Failed, "a wrong tag fails");
        Require(load.Message == dbPath + " - Unknown File Type", "a wrong tag says so");
        Require(!SourceData.Held(), "a wrong tag holds nothing");
        return 0;
    }
    Require(load.Status == LoadStatus::Loaded, "a tagged file loads");
    Require(SourceData.Size == static_cast<std::int32_t>(size), "the size is the file's");
    Require(std::memcmp(SourceData.Data.get(), data, size) == 0, "the bytes are the file's");
    Require(SourceData.Data[size] == 0, "a zero byte follows the data");

    const CpuTimer referenceTimer;
    const ReferenceReading reading = ReferenceRead({data, size});
    // The reference extracts only what it read without damage, so for a damaged input its time
    // covers the reading alone.
    const auto expected =
        reading.Damage ? std::nullopt : ReferenceExtract({data, size}, std::string_view(BodyText));
    const double referenceSeconds = referenceTimer.Seconds();
    const CpuTimer timer;
    const RunOutcome run = ExtractSections(work.OutDir(), SourceData, body);
    RequireLinearTime(timer.Seconds(), referenceSeconds, size, "extracting the database",
                      ThreadAllowance());
    Require(!SourceData.Held(), "a finished run releases the database");
    if (reading.Damage) {
        Require(run.Status == RunStatus::Rejected, "a damaged database is rejected");
        Require(run.Message == *reading.Damage, "the damage message names the first bad field");
        // This holds only if earlier inputs cleared their files, and it is why this path can
        // return without clearing.
        Require(std::filesystem::is_empty(work.OutPath()), "a rejected run writes nothing");
        return 0;
    }
    // Checked before the first use of `expected`, which is empty if the reference extraction gave
    // no result.
    Require(expected.has_value(), "both readings agree that the database is sound");
    Require(run.Status == RunStatus::Completed, "a sound database is extracted");
    Require(run.FilesWritten == static_cast<std::int64_t>(expected->size()), "file count");
    std::size_t found = 0;
    for (const auto& item : std::filesystem::directory_iterator(work.OutPath())) {
        const auto want = expected->find(item.path().filename().string());
        Require(want != expected->end(), "only the expected files are written");
        Require(ReadAll(item.path()) == want->second, "each file holds the expected lines");
        ++found;
    }
    // Names in a directory are unique and each one was found in `expected`, so equal counts mean
    // equal sets. With three files expected and two written, the loop passes and 2 against 3 fails
    // here.
    Require(found == expected->size(), "every expected file is written");
    work.ClearOut();
    return 0;
}
