#!/usr/bin/env python3
"""tolvane-diff and tolvane-pack --patch as programs, against the schema.

A mod of the sample (a value changed, a line inserted, by tolvane-pack
--resize), diffed as text and as a patch; every line of the patch valid by
docs/patch.schema.json; the patch applied to the sample (the mod's bytes
back), to the mod (all there already) and, by key, to a release that
inserted an entry at a section's start; patches written by hand that the
schema takes are applied, and ones it refuses are refused by tolvane-pack
too; a conflict writes nothing. The exit statuses are cmp's.

usage: check_patch.py DIFF PACK EXTRACT SOURCE_DIR SCRATCH_DIR
"""

import fcntl
import json
import os
import shutil
import subprocess
import sys
import threading
import time

import jsonschema

diff, pack, extract, source, scratch = sys.argv[1:6]
failures = []


def run(*args, stdin=None):
    return subprocess.run(list(args), cwd=scratch, capture_output=True, text=True, input=stdin,
                          check=False)


def expect(what, ok, detail=""):
    if not ok:
        failures.append(f"{what} {detail}")


if os.path.exists(scratch):
    shutil.rmtree(scratch)
os.makedirs(scratch)
shutil.copyfile(os.path.join(source, "examples", "sample.usedcar"),
                os.path.join(scratch, "r1.usedcar"))
with open(os.path.join(source, "docs", "patch.schema.json"), encoding="utf-8") as f:
    schema = json.load(f)
validator = jsonschema.Draft202012Validator(schema)

# The mod: section 1's second line's value changed and a line inserted
# after it; release 2: a line inserted at the start of section 1.
r = run(extract, "-q", "-o", "out", "r1.usedcar")
expect("extract", r.returncode == 0, r.stderr)
with open(os.path.join(scratch, "out", "01.txt"), encoding="utf-8", newline="") as f:
    text = f.read()
end = "\r\n" if "\r\n" in text else "\n"
lines = text.split(end)
original = list(lines)
second = lines[1].split()
lines[1] = f"{second[0]} 99.000 {second[2]} {second[3]}"
lines.insert(2, "07 1.500 0ABC 0DEF")
with open(os.path.join(scratch, "out", "01.txt"), "w", encoding="utf-8", newline="") as f:
    f.write(end.join(lines))
r = run(pack, "-q", "--base", "r1.usedcar", "--resize", "-o", "mod.usedcar", "out")
expect("mod", r.returncode == 0, r.stderr)
release = ["03 2.000 0111 0222"] + original
with open(os.path.join(scratch, "out", "01.txt"), "w", encoding="utf-8", newline="") as f:
    f.write(end.join(release))
r = run(pack, "-q", "--base", "r1.usedcar", "--resize", "-o", "r2.usedcar", "out")
expect("release 2", r.returncode == 0, r.stderr)

# The exit statuses, as cmp's.
r = run(diff, "-q", "r1.usedcar", "r1.usedcar")
expect("identity: exit 0, nothing printed", r.returncode == 0 and r.stdout == "" and r.stderr == "",
       repr(r))
r = run(diff, "--format", "jsonl", "r1.usedcar", "r1.usedcar")
expect("identity: the header alone", r.returncode == 0 and len(r.stdout.splitlines()) == 1, repr(r))
r = run(diff, "-q", "r1.usedcar", "mod.usedcar")
expect("differ: exit 1, nothing printed", r.returncode == 1 and r.stdout == "", repr(r))
r = run(diff, "r1.usedcar", "none.usedcar")
expect("missing input: exit 2", r.returncode == 2 and
       r.stderr.startswith("none.usedcar - File Open Error\n"), repr(r))
r = run(diff, "r1.usedcar")
expect("usage: exit 2", r.returncode == 2 and
       r.stderr.startswith("tolvane-diff: give two databases, OLD and NEW\n"), repr(r))
r = run(diff, "r1.usedcar", "mod.usedcar")
expect("text", r.returncode == 1 and r.stdout.splitlines() == [
    "section 1 entry 1: value 02 4926.470 -> 02 99.000",
    "section 1 entry 2 inserted: 07 1.500 0ABC 0DEF",
    "1 entry changed, 1 inserted, 0 removed in 1 section"], repr(r))

