// Patches: what differs between two databases, entry by entry, written as
// JSON Lines and applied to a database again, that one or a later release.
#pragma once

#include "Pack.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// An entry's key, which pairs it with its counterpart in the other file.
struct EntryKey {
    std::uint16_t CodeA = 0;
    std::uint16_t CodeB = 0;
    bool operator==(const EntryKey&) const = default;
};

inline EntryKey KeyOf(const Entry& entry) {
    return {entry.CodeA, entry.CodeB};
}

// The key as one word, CodeA high.
inline std::uint32_t KeyBits(const EntryKey& key) {
    return std::uint32_t{key.CodeA} << 16 | key.CodeB;
}

// "AAAA BBBB", as the body list spells a key.
std::string KeyText(const EntryKey& key);

// One difference. A changed entry keeps its key (entries pair by key), so
// only its value differs; `Previous` is the key of the entry before an
// inserted one in the new file, none at a section's start.
struct Difference {
    ChangeKind Kind = ChangeKind::Changed;
    std::int32_t Section = 0;
    std::int64_t OldIndex = -1; // -1: none (an inserted entry, or not given)
    std::int64_t NewIndex = -1; // -1: none (a removed entry, or not given)
    EntryKey Key;
    std::uint32_t Before = 0; // not for an inserted entry
    std::uint32_t After = 0;  // not for a removed entry
    std::optional<EntryKey> Previous;
};

// Each section of `before` and `after` that both hold, its keys aligned as
// diff aligns lines (PairLines), and those that only one holds: every entry
// of an appended section inserted, of a missing one removed. In section
// order, and within a section in the order diff shows a stretch: the
// removed entries, then the inserted ones, then the pair that ends it.
std::vector<Difference> DiffTables(const SectionTable& before, const SectionTable& after);

// The file a patch was made from or for.
struct PatchEnd {
    std::int64_t Size = 0;
    std::string Sha256; // 64 lowercase hexadecimal digits
};

struct Patch {
    std::optional<PatchEnd> Old; // none in a patch written by hand without them
    std::optional<PatchEnd> New;
    std::vector<Difference> Lines;
    std::vector<std::int64_t> LineNumbers; // of each difference, in its file
    std::string Name;                      // how messages name the file
};

// The lines of the patch form: the header, and one difference.
std::string PatchHeaderLine(const PatchEnd& before, const PatchEnd& after);
std::string PatchLine(const Difference& difference);
// PatchLine's text appended to `out`, with no string of its own.
void AppendPatchLine(std::string& out, const Difference& difference);

// A patch's text read whole; `name` is how messages name it ("FILE line N:
// ..."). A line that is not the schema's is refused, naming the member.
[[nodiscard]] Problem ReadPatch(const std::string& name, std::string_view text, Patch& patch);

// Which road a patch took onto its base.
enum class PatchRoad : std::uint8_t { ByKey, FromOld, AlreadyNew };

struct [[nodiscard]] PatchOutcome {
    Problem Failure; // the patch cannot be applied at all
    PatchRoad Road = PatchRoad::ByKey;
    std::vector<std::uint8_t> Output; // when nothing failed or conflicts
    std::vector<EntryChange> Applied; // as the base's entries are numbered
    std::vector<std::string> AlreadyThere;
    std::vector<std::string> Conflicts; // "section K key AAAA BBBB: expected X, found Y"
    std::int64_t SectionsChanged = 0;
};

// The road `patch` takes onto a base of `size` bytes whose SHA-256 is
// `baseSha256`: the base that is the patch's old file takes every
// difference where the patch numbered it (all must be), the new file is
// already patched, and any other base is patched by key.
[[nodiscard]] PatchRoad RoadFor(const Patch& patch, std::int64_t size, std::string_view baseSha256);

// `patch` applied to the database `bytes`, whose checked table is `table`
// and whose SHA-256 is `baseSha256`. The base that is the patch's old file
// takes every difference where the patch numbered it; the new file is
// already patched; any other base is patched by key. Only a patch that
// inserts or removes needs a plain base (IrregularLayout).
PatchOutcome ApplyPatch(std::span<const std::uint8_t> bytes, const SectionTable& table,
                        const Patch& patch, std::string_view baseSha256,
                        const std::string& baseName);
