#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets: sound and damaged databases of
the kinds the reading rules single out, large ones with many and long
sections, body lists with the awkward cases of the look-up and with
thousands of keys, some of them all landing on one slot of the index, and
inputs of the whole road (both files behind a small header). Also writes
slow/, the inputs that take the index quadratic time, which are kept out of
the corpus. Run from this folder; the output is committed."""
import os
import random
import shutil
import struct

random.seed(20261224)


def header():
    return b"UCAR\0\0\0\0"


def database(sections, end=None):
    """sections: list of bytes, each starting with its 16-bit E."""
    table = 8 + 4 * (len(sections) + 1)
    starts, offset = [], table
    for s in sections:
        starts.append(offset)
        offset += len(s)
    body = header() + b"".join(struct.pack("<i", v) for v in starts)
    body += struct.pack("<i", offset if end is None else end)
    return body + b"".join(sections)


def section(e, entries, fill=b"\xee"):
    out = struct.pack("<h", e) + fill * max(0, e - 2)
    for a, b, v in entries:
        out += struct.pack("<HHI", a, b, v)
    return out


def put32(data, at, value):
    return data[:at] + struct.pack("<i", value) + data[at + 4:]


example = put32(put32(header() + b"\0" * 8, 8, 16), 12, 40)
example += section(8, [(0x0012, 0x0340, 0x05003039), (0xABCD, 0x0001, 0xFF0005DC)])

databases = {
    "example": example,
    "tag-only": b"UCAR\0",
    "shorter-than-tag": b"\x15",
    "wrong-tag": b"UCAR1234",
    "table-ends-file": bytes([0x55, 0x43, 0x41, 0x52, 0, 0, 2, 0, 6, 0, 0, 0, 16, 0, 0, 0]),
    "no-table": header(),
    "t0-negative": put32(example, 8, -5),
    "t0-at-size": put32(example, 8, 40),
    "end-largest": put32(example, 12, 0x7FFFFFFF),
    "end-smallest": put32(example, 12, -0x80000000),
    "e-past-file": example[:16] + struct.pack("<h", 0x7FFF) + example[18:],
    "e-before-file": example[:16] + struct.pack("<h", -0x8000) + example[18:],
    "e-zero": example[:16] + struct.pack("<h", 0) + example[18:],
    "two-sections": database([section(2, [(1, 2, 3)]), section(2, [(4, 5, 6), (7, 8, 9)])]),
    "borrowed": database([section(2, [(1, 2, 3), (4, 5, 6)])[:-4], section(2, [(7, 8, 9)])]),
    "reverse": put32(put32(database([section(2, [(1, 2, 3)]), section(8, [(4, 5, 6)])]), 8, 30),
                     12, 20),
    "negative-e": database([section(2, [(1, 2, 3)]), struct.pack("<h", -8) + b"\xee" * 6]),
    "many-sections": database([section(2, [(k, 0x0BAD, k * 1000)]) for k in range(300)]),
    "same-start": database([section(2, [(0, 0, 0xFFFFFFFF)])] * 1)[:8]
    + b"".join(struct.pack("<i", 8 + 4 * 201) for _ in range(200))
    + struct.pack("<i", 8 + 4 * 201 + 10) + section(2, [(0, 0, 0xFFFFFFFF)]),
    "names": database([section(2, [(0, 0, 1), (0x10, 0, 2), (0x4355, 0x5241, 3), (9, 9, 4)])]),
}

def key_line(key, name=b""):
    return b"%04X %04X %s\r\n" % (key >> 16, key & 0xFFFF, name)


# The index's home slot of a key is the top bits of key * 0x9E3779B1 (mod
# 2**32). Keys whose products are 0, 1, 2, ... have the same top bits for
# every table size the list can reach, so they all probe from the first slot
# and each insert walks past every key before it: quadratic.
FIBONACCI = 0x9E3779B1
INVERSE = pow(FIBONACCI, -1, 2**32)


def colliding_keys(count):
    return [(j * INVERSE) % 2**32 for j in range(count)]


def consecutive_keys(count):
    return list(range(count))


def clustered_keys(count):
    """Runs packed at the start of buckets of a table by value, each as long
    as a run can be and still sit in its bucket's first stretch (as
    CraftedKeys.h makes them): the longest search such a table leaves."""
    buckets = max(1, (count * 2 + 2) // 3)
    width = 2**32 // buckets
    run = 1
    for s in range(12, min(width, count) + 1):
        floor = 1 << ((s // 4 + 1).bit_length() - 1)
        if s * floor <= width:
            run = s
    run = max(run, (count + buckets - 1) // buckets)
    runs = (count + run - 1) // run
    apart = max(1, buckets // runs)
    keys = []
    for r in range(runs):
        bucket = min(buckets - 1, r * apart)
        first = ((bucket << 32) + buckets - 1) // buckets
        keys.extend(first + i for i in range(run))
    return keys[:count]


def random_keys(count):
    return [random.getrandbits(32) for _ in range(count)]


def names_for(keys):
    return b"".join(key_line(k, b"Model %d" % i) for i, k in enumerate(keys))


def big_database(sections, entries_each, long_every=0):
    out = []
    for s in range(sections):
        count = entries_each * (50 if long_every and s % long_every == 0 else 1)
        out.append(section(2 + 2 * (s % 4), [(random.getrandbits(16), random.getrandbits(16),
                                              random.getrandbits(32)) for _ in range(count)]))
    return database(out)


databases.update({
    "sections-4000": big_database(4000, 1),
    "long-sections": big_database(6, 100, long_every=3),
    "mixed-large": big_database(300, 8, long_every=50),
})

bodylists = {
    "example": b"0012 0340 Example name\r\n",
    "inside-name": b"0001 0002 see 0012 0340 inside\r\n0012 0340 Real\r\n",
    "lf-only": b"0012 0340 Unix\n0001 0002 B\n",
    "zero-byte": b"0001 0002 A\r\n\0" + b"0012 0340 Hidden\r\n",
    "no-line-end": b"0001 0002 A\r\n0012 0340 Last",
    "short-line": b"0012 0340\r\n0012 0341",
    "lowercase": b"00ab 0340 lower\r\n00AB 0340 upper\r\n",
    "overlap": b"0012 0340 0056 rest\r\nFFFF FFFF\tall\r\n",
    "empty": b"",
    "keys-5000": names_for(random_keys(5000)),
    "colliding-3000": names_for(colliding_keys(3000)),
    "consecutive-3000": names_for(consecutive_keys(3000)),
    "clustered-3000": names_for(clustered_keys(3000)),
    "dense-keys": b" ".join(b"%04X" % random.getrandbits(16) for _ in range(8000)),
    "same-key": b"0012 0340 " * 4000,
    "long-name": b"0012 0340 " + b"n" * 60000,
    "keys-no-names": b"".join(b"%04X %04X\n" % (k >> 16, k & 0xFFFF) for k in random_keys(6000)),
}

# The packer's inputs: a base (0-3, see FuzzPack.cpp), a mode, and either an
# edit file (modes 0-2: text of section 0, CSV, JSON) or changes of eight
# bytes each (section, entry, fields, new values) written out as text, CSV or
# JSON (modes 3-5).
csv_head = b"section,index,offset,code_a,code_b,value,high_byte,decimal,name\r\n"
packs = {
    "text-same": bytes([0, 0]) + b"05  12.345 0340 0012\r\n",
    "text-value": bytes([0, 0]) + b"05  13.000 0340 0012\r\n",
    "text-bad-hex": bytes([0, 0]) + b"G5  12.345 0340 0012\r\n",
    "csv-same": bytes([0, 1]) + csv_head + b"0,0,22,0012,0340,05003039,05,12.345,\r\n",
    "csv-quoted": bytes([1, 1]) + csv_head
    + b'0,0,22,0001,0002,03000004,03,4,"a ""b"",\r\nc"\r\n0,1,30,5,2,00080007,00,524.295,\r\n',
    "json-same": bytes([2, 2]) + b'{"sections":[\n{"index":0,"entries":[\n{"index":0,"value":3}\n]}]}\n',
    "json-bad": bytes([2, 2]) + b'{"sections":[\n{"index":0,"entries":[\n{"index":0,}',
    "changes-text": bytes([1, 3]) + bytes([0, 1, 1, 0, 0, 0, 0, 8]),
    "changes-csv": bytes([2, 4]) + bytes([0, 0, 2, 9, 0, 0, 0, 0]) + bytes([1, 0, 2, 9, 0, 0, 0, 0]),
    "changes-json": bytes([3, 5]) + bytes([0, 1, 6, 1, 2, 3, 4, 5]),
    "changes-borrow": bytes([1, 4]) + bytes([0, 1, 4, 3, 0, 0, 0, 0]),
}
# Bases of 8,192 sections (byte 0 from 0xC0 on), half of them at the start
# of the next one: 256 changes of entry 0's low 24 bits, each made in every
# 256th section and in every entry at the same place, so that every pair is
# edited alike and the whole pack is checked; and one base whose sections
# also lend bytes to the next, where the first lent byte changed is refused.
many_changes = b"".join(bytes([r, 0, 14, r, 0x10, 0x5A, 0x5A, 0]) for r in range(256))
for name, choice, mode in (("many-shared-text", 0xF7, 3), ("many-shared-csv", 0xF7, 4),
                           ("many-shared-json", 0xE7, 5), ("many-lent-csv", 0xFF, 4)):
    packs[name] = bytes([choice, mode]) + many_changes

def road(db, body=None, info=0):
    """The whole-road input: choices, the body list's length, both files."""
    choices = (1 if body is None else 0) | info << 1
    body = body or b""
    return bytes([choices]) + struct.pack("<I", len(body))[:3] + body + db


