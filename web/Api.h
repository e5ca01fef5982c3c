// The functions the page calls, on files that it put on Emscripten's
// in-memory file system. Each failure is printed on standard error as the
// command-line tools print it, and the call returns 1; 0 is success.
#pragma once

extern "C" {

// Loads and checks the database and, unless `bodyList` is empty, the body
// list, in place of what was open.
int tolvane_open(const char* database, const char* bodyList);

// What tolvane-extract --info prints for the open database (with `json`,
// --info --json); empty when none is open.
const char* tolvane_info(int json);

// Up to `count` rows of `section` from entry `first` as a JSON array: the
// text line, the codes, the value's fields, the name and the edited line.
const char* tolvane_rows(int section, double first, int count);

// Every section into `folder` in the format 0 text, 1 CSV, 2 JSON,
// 3 JSON Lines, as tolvane-extract --format writes it.
int tolvane_extract(int format, const char* folder);

// The line of entry `index` of `section` with the high byte and the
// decimal as typed, kept for tolvane_pack; a line that is the entry's own
// again drops the edit.
int tolvane_edit(int section, double index, const char* highByte, const char* decimal);
void tolvane_clear_edits();
int tolvane_edit_count();

// tolvane-pack of the open database with the edit files listed one a line
// in `editFiles` and the table's edits, into `output`; with `resize`,
// --resize.
int tolvane_pack(const char* editFiles, const char* output, int resize);

// tolvane-pack --patch of the open database into `output`: 1 also for a
// patch that conflicts, after listing every conflict.
int tolvane_patch(const char* patch, const char* output);

// tolvane-diff --format jsonl from the open database to `newDatabase`, the
// patch into `output`: as cmp, 0 for the same entries, 1 for some that
// differ, 2 for trouble.
int tolvane_diff(const char* newDatabase, const char* output);

// The SHA-256 of the file at `path` as sha256sum prints it; empty when it
// cannot be read or the page has no digest.
const char* tolvane_sha256(const char* path);
}
