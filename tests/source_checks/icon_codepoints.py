#!/usr/bin/env python3
"""Finds icon code points in the App's sources that the icon font's list does not name.

The App draws its icons as private-use characters of the Lucide font. `./rozi setup` checks every
code point of ICON_CODEPOINTS (scripts/setup/20-fonts.sh) against the font's own table, so a listed
code point is the icon its name says. A code point used in a source but not listed may be an empty
square or an unrelated icon (a code point taken from another icon font, say): this check fails on
each such use, with its file and line.

Usage: icon_codepoints.py FONTS_SCRIPT SOURCE_DIR...   (exit 1 and one line per finding)
       icon_codepoints.py --self-test
"""
import os
import re
import sys

SOURCE_SUFFIXES = ('.qml', '.js', '.mjs', '.cpp', '.h')
# "\uE118" in QML, JavaScript and C++ string literals, and u'\uE118' character literals.
ESCAPE = re.compile(r'\\u([eEfF][0-9A-Fa-f]{3})')
LISTED = re.compile(r'"([0-9a-fA-F]{4}) [a-z0-9-]+"')


def private_use(code):
    return 0xE000 <= code <= 0xF8FF


def listed_code_points(fonts_script_text):
    start = fonts_script_text.find('ICON_CODEPOINTS=(')
    if start < 0:
        return None
    end = fonts_script_text.find(')', start)
    return {int(c, 16) for c in LISTED.findall(fonts_script_text[start:end])}


def findings_in(text, listed):
    out = []
    for n, line in enumerate(text.split('\n'), 1):
        codes = [int(m.group(1), 16) for m in ESCAPE.finditer(line)]
        codes += [ord(ch) for ch in line if private_use(ord(ch))]
        out += [(n, code) for code in codes if private_use(code) and code not in listed]
    return out


def scan(roots, listed):
    found = []
    for root in roots:
        for folder, _, names in os.walk(root):
            for name in sorted(names):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.join(folder, name)
                with open(path, encoding='utf-8', errors='replace') as f:
                    text = f.read()
                found += [(path, n, code) for n, code in findings_in(text, listed)]
    return sorted(found)


def self_test():
    failures = []

    def check(name, got, want):
        if got != want:
            failures.append(f'{name}: got {got!r}, want {want!r}')

    script = 'X=1\nICON_CODEPOINTS=("e118 mic" "e119 mic-off"\n  "e06c check")\nOTHER=("e029 mic")\n'
    listed = listed_code_points(script)
    check('the list is read, and only the list', listed, {0xE118, 0xE119, 0xE06C})
    check('no list at all', listed_code_points('X=1\n'), None)
    qml = ('text: muted ? "\\uE119" : "\\uE118"\n'
           'text: "\\uE029"  // another font\'s microphone\n'
           'text: "\\u00E9 caf\\u00e9"\n'
           'const QChar icon = u\'\\uF8FF\';\n'
           'raw: "\ue02b"\n')
    check('unlisted private-use escapes and raw characters, by line', findings_in(qml, listed),
          [(2, 0xE029), (4, 0xF8FF), (5, 0xE02B)])
    check('a listed code point and an ordinary escape pass', findings_in('"\\uE9FF" + "\\u0041"', {0xE9FF}), [])
    for f in failures:
        print(f, file=sys.stderr)
    return 1 if failures else 0


def main(argv):
    if argv[1:] == ['--self-test']:
        return self_test()
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    with open(argv[1], encoding='utf-8') as f:
        listed = listed_code_points(f.read())
    if listed is None:
        print(f'{argv[1]}: no ICON_CODEPOINTS list', file=sys.stderr)
        return 2
    found = scan(argv[2:], listed)
    for path, line, code in found:
        print(f'{path}:{line}: U+{code:04X} is not in ICON_CODEPOINTS of {argv[1]}; list it with its '
              f'Lucide name (./rozi setup then checks it is that icon), or use the listed code point '
              f'of the icon meant', file=sys.stderr)
    return 1 if found else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