def db_with_keys(keys, per_section=40):
    sections = []
    for at in range(0, len(keys), per_section):
        sections.append(section(2, [(k >> 16, k & 0xFFFF, random.getrandbits(32))
                                    for k in keys[at:at + per_section]]))
    return database(sections)


listed = random_keys(2000)
odd_names = (b"0001 0002 comma, and \"quotes\"\r\n0003 0004 caf\xe9 \xff\xfe\r\n"
             b"0005 0006 \xc3\xa9 \xe2\x82\xac \xf0\x9f\x9a\x97 \xed\xa0\x80 \xe0\x80\r\n"
             b"0007 0008\r\n0009 000A \tx\r\n")
odd_keys = [0x00010002, 0x00030004, 0x00050006, 0x00070008, 0x0009000A, 0x0BAD0BAD]
roads = {
    "example": road(example, bodylists["example"]),
    "sample": road(open("../examples/sample.usedcar", "rb").read(),
                   open("../examples/body.txt", "rb").read()),
    "no-body": road(databases["two-sections"]),
    "damaged": road(databases["e-past-file"], bodylists["example"], info=1),
    "wrong-tag": road(b"UCAR1234", bodylists["example"]),
    "odd-names": road(db_with_keys(odd_keys, 3), odd_names, info=2),
    "many-keys": road(db_with_keys(listed + random_keys(500)), names_for(listed), info=1),
    "sections-past-100": road(databases["many-sections"], bodylists["overlap"], info=4 | 2),
    "borrowed": road(databases["borrowed"], bodylists["zero-byte"], info=4),
    "colliding": road(db_with_keys(colliding_keys(1500)), names_for(colliding_keys(1500))),
    # A line longer than the extraction's write block, after a short one
    # that is still in it.
    "name-past-the-block": road(db_with_keys([0x00010001, 0x00020002, 0x00010001], 3),
                                b"0001 0001 short\r\n0002 0002 " + b"x" * 70000 + b"\r\n"),
}


