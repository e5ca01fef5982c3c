#!/usr/bin/env python3
"""Makes the one-file page: the template with its style, the zip writer, the
SHA-256, the WebAssembly module's loader (the module inside it) and the
page's script put in place of their marks."""

import argparse
import json
import re
import sys
from pathlib import Path


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def inline_script(text):
    # A script's text ends at the first "</script", whatever the JavaScript
    # around it means; "<\/" is the same string to JavaScript.
    return text.replace("</script", "<\\/script")


def common_js(package, entry, name):
    """The CommonJS files of `package` that `entry` requires, each wrapped
    as a function and required from one another by name, the entry's
    exports given to the page as the global `name`. The package's own
    names ("@noble/hashes/crypto") are its files."""
    root = Path(package)
    own = json.loads(read(root / "package.json"))["name"] + "/"
    modules, waiting = {}, [entry]
    while waiting:
        file = waiting.pop()
        if file in modules:
            continue
        text = read(root / file)
        for wanted in re.findall(r'require\("([^"]+)"\)', text):
            if wanted.startswith("./"):
                waiting.append(wanted[2:])
            elif wanted.startswith(own):
                waiting.append(wanted[len(own):] + ".js")
            else:
                raise ValueError(f"{file} requires {wanted}, which is not in {package}")
        modules[file] = text

    def key(wanted):
        if wanted.startswith("./"):
            return wanted[2:]
        return wanted[len(own):] + ".js"

    parts = [f"var {name} = (() => {{", "  const files = {"]
    for file, text in modules.items():
        body = re.sub(r'require\("([^"]+)"\)', lambda m: f"require({json.dumps(key(m.group(1)))})", text)
        body = body.replace("//# sourceMappingURL=", "// ")
        parts.append(f"  {json.dumps(file)}: function (module, exports, require) {{\n{body}\n  }},")
    parts += [
        "  };",
        "  const made = {};",
        "  function require(file) {",
        "    if (!made[file]) {",
        "      made[file] = { exports: {} };",
        "      files[file](made[file], made[file].exports, require);",
        "    }",
        "    return made[file].exports;",
        "  }",
        f"  return require({json.dumps(entry)});",
        "})();",
    ]
    return "\n".join(parts)


def notice(start):
    """The licence of the npm package that holds `start`, as a comment to
    put before its code: the licences ask that copies carry it."""
    root = Path(start).resolve()
    while not (root / "package.json").is_file():
        if root.parent == root:
            raise ValueError(f"no package.json above {start}")
        root = root.parent
    package = json.loads(read(root / "package.json"))
    text = read(root / "LICENSE").replace("*/", "* /")
    return f"/*! {package['name']} {package['version']}\n{text}*/\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    for name in ("template", "style", "script", "module", "zip", "hash", "version", "output"):
        parser.add_argument("--" + name, required=True)
    args = parser.parse_args()
    try:
        # noble's SHA-2 family, of which the module's digest calls sha256.
        hashes = notice(args.hash) + common_js(args.hash, "sha2.js", "nobleHashes")
        zip_writer = notice(args.zip) + read(args.zip)
    except (OSError, ValueError) as e:
        print(f"make_page.py: {e}", file=sys.stderr)
        return 1

    page = read(args.template)
    parts = {
        "{{STYLE}}": read(args.style),
        "{{ZIP}}": inline_script(zip_writer),
        "{{HASH}}": inline_script(hashes),
        "{{MODULE}}": inline_script(read(args.module)),
        "{{SCRIPT}}": inline_script(read(args.script)),
        "{{VERSION}}": args.version,
    }
    for mark, text in parts.items():
        if page.count(mark) != 1:
            print(f"make_page.py: {args.template} has {page.count(mark)} of {mark}", file=sys.stderr)
            return 1
        page = page.replace(mark, text)
    with open(args.output, "w", encoding="utf-8") as f:
        f.write(page)
    return 0


if __name__ == "__main__":
    sys.exit(main())
