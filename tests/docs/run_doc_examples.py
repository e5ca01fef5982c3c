#!/usr/bin/env python3
"""Runs every command example of the docs, as a reader would type it.

Sources: README.md and docs/*.md (fenced blocks: a block with "$ " lines is a
session whose other lines are the output shown; a ```sh block is a list of
commands), the EXAMPLES of the man pages, and the "Examples:" of the
programs' --help (tolvane-diff beside tolvane-pack). Each source runs in a stage of its own, in order, as one
reader following it: a scratch folder holding a copy of examples/, and beside
it the names the docs use for a reader's own files: cars.usedcar and
trucks.usedcar (copies of examples/sample.usedcar), broken.usedcar and
body.txt (copies of examples/). The tools come first on the PATH.

A command must exit 0, and where the doc shows output, print exactly that
(standard output and standard error in any interleaving; "..." stands for
any lines of standard output). A command that fails is right only where the
doc shows its message. A comment line that stands for an edit by hand is done
by the table below; any other comment fails, so that the docs and this
runner cannot drift. Commands that build, install or run another build tree
are not run here, each for the reason given, and are listed in the output.

usage: run_doc_examples.py --source DIR --extract EXE --pack EXE --scratch DIR
       [--only SOURCE]
"""

import argparse
import functools
import os
import re
import shutil
import subprocess
import sys

# Commands not run by this test, and why.
NOT_RUN = [
    (r"^(sudo )?apt-get ", "installs system packages"),
    (r"^(bash )?scripts/", "a set-up, build or check script of its own (CI and the "
     "fresh-machine check run them)"),
    (r"^(cmake|ctest) ", "builds or runs the test suite itself"),
    (r"^(nice )?build-[a-z]+/", "a program of another build tree"),
    (r"^TOLVANE_FUZZ_", "a fuzz campaign"),
    (r"^(Xvfb |s=\$\(date|until |echo \$\(\()", "the window's start-up timing, under Xvfb"),
    (r"^powershell: ", "PowerShell is not there under Wine"),
]

# What a comment in an example stands for: files edited by hand, each as
# (path, text found, its replacement).
HAND_EDITS = {
    "# edits/03.csv: entry 17's decimal 1726.443 -> 1727; edits/00.csv: entry 1's "
    "code_b and high_byte": [
        ("edits/03.csv", ",0x03,1726.443,", ",0x03,1727,"),
        ("edits/00.csv", ",0x0BF4,0x03838A22,0x03,", ",0x0BF5,0x03838A22,0x07,"),
    ],
    "# edit out/03.csv": [("out/03.csv", ",0x03,1726.443,", ",0x03,1727,")],
    "# edit edits\\03.csv": [("edits/03.csv", ",0x03,1726.443,", ",0x03,1727,")],
    "# rows/02.csv: a row added at the end, the last one's car at 1.500": [
        ("rows/02.csv", "2,23,1076,0x0317,0x096B,0x029FD85B,0x02,10475.611,\r\n",
         "2,23,1076,0x0317,0x096B,0x029FD85B,0x02,10475.611,\r\n"
         "2,,,0x0317,0x096B,0x020005DC,0x02,1.500,\r\n"),
    ],
}

# What each stage holds before its first example, beyond the copies: the
# README's starts where scripts/run.sh leaves a reader (its extraction into
# out/); the others' output folder exists, as the tools ask of one.
RUN_SH_EXTRACTION = ("mkdir -p out && tolvane-extract --bodylist examples/body.txt "
                     "--output-dir out examples/sample.usedcar")
PRELUDES = {
    "README.md": [RUN_SH_EXTRACTION],
    "docs/cli-export.md": ["mkdir out"],
    "tolvane-extract.1": ["mkdir out"],
    "tolvane-extract --help": ["mkdir out"],
    "tolvane-pack --help": ["mkdir out", "tolvane-extract -q --format csv -o out cars.usedcar",
                            "tolvane-diff --format jsonl -o mod.jsonl cars.usedcar trucks.usedcar"],
}