# The patch road (FuzzPatch.cpp): OLD described, NEW and a third release
# made of it by edit scripts; or three databases as they are.
def op(kind, arg=0, *more):
    return bytes([kind << 5 | arg]) + bytes(more)


MOVE, VALUE, INSERT, REMOVE, NEXT, APPEND, REKEY, TWICE = range(8)


def described(sections):
    """sections: (skipped, [(key, value byte), ...]) for each."""
    out = bytes([len(sections) - 1])
    for skipped, entries in sections:
        out += bytes([skipped << 6 | (len(entries) - 1)])
        out += b"".join(bytes([k, v]) for k, v in entries)
    return out


def scripted(old, new_script, third_script):
    return bytes([0, len(new_script), len(third_script)]) + new_script + third_script + old


def raw(old, new, third):
    return bytes([0x80]) + struct.pack("<HH", len(old), len(new)) + old + new + third


three = described([(0, [(k, k * 3) for k in range(8)]), (1, [(k, 7) for k in range(4)]),
                   (0, [(k % 3, k) for k in range(6)])])
mod = (op(MOVE, 1) + op(VALUE, 2, 99) + op(INSERT, 30, 5) + op(MOVE, 2) + op(REMOVE) +
       op(NEXT) + op(REKEY, 9) + op(TWICE) + op(NEXT) + op(MOVE, 3) + op(VALUE, 1, 1) +
       op(APPEND, 4, 4))
