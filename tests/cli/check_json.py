"""Validates --format json and --info --json against the documented shapes
(docs/sections.schema.json, docs/info.schema.json) and checks how names that
are not UTF-8 are carried; --format jsonl on standard output, read a line at
a time, must carry the same entries.

    python3 check_json.py TOOL SCRATCH DOCS DATABASE BODYLIST
"""
import copy
import json
import os
import subprocess
import sys

import jsonschema

from fixtures import AWKWARD, awkward_files, fresh, run


def load_schema(docs, name):
    schema = json.load(open(os.path.join(docs, name)))
    jsonschema.Draft7Validator.check_schema(schema)
    return jsonschema.Draft7Validator(schema)


def export(tool, scratch, database, bodylist):
    out = fresh(scratch)
    run(tool, "-q", "--format", "json", "-b", bodylist, "-o", out, database)
    assert os.listdir(out) == ["sections.json"], os.listdir(out)
    raw = open(os.path.join(out, "sections.json"), "rb").read()
    # Strict UTF-8, as JSON text must be.
    return json.loads(raw.decode("utf-8"))


def check_info(tool, validator, doc, database):
    info = json.loads(run(tool, "--info", "--json", database).stdout.decode("utf-8"))
    validator.validate(info)
    keys = ["index", "start", "length", "entry_area_offset", "entry_count"]
    assert [{k: s[k] for k in keys} for s in info["sections"]] == [
        {k: s[k] for k in keys} for s in doc["sections"]
    ]
    assert info["size"] == doc["size"]
    assert info["entry_count"] == sum(len(s["entries"]) for s in doc["sections"])
    assert [s["file"] for s in info["sections"]] == [
        f"{k:02d}.txt" for k in range(len(doc["sections"]))
    ]


def line_validator(docs):
    """An entry of sections.schema.json with "section" added: the documented
    shape of a JSON Lines line."""
    schema = json.load(open(os.path.join(docs, "sections.schema.json")))
    entry = copy.deepcopy(schema["properties"]["sections"]["items"]["properties"]["entries"]["items"])
    entry["properties"]["section"] = {"type": "integer", "minimum": 0}
    entry["required"] = ["section"] + entry["required"]
    entry["$schema"] = schema["$schema"]
    jsonschema.Draft7Validator.check_schema(entry)
    return jsonschema.Draft7Validator(entry)


def check_lines(tool, doc, database, bodylist, validator):
    """Each line of --format jsonl -o - is one entry of the document, with its
    section in front, in the documented shape."""
    result = subprocess.run([tool, "--format", "jsonl", "-o", "-", "-b", bodylist, database],
                            capture_output=True, check=True)
    lines = result.stdout.decode("utf-8").split("\n")
    assert lines[-1] == "", lines[-1]
    got = [json.loads(line) for line in lines[:-1]]
    expected = [{"section": s["index"], **e} for s in doc["sections"] for e in s["entries"]]
    assert got == expected
    assert all(list(g)[0] == "section" for g in got)
    for line in got:
        validator.validate(line)
    assert not validator.is_valid({k: v for k, v in got[0].items() if k != "section"})
    return len(got)


def main():
    tool, scratch, docs, database, bodylist = sys.argv[1:6]
    sections = load_schema(docs, "sections.schema.json")
    info = load_schema(docs, "info.schema.json")
    lines = line_validator(docs)

    doc = export(tool, os.path.join(scratch, "sample"), database, bodylist)
    sections.validate(doc)
    check_info(tool, info, doc, database)
    # The schemas must be able to fail: a document that lacks a field, or
    # has one too many, is refused.
    for broken in ("drop", "extra"):
        bad = copy.deepcopy(doc)
        if broken == "drop":
            del bad["sections"][0]["entries"][0]["decimal"]
        else:
            bad["sections"][0]["entries"][0]["colour"] = "red"
        assert not sections.is_valid(bad), broken
    entries = sum(len(s["entries"]) for s in doc["sections"])
    print(f"sample: {len(doc['sections'])} sections, {entries} entries match the schemas")
    print(f"sample as JSON Lines: {check_lines(tool, doc, database, bodylist, lines)} lines read back")

    folder = fresh(os.path.join(scratch, "awkward-input"))
    db, body = awkward_files(folder)
    doc = export(tool, os.path.join(scratch, "awkward"), db, body)
    sections.validate(doc)
    check_info(tool, info, doc, db)
    got = doc["sections"][0]["entries"]
    assert len(got) == len(AWKWARD)
    for entry, (fields, _, name) in zip(got, AWKWARD):
        assert (entry["code_a"], entry["code_b"], entry["value"]) == fields, entry
        if name is None:
            assert entry["name"] is None and "name_hex" not in entry, entry
            continue
        try:
            text = name.decode("utf-8")
        except UnicodeDecodeError:
            assert bytes.fromhex(entry["name_hex"]) == name, entry
            # Each byte outside a valid sequence is one U+FFFD.
            assert entry["name"] == name.decode("utf-8", errors="replace"), entry
            assert "\ufffd" in entry["name"], entry
        else:
            assert entry["name"] == text and "name_hex" not in entry, entry
    print(f"awkward names: {len(got)} entries carried as documented")
    print(f"awkward names as JSON Lines: {check_lines(tool, doc, db, body, lines)} lines read back")


if __name__ == "__main__":
    main()
