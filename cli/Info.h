// --info: the section table of a loaded database, printed without writing
// any file.
#pragma once

#include "HeldFile.h"
#include "Options.h"
#include "SourceFile.h"

#include <cstdio>
#include <string>

struct [[nodiscard]] InfoOutcome {
    bool Printed = false;
    std::string Message; // the damage report when nothing was printed
};

// Prints the table as aligned columns, or as one JSON document, on `out`. A
// damaged database prints nothing and gives the extraction's damage message.
InfoOutcome PrintInfo(std::FILE* out, const HeldFile& SourceData, const Options& options);

// The table checked already: nothing is left to fail but the stream, which
// the caller checks.
void PrintInfo(std::FILE* out, const SectionTable& table, const Options& options);