# Entries inserted before and between the patched ones, a patched value
# changed again, a patched entry removed.
release = (op(INSERT, 12, 1) + op(MOVE, 0) + op(INSERT, 13, 2) + op(MOVE, 2) +
           op(VALUE, 3, 3) + op(NEXT) + op(INSERT, 14, 0) + op(NEXT) + op(REMOVE))
sample = open("../examples/sample.usedcar", "rb").read()
sample_mod = bytearray(sample)
sample_mod[-3] ^= 0x5A
patches = {
    "edited": scripted(three, mod, release),
    "identity": scripted(three, b"", release),
    "onto-itself": scripted(three, mod, mod),
    "duplicated-keys": scripted(described([(0, [(1, 1), (2, 2), (1, 1), (1, 3), (2, 2)])]),
                                op(MOVE, 1) + op(VALUE, 0, 9) + op(TWICE) + op(REMOVE),
                                op(INSERT, 1, 1) + op(TWICE)),
    "appended": scripted(described([(0, [(5, 5)])]), op(APPEND, 1, 1) + op(APPEND, 2, 2),
                         op(APPEND, 1, 1)),
    "sample": raw(sample, bytes(sample_mod), databases["two-sections"]),
    "borrowed-old": raw(databases["borrowed"], databases["two-sections"], databases["borrowed"]),
    "damaged-third": raw(databases["two-sections"], databases["many-sections"],
                         databases["e-past-file"]),
}

for folder, files in (("database", databases), ("bodylist", bodylists), ("pack", packs),
                      ("road", roads), ("patch", patches)):
    os.makedirs(os.path.join("corpus", folder), exist_ok=True)
    for name, data in files.items():
        with open(os.path.join("corpus", folder, name), "wb") as f:
            f.write(data)

shutil.copy("../examples/sample.usedcar", "corpus/database/sample")
shutil.copy("../examples/body.txt", "corpus/bodylist/sample")

# A megabyte of keys that collided in an earlier index: minutes of index
# building there under the sanitizers, where a list of random keys of the
# same size takes a tenth of a second. Replayed as a test of its own.
os.makedirs("slow", exist_ok=True)
with open("slow/bodylist-colliding-1MiB", "wb") as f:
    f.write(b"".join(b"%04X %04X\n" % (k >> 16, k & 0xFFFF)
                     for k in colliding_keys((1 << 20) // 10)))
# And a megabyte of each key set crafted against the index by value: keys
# that count up from zero, and runs as long as one stretch holds.
for name, keys in (("consecutive", consecutive_keys), ("clustered", clustered_keys)):
    with open("slow/bodylist-%s-1MiB" % name, "wb") as f:
        f.write(b"".join(b"%04X %04X\n" % (k >> 16, k & 0xFFFF)
                         for k in keys((1 << 20) // 10)))