class Example:
    def __init__(self, place, command, shown=None):
        self.place = place      # "FILE line N"
        self.command = command
        self.shown = shown      # the lines shown as its output, or None


def markdown_examples(path, name):
    """The command examples of a Markdown file, in order."""
    examples = []
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    i = 0
    while i < len(lines):
        opening = re.match(r"^(\s*)```(\w*)\s*$", lines[i])
        if not opening:
            i += 1
            continue
        indent, language = len(opening.group(1)), opening.group(2)
        start = i + 1
        i = start
        block = []
        while i < len(lines) and not re.match(r"^\s*```\s*$", lines[i]):
            block.append((i + 1, lines[i][indent:]))
            i += 1
        i += 1
        if any(text.startswith("$ ") for _, text in block):
            examples += session_examples(block, name)
        elif language in ("sh", "bash", "console"):
            examples += command_list(block, name)
    return examples


def session_examples(block, name):
    """A block of "$ command" lines, each followed by the output shown."""
    examples = []
    for number, text in block:
        if text.startswith("$ "):
            examples.append(Example(f"{name} line {number}", text[2:], []))
        elif examples:
            examples[-1].shown.append(text)
        else:
            examples.append(Example(f"{name} line {number}", "# output before any command: "
                                    + text))
    return examples


def command_list(block, name):
    """Commands one to a line, a line that ends in \\ or | going on."""
    examples = []
    pending = None
    for number, text in block:
        if pending is None:
            if not text.strip() or (text.lstrip().startswith("#") and not pending):
                continue
            pending = Example(f"{name} line {number}", text)
        else:
            pending.command += "\n" + text
        if not re.search(r"(\\|\||&&)\s*$", text):
            examples.append(pending)
            pending = None
    if pending is not None:
        examples.append(pending)
    return examples


def man_examples(path, name):
    """The lines between .nf and .fi under .SH EXAMPLES."""
    with open(path, encoding="utf-8") as f:
        page = f.read()
    at = page.find(".SH EXAMPLES")
    if at < 0:
        return []
    section = page[at:].split("\n.SH ", 1)[0].split("\n")
    examples = []
    inside = False
    for number, line in enumerate(section, page[:at].count("\n") + 1):
        if line.startswith(".nf"):
            inside = True
        elif line.startswith(".fi"):
            inside = False
        elif inside and not line.startswith("."):
            command = line.replace("\\-", "-").replace("\\(aq", "'").replace("\\e", "\\")
            examples.append(Example(f"{name} line {number}", command))
    return examples


def help_examples(exe, name):
    """The indented lines after "Examples:" in the program's --help."""
    result = subprocess.run([exe, "--help"], capture_output=True, text=True, check=False)
    if result.returncode != 0:
        return [Example(name, "# --help exited " + str(result.returncode))]
    text = result.stdout
    at = text.find("Examples:\n")
    if at < 0:
        return []
    examples = []
    for line in text[at + len("Examples:\n"):].split("\n"):
        if not line.startswith("  "):
            break
        examples.append(Example(name, line.strip()))
    return examples


