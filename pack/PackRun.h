// A whole run of tolvane-pack on its read command line: loading, reading
// the edits, packing, and writing the database or printing the dry run.
#pragma once

#include "Pack.h"
#include "PackOptions.h"

#include <cstdint>
#include <span>
#include <string>

// The exit status: 0, 1 after one message on standard error, 2 for an
// output that names the base without --in-place, 128 + the signal when
// stopped from outside.
[[nodiscard]] int RunPack(const PackOptions& options);

// RunPack with --patch: 1 also when the patch conflicts, after listing every
// conflict, with nothing written.
[[nodiscard]] int RunPatch(const PackOptions& options);

// The database written whole under `path` or not at all, through the one
// writer of the extraction: a FIFO, device, folder or read-only file there
// is refused before anything is written, the file is synced and renamed
// over `path` and keeps the permissions of the file it replaces, and no
// temporary file is left on any failure or stop.
Problem WriteDatabase(const std::string& path, std::span<const std::uint8_t> bytes);