r = run(diff, "--format", "jsonl", "-o", "mod.jsonl", "r1.usedcar", "mod.usedcar")
expect("patch written", r.returncode == 1 and
       r.stderr == "1 entry changed, 1 inserted, 0 removed in 1 section\n", repr(r))
with open(os.path.join(scratch, "mod.jsonl"), encoding="utf-8") as f:
    patch = f.read()
for number, line in enumerate(patch.splitlines(), 1):
    for error in validator.iter_errors(json.loads(line)):
        failures.append(f"mod.jsonl line {number}: {error.message}")
expect("three lines", len(patch.splitlines()) == 3, patch)

# Applied to release 1: the mod's bytes; to the mod: the mod's bytes, all
# there already; to release 2, by key.
for base, out, wanted in (("r1.usedcar", "a.usedcar", "mod.usedcar"),
                          ("mod.usedcar", "b.usedcar", "mod.usedcar")):
    r = run(pack, "-q", "--base", base, "--patch", "mod.jsonl", "-o", out)
    expect(f"{base}: applied", r.returncode == 0, repr(r))
    expect(f"{base}: bytes", run("cmp", out, wanted).returncode == 0)
r = run(pack, "--base", "r2.usedcar", "--patch", "mod.jsonl", "-o", "c.usedcar")
expect("release 2: applied", r.returncode == 0 and r.stdout ==
       "1 entry changed, 1 inserted, 0 removed in 1 section, 0 already there, written to "
       "c.usedcar\n", repr(r))
r = run(diff, "r2.usedcar", "c.usedcar")
expect("release 2: the mod's lines, one further down", r.stdout.splitlines()[:2] == [
    "section 1 entry 2: value 02 4926.470 -> 02 99.000",
    "section 1 entry 3 inserted: 07 1.500 0ABC 0DEF"], repr(r))
r = run(pack, "--base", "c.usedcar", "--patch", "mod.jsonl", "--dry-run")
expect("again: already there", r.returncode == 0 and
       r.stdout.endswith("0 entries to apply, 2 already there, 0 conflicts; dry run, nothing "
                         "written\n"), repr(r))

# A base of release 1's size that is not release 1 (the changed entry's key
# is another): applied by key, whatever road was tried while its digest was
# made, so the conflict is the key's, and nothing is written.
other = list(original)
fields = other[1].split()
other[1] = f"{fields[0]} {fields[1]} {fields[2]} 0FFF"
with open(os.path.join(scratch, "out", "01.txt"), "w", encoding="utf-8", newline="") as f:
    f.write(end.join(other))
r = run(pack, "-q", "--base", "r1.usedcar", "-o", "r1k.usedcar", "out")
expect("release 1, a key changed", r.returncode == 0 and
       os.path.getsize(os.path.join(scratch, "r1k.usedcar")) ==
       os.path.getsize(os.path.join(scratch, "r1.usedcar")), repr(r))
r = run(pack, "--base", "r1k.usedcar", "--patch", "mod.jsonl", "-o", "e.usedcar")
expect("same size, another file: by key", r.returncode == 1 and r.stderr.startswith(
    f"conflict: section 1 key {fields[3]} {fields[2]}: expected {fields[0]} {fields[1]} once, "
    "found key occurs 0 times\n") and not os.path.exists(os.path.join(scratch, "e.usedcar")),
    repr(r))

# Written by hand: taken by the schema and by tolvane-pack, or refused by both.
head = '{"format":"tolvane-patch","version":1}'
key = '"section":1,"code_a":513,"code_b":2056'
good = [
    head + '\n{' + key + ',"before":{"value":38480902},"after":{"high_byte":2,"decimal":"5"}}\n',
    head + '\n{' + key + ',"before":null,"after":{"value":1},"previous":null}\n',
]
bad = [
    head + '\n{' + key + ',"before":null,"after":null}\n',
    head + '\n{' + key + ',"before":{"value":1},"after":{"value":2},"kind":"changed"}\n',
    '{"format":"tolvane-patch","version":2}\n',
]
for text in good + bad:
    valid = all(validator.is_valid(json.loads(line)) for line in text.splitlines())
    r = run(pack, "--base", "r1.usedcar", "--patch", "-", "--dry-run", stdin=text)
    expect(f"hand-written {text!r}: schema {valid}, pack {r.returncode}",
           valid == (text in good) and (r.returncode == 0) == valid, r.stdout + r.stderr)