def windows_readme_examples(path, name):
    """The Windows readme's commands: indented lines that run a program of
    the zip or make a folder, or follow a cmd prompt ("> ", "C:\\...> "),
    with the indented lines after a prompt's command, up to a blank line, as
    its output; PowerShell's ("PS> ") are listed, not run."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    examples = []
    session = None
    for number, line in enumerate(lines, 1):
        text = line.strip()
        place = f"{name} line {number}"
        prompt = re.match(r"^(?:[A-Za-z]:\\[^>]*)?> (.*)$", text)
        if not line.startswith("  ") or not text:
            session = None
            continue
        if text.startswith("PS") and re.match(r"^PS[^>]*> ", text):
            examples.append(Example(place, "powershell: " + re.sub(r"^PS[^>]*> ", "", text)))
            session = None
        elif prompt:
            session = Example(place, prompt.group(1), [])
            examples.append(session)
        elif session is not None:
            session.shown.append(text)
        elif re.match(r"^tolvane-(extract|pack)\.exe -", text) or re.match(r"^md \S+$", text):
            examples.append(Example(place, text))
        elif re.match(r"^\(edit [^)]*\)$", text):
            examples.append(Example(place, "# " + text[1:-1]))
    return examples


def interleaves(shown, out, err):
    """Whether the lines shown are stdout and stderr in some interleaving."""
    @functools.lru_cache(maxsize=None)
    def match(i, j, k):
        if i == len(shown):
            return j == len(out) and k == len(err)
        if shown[i] == "...":
            return any(match(i + 1, jj, k) for jj in range(j, len(out) + 1))
        if j < len(out) and out[j] == shown[i] and match(i + 1, j + 1, k):
            return True
        return k < len(err) and err[k] == shown[i] and match(i + 1, j, k + 1)
    return match(0, 0, 0)


def lines_of(text):
    lines = text.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    return [line[:-1] if line.endswith("\r") else line for line in lines]


def not_run_reason(command):
    for pattern, reason in NOT_RUN:
        if re.search(pattern, command):
            return reason
    return None


class Stage:
    def __init__(self, root, source, env, shell):
        self.root = root
        self.env = env
        self.shell = shell
        if os.path.exists(root):
            shutil.rmtree(root)
        os.makedirs(root)
        examples = os.path.join(source, "examples")
        shutil.copytree(examples, os.path.join(root, "examples"))
        for name, origin in (("cars.usedcar", "sample.usedcar"), ("trucks.usedcar", "sample.usedcar"),
                             ("broken.usedcar", "broken.usedcar"), ("body.txt", "body.txt")):
            shutil.copyfile(os.path.join(examples, origin), os.path.join(root, name))

    def run(self, command):
        line = self.shell + [command] if self.shell else ["bash", "-c",
                                                          "set -o pipefail\n" + command]
        return subprocess.run(line, cwd=self.root, env=self.env, capture_output=True,
                              text=True, errors="replace", timeout=120, check=False)

    def hand_edit(self, edits):
        for path, found, replacement in edits:
            full = os.path.join(self.root, path)
            try:
                with open(full, encoding="utf-8", newline="") as f:
                    text = f.read()
                if found not in text:
                    return f"{path} holds no {found!r}"
                with open(full, "w", encoding="utf-8", newline="") as f:
                    f.write(text.replace(found, replacement, 1))
            except OSError as e:
                return f"the edit by hand of {path}: {e}"
        return None


def check(stage, example):
    """The problem with one example, or None."""
    command = example.command
    if command.startswith("#"):
        edits = HAND_EDITS.get(command)
        if edits is None:
            return "a comment that stands for nothing this runner knows: " + command
        return stage.hand_edit(edits)
    result = stage.run(command)
    # head leaving early ends the writers before it by SIGPIPE, as a shell
    # user sees it too, and not always: that is no failure of the example.
    if result.returncode == 128 + 13 and re.search(r"\|\s*head\b[^|]*$", command):
        result.returncode = 0
    out, err = lines_of(result.stdout), lines_of(result.stderr)
    said = f"exit {result.returncode}\n  stdout: {result.stdout!r}\n  stderr: {result.stderr!r}"
    if example.shown is None:
        return None if result.returncode == 0 else said
    if not interleaves(tuple(example.shown), tuple(out), tuple(err)):
        return "the output differs from the doc's:\n  shown: " + repr(example.shown) + "\n  " + said
    if result.returncode != 0 and not err:
        return "failed without a message the doc shows: " + said
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--extract", required=True)
    parser.add_argument("--pack", required=True)
    parser.add_argument("--scratch", required=True)
    parser.add_argument("--only")
    # The Windows build's: the zip's readme, its commands run by Wine's cmd
    # with the programs on its PATH. The emulator's words come last.
    parser.add_argument("--windows-readme", action="store_true")
    parser.add_argument("--wine", nargs=argparse.REMAINDER, default=[])
    args = parser.parse_args()
    source = os.path.abspath(args.source)

    if args.windows_readme:
        return run_sources(args, source, [("README.txt", windows_readme_examples(
            os.path.join(source, "packaging", "windows", "README.txt"), "README.txt"))],
            {"README.txt"})

    sources = [("README.md", markdown_examples(os.path.join(source, "README.md"), "README.md"))]
    docs = os.path.join(source, "docs")
    for name in sorted(os.listdir(docs)):
        if name.endswith(".md"):
            sources.append((f"docs/{name}", markdown_examples(os.path.join(docs, name),
                                                              f"docs/{name}")))
    for name in ("tolvane-extract.1", "tolvane-pack.1", "tolvane-diff.1", "tolvane.1"):
        sources.append((name, man_examples(os.path.join(source, "packaging", name), name)))
    sources.append(("tolvane-extract --help", help_examples(args.extract, "tolvane-extract --help")))
    sources.append(("tolvane-pack --help", help_examples(args.pack, "tolvane-pack --help")))
    diff = os.path.join(os.path.dirname(os.path.abspath(args.pack)), "tolvane-diff")
    sources.append(("tolvane-diff --help", help_examples(diff, "tolvane-diff --help")))

    # The sources that must have examples that run: one that loses them all
    # to a change of layout would otherwise pass unseen.
    expected = {"README.md", "docs/cli-export.md", "tolvane-extract.1", "tolvane-pack.1",
                "tolvane-diff.1", "tolvane-extract --help", "tolvane-pack --help",
                "tolvane-diff --help"}
    return run_sources(args, source, sources, expected)


def run_sources(args, source, sources, expected):
    shell = []
    # The examples' python3 is the one running this, which CMake chose for
    # having the system's packages (pandas).
    interpreter = os.path.join(os.path.abspath(args.scratch), "bin")
    os.makedirs(interpreter, exist_ok=True)
    link = os.path.join(interpreter, "python3")
    if os.path.lexists(link):
        os.remove(link)
    os.symlink(sys.executable, link)
    env = dict(os.environ)
    tools = [os.path.dirname(os.path.abspath(args.extract)),
             os.path.dirname(os.path.abspath(args.pack)), interpreter]
    env["PATH"] = os.pathsep.join(tools + [env.get("PATH", "/usr/bin:/bin")])
    if args.windows_readme:
        # Wine sees the host's files as drive Z:.
        env["WINEPATH"] = ";".join("Z:" + t.replace("/", "\\") for t in tools[:2])
        shell = args.wine + ["cmd", "/c"]

    failures = 0
    for name, examples in sources:
        if args.only and name != args.only:
            continue
        stage = Stage(os.path.join(args.scratch, re.sub(r"[^A-Za-z0-9.]+", "_", name)), source,
                      env, shell)
        for command in PRELUDES.get(name, []):
            result = stage.run(command)
            if result.returncode != 0:
                print(f"FAIL {name}: the stage's set-up `{command}`: {result.stderr}")
                failures += 1
        ran = 0
        for example in examples:
            reason = not_run_reason(example.command)
            if reason is not None:
                print(f"not run  {example.place}: {example.command.splitlines()[0]} ({reason})")
                continue
            problem = check(stage, example)
            ran += 1
            if problem is None:
                print(f"ok       {example.place}: {example.command.splitlines()[0]}")
            else:
                print(f"FAIL     {example.place}: {example.command}\n  {problem}")
                failures += 1
        if name in expected and ran == 0:
            print(f"FAIL     {name}: no example found to run")
            failures += 1
    print(f"{failures} failed" if failures else "every example ran as shown")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
