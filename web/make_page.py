#!/usr/bin/env python3
"""Makes the one-file page: the template with its style, the zip writer, the
WebAssembly module's loader (the module inside it) and the page's script put
in place of their marks."""

import argparse
import sys


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def inline_script(text):
    # A script's text ends at the first "</script", whatever the JavaScript
    # around it means; "<\/" is the same string to JavaScript.
    return text.replace("</script", "<\\/script")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    for name in ("template", "style", "script", "module", "zip", "version", "output"):
        parser.add_argument("--" + name, required=True)
    args = parser.parse_args()

    page = read(args.template)
    parts = {
        "{{STYLE}}": read(args.style),
        "{{ZIP}}": inline_script(read(args.zip)),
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
