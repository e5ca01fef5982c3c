"""Reads the --format csv output with Python's csv module and checks it
against the text section files of the same run: same rows, same fields, names
as raw bytes, CR LF line ends. The stream on standard output (-o -) must hold
the same rows under one header, and pandas' read_csv with its defaults must
read the hexadecimal columns as the text they are.

    python3 check_csv.py TOOL SCRATCH DATABASE BODYLIST
"""
import csv
import io
import math
import os
import subprocess
import sys

import pandas

from fixtures import AWKWARD, awkward_files, fresh, run

HEADER = ["section", "index", "offset", "code_a", "code_b", "value", "high_byte", "decimal", "name"]


def read_csv(path):
    raw = open(path, "rb").read()
    # Every record, the last one too, ends in CR LF, and no LF stands alone.
    assert raw.endswith(b"\r\n"), path
    assert raw.count(b"\n") == raw.count(b"\r\n"), path
    # Latin-1 maps each byte to one character, so the names' bytes survive.
    text = raw.decode("latin-1")
    rows = list(csv.reader(io.StringIO(text, newline=""), strict=True))
    assert rows[0] == HEADER, rows[0]
    return rows[1:]


def check(tool, scratch, database, bodylist):
    """Extracts as text and as CSV; returns the CSV rows of every section."""
    text_dir = fresh(os.path.join(scratch, "text"))
    csv_dir = fresh(os.path.join(scratch, "csv"))
    run(tool, "-q", "-b", bodylist, "-o", text_dir, database)
    run(tool, "-q", "--format", "csv", "-b", bodylist, "-o", csv_dir, database)
    text_files = sorted(os.listdir(text_dir))
    csv_files = sorted(os.listdir(csv_dir))
    assert [f[:-4] for f in csv_files] == [f[:-4] for f in text_files], (csv_files, text_files)
    assert all(f.endswith(".csv") for f in csv_files), csv_files

    sections = []
    for k, (text_name, csv_name) in enumerate(zip(text_files, csv_files)):
        lines = open(os.path.join(text_dir, text_name), "rb").read().split(b"\r\n")[:-1]
        rows = read_csv(os.path.join(csv_dir, csv_name))
        assert len(rows) == len(lines), (csv_name, len(rows), len(lines))
        previous_offset = None
        for i, (row, line) in enumerate(zip(rows, lines)):
            assert len(row) == len(HEADER), row
            section, index, offset, code_a, code_b, value, high, decimal, name = row
            assert (int(section), int(index)) == (k, i), row
            if previous_offset is not None:
                assert int(offset) == previous_offset + 8, row
            previous_offset = int(offset)
            assert value.startswith("0x") and high.startswith("0x"), row
            value, high = value[2:], high[2:]
            assert int(value, 16) >> 24 == int(high, 16) and len(value) == 8, row
            assert int(decimal.replace(".", "")) == int(value, 16) & 0xFFFFFF, row
            # The same entry in the section file: "%02X " "%7.3f " identity.
            expected = f"{high} {decimal:>7} ".encode("latin-1")
            assert line.startswith(expected), (line, row)
            identity = line[len(expected):]
            if name:
                assert identity == name.encode("latin-1"), (line, row)
            else:  # no name or an empty one: the section file says which
                assert identity in (b"", f"{code_b[2:]} {code_a[2:]}".encode()), (line, row)
        sections.append(rows)
    return sections


def check_stream(tool, database, bodylist, sections):
    """The CSV on standard output: one header, every section's rows, and
    nothing else on standard output."""
    result = subprocess.run([tool, "--format", "csv", "-o", "-", "-b", bodylist, database],
                            capture_output=True, check=True)
    assert result.stderr.endswith(b" written to standard output\n"), result.stderr
    text = result.stdout.decode("latin-1")
    rows = list(csv.reader(io.StringIO(text, newline=""), strict=True))
    assert rows[0] == HEADER, rows[0]
    assert rows[1:] == [row for section in sections for row in section]

    # pandas guesses each column's type; "0x0030" must stay text, while the
    # counts stay numbers.
    frame = pandas.read_csv(io.BytesIO(result.stdout), encoding="latin-1")
    assert list(frame.columns) == HEADER, frame.columns
    for column in ("section", "index", "offset"):
        assert frame[column].dtype.kind == "i", (column, frame[column].dtype)
    for column in ("code_a", "code_b", "value", "high_byte"):
        assert frame[column].dtype == object, (column, frame[column].dtype)
    for got, row in zip(frame.itertuples(index=False), rows[1:]):
        assert [str(got.section), str(got.index), str(got.offset)] == row[:3], (got, row)
        assert [got.code_a, got.code_b, got.value, got.high_byte] == row[3:7], (got, row)
        assert math.isclose(got.decimal, float(row[7])), (got, row)
        # An empty field is pandas' missing value.
        assert (got.name == row[8]) if row[8] else math.isnan(got.name), (got, row)
    return len(frame)


def main():
    tool, scratch, database, bodylist = sys.argv[1:5]
    sections = check(tool, os.path.join(scratch, "sample"), database, bodylist)
    named = sum(1 for rows in sections for row in rows if row[8])
    unnamed = sum(1 for rows in sections for row in rows if not row[8])
    assert named and unnamed, (named, unnamed)
    print(f"sample: {len(sections)} files, {named} named and {unnamed} unnamed rows agree")
    read = check_stream(tool, database, bodylist, sections)
    print(f"sample on standard output: {read} rows read back by csv and pandas")

    folder = fresh(os.path.join(scratch, "awkward-input"))
    db, body = awkward_files(folder)
    (rows,) = check(tool, os.path.join(scratch, "awkward"), db, body)
    for row, (entry, _, name) in zip(rows, AWKWARD):
        assert row[3:5] == [f"0x{entry[0]:04X}", f"0x{entry[1]:04X}"], row
        assert row[8].encode("latin-1") == (name or b""), (row, name)
    assert len(rows) == len(AWKWARD)
    raw = open(os.path.join(scratch, "awkward", "csv", "00.csv"), "rb").read()
    assert b',"Comma, Inc"\r\n' in raw and b',"Say ""hi"""\r\n' in raw, raw
    print(f"awkward names: {len(rows)} rows read back byte for byte")
    check_stream(tool, db, body, [rows])
    print("awkward names on standard output: read back by csv and pandas")


if __name__ == "__main__":
    main()
