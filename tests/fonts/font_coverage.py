#!/usr/bin/env python3
"""Every character of the program's own texts has a font on this machine.

The tray menu and the notifications draw the program's texts (status marks such as 🟢 and ⚠️
among them) with whatever fonts fontconfig offers; a character that no font covers shows as a box
with its code in hex. This reads every string literal in the program's sources and asks fontconfig
for the union of what the installed fonts cover. Characters that are never drawn on their own
(variation selectors, joiners, direction marks, control characters) are left out.

Usage: font_coverage.py <source-dir>; exit status 0 when every character is covered.
"""

import pathlib
import subprocess
import sys
import unicodedata


def string_literals(text):
    """The bodies of the C++ string and character literals in `text`, comments skipped. Raw
    strings are read as plain ones, which is enough for the characters they hold."""
    out, i, n = [], 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            i = text.find("\n", i)
            i = n if i < 0 else i
        elif text.startswith("/*", i):
            i = text.find("*/", i + 2)
            i = n if i < 0 else i + 2
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(text[i + 1:j])
            i = j + 1
        else:
            i += 1
    return out


def covered_ranges():
    """(first, last) code point ranges covered by at least one installed font."""
    listing = subprocess.run(["fc-list", "--format", "%{charset}\n"], capture_output=True,
                             text=True, check=True, timeout=60).stdout
    ranges = set()
    for word in listing.split():
        first, _, last = word.partition("-")
        ranges.add((int(first, 16), int(last or first, 16)))
    return sorted(ranges)


def is_covered(code, ranges):
    return any(first <= code <= last for first, last in ranges)


def never_drawn(ch):
    return unicodedata.category(ch) in ("Cc", "Cf", "Mn") or 0xFE00 <= ord(ch) <= 0xFE0F


def main(source_dir):
    texts = {}
    for path in sorted(pathlib.Path(source_dir).rglob("*")):
        if path.suffix in (".cpp", ".hpp", ".in"):
            for literal in string_literals(path.read_text(encoding="utf-8")):
                for ch in literal:
                    if ord(ch) > 0x7E and not never_drawn(ch):
                        texts.setdefault(ch, path.relative_to(source_dir))
    ranges = covered_ranges()
    missing = {ch: where for ch, where in texts.items() if not is_covered(ord(ch), ranges)}
    for ch, where in sorted(missing.items()):
        print(f"no font has {ch} (U+{ord(ch):04X}), used in {where}")
    print(f"{len(texts)} characters of the program's texts, {len(missing)} without a font")
    return 1 if missing or not texts else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
