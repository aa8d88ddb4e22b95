#!/usr/bin/env python3
"""Finds names the App's QML reads that resolve to nothing at run time, silently.

Two kinds, both answered by the engine as undefined with no warning where they are read:
- a text of the message catalogue: `L10n.t.key` and `L10n.t["key"]` read a plain text (a message
  with parameters is not there), `L10n.m.get("key", …)` any text; a key the English catalogue
  lacks is a finding. A key made at run time (`L10n.t[a + b]`) is not checked.
- an enum key read through a C++ type, `Type.key`: QML looks up only keys that begin with a capital
  letter, so a Q_ENUM key of a QML_ELEMENT class that begins with a small letter and is read so
  is a finding.

Usage: qml_names.py CATALOGUE_JSON SOURCE_DIR...   (exit 1 and one line per finding)
       qml_names.py --self-test
"""
import json
import os
import re
import sys

QML_SUFFIXES = ('.qml', '.js', '.mjs')
PLAIN_READ = re.compile(r'\bL10n\.t(?:\.(\w+)|\[\s*"(\w+)"\s*\])')
MESSAGE_READ = re.compile(r'\bL10n\.m\.get\(\s*"(\w+)"')
# Not the `class` of an `enum class`, which would split the class that holds it.
CLASS = re.compile(r'(?<!enum\s)\b(?:class|struct)\s+(\w+)\b[^;{]*\{')
QML_TYPE = re.compile(r'\bQML_(?:ELEMENT|NAMED_ELEMENT\((\w+)\)|UNCREATABLE)')
ENUM = re.compile(r'\benum\s+(?:class\s+)?(\w+)\s*(?::\s*\w+\s*)?\{([^}]*)\}')
Q_ENUM = re.compile(r'\bQ_ENUM\((\w+)\)')


def catalogue_keys(catalogue_text):
    """(plain keys, every key) of the English catalogue."""
    entries = json.loads(catalogue_text)
    plain = {k for k, v in entries.items() if isinstance(v, str) or (isinstance(v, dict) and not v.get('params'))}
    return plain, set(entries)


def small_enum_keys(header_text):
    """{QML type name: enum keys beginning with a small letter} of the header's QML classes."""
    out = {}
    starts = [(m.start(), m.group(1)) for m in CLASS.finditer(header_text)] + [(len(header_text), None)]
    for (begin, name), (end, _) in zip(starts, starts[1:]):
        body = header_text[begin:end]
        qml = QML_TYPE.search(body)
        if not qml:
            continue
        exposed = set(Q_ENUM.findall(body))
        keys = set()
        for enum in ENUM.finditer(body):
            if enum.group(1) not in exposed:
                continue
            for item in re.sub(r'//[^\n]*|/\*.*?\*/', '', enum.group(2), flags=re.S).split(','):
                key = item.split('=')[0].strip()
                if key and key[0].islower():
                    keys.add(key)
        if keys:
            out[qml.group(1) or name] = keys
    return out


def findings_in(text, plain, every, enums):
    out = []
    for n, line in enumerate(text.split('\n'), 1):
        code = line.split('//')[0]
        for m in PLAIN_READ.finditer(code):
            key = m.group(1) or m.group(2)
            if key not in plain:
                out.append((n, f'L10n.t reads "{key}", which the catalogue has no plain text for'))
        for m in MESSAGE_READ.finditer(code):
            if m.group(1) not in every:
                out.append((n, f'L10n.m.get reads "{m.group(1)}", which the catalogue has no text for'))
        for type_name, keys in enums.items():
            for m in re.finditer(r'\b' + type_name + r'\.(\w+)', code):
                if m.group(1) in keys:
                    out.append((n, f'{type_name}.{m.group(1)} is undefined in QML: an enum key read '
                                   f'through a type begins with a capital letter'))
    return out


def sources(roots, suffixes):
    for root in roots:
        for folder, _, names in os.walk(root):
            for name in sorted(names):
                if name.endswith(suffixes):
                    path = os.path.join(folder, name)
                    with open(path, encoding='utf-8', errors='replace') as f:
                        yield path, f.read()


def scan(roots, plain, every):
    enums = {}
    for _, text in sources(roots, ('.h',)):
        enums.update(small_enum_keys(text))
    found = []
    for path, text in sources(roots, QML_SUFFIXES):
        found += [(path, n, what) for n, what in findings_in(text, plain, every, enums)]
    return sorted(found)


def self_test():
    failures = []

    def check(name, got, want):
        if got != want:
            failures.append(f'{name}: got {got!r}, want {want!r}')

    plain, every = catalogue_keys('{"delete": "Delete", "cancel": {"text": "Cancel"}, '
                                  '"sessions": {"text": "{n} sessions", "params": ["n:int"]}}')
    check('plain texts, with or without an object', plain, {'delete', 'cancel'})
    check('every text', every, {'delete', 'cancel', 'sessions'})
    header = ('class Panel : public QObject {\n    Q_OBJECT\n    QML_ELEMENT\npublic:\n'
              '    enum Pending { none = 0, connectAction = 1, Busy = 2 };\n    Q_ENUM(Pending)\n'
              '    enum Hidden { quiet };\n'
              '    enum class Stage { early };\n    Q_ENUM(Stage)\n'
              '    enum Late { after };\n    Q_ENUM(Late)\n};\n'
              'class Plain : public QObject {\n    Q_OBJECT\npublic:\n    enum Mode { off };\n    Q_ENUM(Mode)\n};\n'
              'struct Foreign {\n    QML_NAMED_ELEMENT(Shown)\n    enum Kind { idle };\n    Q_ENUM(Kind)\n};\n')
    enums = small_enum_keys(header)
    check('small keys of exposed enums of QML types, under their QML names', enums,
          {'Panel': {'none', 'connectAction', 'early', 'after'}, 'Shown': {'idle'}})
    qml = ('text: L10n.t.delete_\n'
           'text: L10n.t["delete"] + L10n.t.cancel\n'
           'text: L10n.t.sessions\n'
           'text: L10n.m.get("sessions", [2]) + L10n.m.get("gone")\n'
           'enabled: state !== Panel.none && state !== Panel.Busy\n'
           'text: L10n.t[prefix + "Desc"]  // made at run time\n'
           '// L10n.t.commentedOut\n')
    check('missing texts and small enum keys, by line', findings_in(qml, plain, every, enums),
          [(1, 'L10n.t reads "delete_", which the catalogue has no plain text for'),
           (3, 'L10n.t reads "sessions", which the catalogue has no plain text for'),
           (4, 'L10n.m.get reads "gone", which the catalogue has no text for'),
           (5, 'Panel.none is undefined in QML: an enum key read through a type begins with a capital letter')])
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
        plain, every = catalogue_keys(f.read())
    found = scan(argv[2:], plain, every)
    for path, line, what in found:
        print(f'{path}:{line}: {what}', file=sys.stderr)
    return 1 if found else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
