"""Shared by the CSV and JSON checks: runs tolvane-extract, and builds a
database whose names are awkward for CSV and JSON (commas, quotes, bytes that
are not UTF-8, an empty name, a missing one)."""
import os
import struct
import subprocess

# (CodeA, CodeB, Value) and the body-list line that names it (None: no line).
AWKWARD = [
    ((0x0001, 0x0001, 0x05003039), b"0001 0001 Comma, Inc\r\n", b"Comma, Inc"),
    ((0x0002, 0x0002, 0xFF0005DC), b'0002 0002 Say "hi"\r\n', b'Say "hi"'),
    ((0x0003, 0x0003, 0x00000000), b"0003 0003 Caf\xe9 Racer\r\n", b"Caf\xe9 Racer"),
    ((0x0004, 0x0004, 0x7FFFFFFF), b"0004 0004\r\n", b""),
    ((0x0005, 0x0005, 0x00000001), None, None),
    ((0x0006, 0x0006, 0x80FFFFFF), b"0006 0006  padded\tx \n", b" padded\tx "),
    ((0x0007, 0x0007, 0x000003E8), "0007 0007 Ünïcode ✓\r\n".encode(), "Ünïcode ✓".encode()),
    ((0x0008, 0x0008, 0x01000000), b"0008 0008 \xed\xa0\x80 surrogate\r\n", b"\xed\xa0\x80 surrogate"),
    ((0x0009, 0x0009, 0x00000002), b"0009 0009 cut \xe2\x82 short\xf0\x9f\r\n", b"cut \xe2\x82 short\xf0\x9f"),
]


def awkward_files(folder):
    """Writes awkward.usedcar and awkward.txt; returns their paths."""
    entries = b"".join(struct.pack("<HHI", *e) for e, _, _ in AWKWARD)
    start = 16
    db = b"UCAR\0\0\0\0" + struct.pack("<ii", start, start + 2 + len(entries))
    db += struct.pack("<h", 2) + entries
    body = b"header line\r\n" + b"".join(line for _, line, _ in AWKWARD if line)
    db_path = os.path.join(folder, "awkward.usedcar")
    body_path = os.path.join(folder, "awkward.txt")
    with open(db_path, "wb") as f:
        f.write(db)
    with open(body_path, "wb") as f:
        f.write(body)
    return db_path, body_path


def run(tool, *args):
    """Runs the tool; fails loudly unless it exits 0."""
    result = subprocess.run([tool, *args], capture_output=True)
    if result.returncode != 0:
        raise AssertionError(f"{args} exited {result.returncode}: {result.stderr!r}")
    return result


def fresh(folder):
    os.makedirs(folder, exist_ok=True)
    for name in os.listdir(folder):
        os.remove(os.path.join(folder, name))
    return folder