# A patch through a pipe, read once front to back: a shell's process
# substitution, /dev/stdin on a pipe, and a named FIFO whose writer comes
# after tolvane-pack has started; each gives the mod's bytes. A folder is
# still no patch.
def applied_from(how, r, out):
    expect(f"{how}: applied", r.returncode == 0 and r.stderr == "", repr(r))
    expect(f"{how}: bytes", run("cmp", out, "mod.usedcar").returncode == 0)


r = run("bash", "-c", f'"$0" -q --base r1.usedcar --patch <("$1" --format jsonl -q r1.usedcar '
        f'mod.usedcar) -o p1.usedcar', pack, diff)
applied_from("process substitution", r, "p1.usedcar")
r = run(pack, "-q", "--base", "r1.usedcar", "--patch", "/dev/stdin", "-o", "p2.usedcar",
        stdin=patch)
applied_from("/dev/stdin", r, "p2.usedcar")
fifo = os.path.join(scratch, "patch.fifo")
os.mkfifo(fifo)
waiting = subprocess.Popen([pack, "-q", "--base", "r1.usedcar", "--patch", "patch.fifo", "-o",
                            "p3.usedcar"], cwd=scratch, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, text=True)


def feed():
    try:
        with open(fifo, "w", encoding="utf-8") as f:
            f.write(patch)
    except BrokenPipeError:
        pass  # the reader left early: its outcome says why


# A daemon: a reader that never opens the FIFO leaves the writer waiting.
threading.Thread(target=feed, daemon=True).start()
out, err = waiting.communicate(timeout=60)
applied_from("FIFO", subprocess.CompletedProcess([], waiting.returncode, out, err), "p3.usedcar")
r = run(pack, "--base", "r1.usedcar", "--patch", ".", "-o", "p4.usedcar")
expect("folder", r.returncode == 1 and r.stderr.startswith(". - File Open Error"), repr(r))

# Each program holds a file, shared with nobody, while it reads it: a pack
# whose base tolvane-diff is still reading (the process substitution above,
# OLD as the base) waits for it, where it once failed now and then with
# "Resource temporarily unavailable".
with open(os.path.join(scratch, "patch.jsonl"), "w", encoding="utf-8") as f:
    f.write(patch)
with open(os.path.join(scratch, "r1.usedcar"), "rb") as held:
    fcntl.flock(held, fcntl.LOCK_EX)
    waiting = subprocess.Popen([pack, "-q", "--base", "r1.usedcar", "--patch", "patch.jsonl",
                                "-o", "p5.usedcar"], cwd=scratch, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True)
    time.sleep(0.3)
    expect("held base: waits", waiting.poll() is None)
out, err = waiting.communicate(timeout=60)
applied_from("held base", subprocess.CompletedProcess([], waiting.returncode, out, err),
             "p5.usedcar")

# A conflict: listed, exit 1, nothing written.
text = head + '\n{' + key + ',"before":{"value":5},"after":{"value":6}}\n'
r = run(pack, "--base", "r1.usedcar", "--patch", "-", "-o", "d.usedcar", stdin=text)
expect("conflict", r.returncode == 1 and r.stderr ==
       "conflict: section 1 key 0201 0808: expected 00 0.005, found 02 4926.470\n"
       "tolvane-pack: 1 conflict, nothing written\n" and
       not os.path.exists(os.path.join(scratch, "d.usedcar")), repr(r))

for failure in failures:
    print("FAIL", failure)
print(f"{len(failures)} failed" if failures else "patch programs as documented")
sys.exit(1 if failures else 0)
