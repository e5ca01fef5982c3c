// What the packer's in-process tests share: a base extracted in each form,
// and edit paths packed against it.
#pragma once

#include "Fixtures.h"
#include "Pack.h"

#include <string>
#include <vector>

enum class Form { Text, TextNamed, Csv, Json, Jsonl };

const char* FormName(Form form);

// A body list that names some of the fixtures' entries and leaves others.
extern const std::string Names;

// The base extracted in `form` into `dir`.
void Extract(const Bytes& db, Form form, const TempDir& dir);

struct Packed {
    std::string Problem;
    Bytes Output;
    std::vector<EntryChange> Changes;
    std::vector<std::string> Warnings;
};

// The edit files at `paths` packed against `db`, with the body list when
// `named` (`body`, or Names when empty), and with --resize when `resize`.
Packed Pack(const Bytes& db, const std::vector<std::string>& paths, bool named, bool resize = false,
            const std::string& body = "");

Bytes ReadBytes(const std::string& path);
