#!/usr/bin/env python3
"""Checks that every QML text item of the App states how its text is drawn.

A Text, Label, TextEdit or TextArea left at its default format (AutoText) draws text that looks
like markup as rich text, and rich text fetches every <img src> it holds. Text that someone else
wrote (a title, a name, an invite, a paste, a model's answer) must stay text, so the rules are,
over every .qml file under the App's folder:
  * every Text, Label, TextEdit and TextArea object (an inline component of one too) binds its
    textFormat; TextField and TextInput have no such property and are always plain;
  * no IconLabel (of QtQuick.Controls.impl): it draws its text as AutoText and has no textFormat,
    so a control's label is a Text that states its format;
  * a rich format (RichText, MarkdownText, StyledText, AutoText of Text, TextEdit or Qt) written
    anywhere, or a textFormat bound to something other than a plain-text constant, appears only
    where the allow-list says why.
The allow-list has one entry a line, "FILE | WHERE | REASON", FILE relative to the App's folder and
WHERE one of "id NAME" (the nearest enclosing object with that id), "objectName NAME" (likewise)
or "line TEXT" (a line holding TEXT). An entry that no longer matches anything fails too, so the
list only holds what is there.

Usage: qml_text_format.py APP_DIR ALLOW_LIST   (exit 1 and one line per finding)
       qml_text_format.py --self-test
"""
import os
import re
import sys

TEXT_TYPES = {'Text', 'Label', 'TextEdit', 'TextArea'}
# Draws its text as AutoText and cannot be told otherwise.
UNSTATABLE_TYPES = {'IconLabel'}
# An object declaration: a (possibly qualified) type name starting with a capital, then "{".
OBJECT = re.compile(r'(?<![\w.])((?:[A-Za-z_]\w*\.)*([A-Z]\w*))\s*\{')
RICH = re.compile(r'\b(?:Text|TextEdit|Qt)\s*\.\s*(RichText|MarkdownText|StyledText|AutoText)\b')
PLAIN_VALUE = re.compile(r'^(?:Text|TextEdit|Qt)\s*\.\s*PlainText$')
FORMAT = re.compile(r'(?<![\w.])textFormat\s*:\s*')
IDENT_KEY = re.compile(r'(?<![\w.])(id|objectName)\s*:\s*')
IDENT_VALUE = re.compile(r'"?([\w-]+)')


def blank_comments_and_strings(source):
    """The source with comments and string contents blanked out, lengths and newlines kept."""
    out = []
    i, n = 0, len(source)
    while i < n:
        c = source[i]
        if source.startswith('//', i):
            j = source.find('\n', i)
            j = n if j < 0 else j
            out.append(' ' * (j - i))
            i = j
        elif source.startswith('/*', i):
            j = source.find('*/', i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r'[^\n]', ' ', source[i:j]))
            i = j
        elif c in '"\'`':
            j = i + 1
            while j < n and source[j] != c:
                j += 2 if source[j] == '\\' else 1
            j = min(j + 1, n)
            out.append(c + re.sub(r'[^\n]', ' ', source[i + 1:j - 1]) + (c if j - i > 1 else ''))
            i = j
        else:
            out.append(c)
            i += 1
    return ''.join(out)


def matching_braces(code):
    """Maps the offset of each "{" to that of its "}" (or the end)."""
    pairs, stack = {}, []
    for i, c in enumerate(code):
        if c == '{':
            stack.append(i)
        elif c == '}' and stack:
            pairs[stack.pop()] = i
    for i in stack:
        pairs[i] = len(code)
    return pairs


def top_level(code, start, end, pairs):
    """The text of code[start:end] with every nested block blanked out."""
    out, i = [], start
    while i < end:
        if code[i] == '{':
            close = min(pairs.get(i, end), end)
            out.append(re.sub(r'[^\n]', ' ', code[i:close + 1]))
            i = close + 1
        else:
            out.append(code[i])
            i += 1
    return ''.join(out)[:end - start]


def analyse(source):
    """Findings of one QML file: (line, kind, message, enclosing ids) tuples."""
    code = blank_comments_and_strings(source)
    pairs = matching_braces(code)
    line_of = lambda offset: code.count('\n', 0, offset) + 1
    objects = []  # (open, close, type, names)
    for m in OBJECT.finditer(code):
        open_ = m.end() - 1
        close = pairs.get(open_, len(code))
        body = top_level(code, open_ + 1, close, pairs)
        names = set()
        for p in IDENT_KEY.finditer(body):
            # objectName is a string: its value is read from the source, which keeps the contents.
            value = IDENT_VALUE.match(source, open_ + 1 + p.end())
            if value:
                names.add(f'{p.group(1)} {value.group(1)}')
        objects.append((open_, close, m.group(2), names, body, m.start()))

    def enclosing(offset):
        names = set()
        for open_, close, _, obj_names, _, _ in objects:
            if open_ < offset <= close:
                names |= obj_names
        return names

    findings = []
    for open_, close, type_name, names, body, start in objects:
        if type_name in UNSTATABLE_TYPES:
            findings.append((line_of(start), 'unstated',
                             f'{type_name} draws its text as AutoText and has no textFormat (use a Text '
                             f'with Text.PlainText)', enclosing(start + 1)))
            continue
        if type_name not in TEXT_TYPES:
            continue
        fmt = FORMAT.search(body)
        if not fmt:
            findings.append((line_of(start), 'unstated',
                             f'{type_name} states no textFormat (give it Text.PlainText, or '
                             f'TextEdit.PlainText, unless the App composes its markup)', enclosing(start + 1)))
            continue
        value = re.split(r'[;\n]', body[fmt.end():], maxsplit=1)[0].strip()
        at = open_ + 1 + fmt.start()
        if not PLAIN_VALUE.match(value) and not RICH.search(value):
            findings.append((line_of(at), 'rich', f'textFormat is bound to "{value}", not a plain-text constant',
                             enclosing(at)))
    for m in RICH.finditer(code):
        findings.append((line_of(m.start()), 'rich', f'{m.group(1)} draws the text as markup', enclosing(m.start())))
    return sorted(set((l, k, msg, frozenset(n)) for l, k, msg, n in findings))


def read_allow_list(text):
    """Entries (file, kind, value, reason, line number) of an allow-list, and its errors."""
    entries, errors = [], []
    for n, raw in enumerate(text.split('\n'), 1):
        line = raw.strip()
        if not line or line.startswith('#'):
            continue
        parts = [p.strip() for p in line.split('|')]
        where = parts[1].split(None, 1) if len(parts) == 3 else []
        if len(parts) != 3 or len(where) != 2 or where[0] not in ('id', 'objectName', 'line') or not parts[2]:
            errors.append(f'line {n}: not "FILE | id NAME, objectName NAME or line TEXT | REASON"')
            continue
        entries.append((parts[0], where[0], where[1], parts[2], n))
    return entries, errors


def allowed(entry, finding, source_lines):
    _, kind, value, _, _ = entry
    line, _, _, names = finding
    if kind == 'line':
        return value in source_lines[line - 1]
    return f'{kind} {value}' in names


def check(files, allow_text):
    """files: {relative path: source}. Returns the problems, as lines to print."""
    entries, problems = read_allow_list(allow_text)
    used = set()
    for rel in sorted(files):
        source = files[rel]
        lines = source.split('\n')
        for finding in analyse(source):
            line, kind, message, _ = finding
            hits = [e for e in entries if e[0] == rel and allowed(e, finding, lines)]
            if kind == 'rich' and hits:
                used.update(e[4] for e in hits)
                continue
            problems.append(f'{rel}:{line}: {message}' + ('' if kind == 'unstated' else
                            '; outside text stays plain: list it in the allow-list with its reason only '
                            'where the App composes the markup or the safe Markdown helper made it'))
    for rel, kind, value, _, n in entries:
        if n not in used:
            problems.append(f'allow-list line {n}: "{rel} | {kind} {value}" allows nothing any more')
    return problems


def scan(app_dir):
    files = {}
    for folder, _, names in os.walk(app_dir):
        for name in names:
            if name.endswith('.qml'):
                path = os.path.join(folder, name)
                with open(path, encoding='utf-8', errors='replace') as f:
                    files[os.path.relpath(path, app_dir).replace(os.sep, '/')] = f.read()
    return files


def self_test():
    failures = []

    def expect(name, got, want):
        if got != want:
            failures.append(f'{name}: got {got!r}, want {want!r}')

    def lines_of(source, allow=''):
        return [p.split(': ', 1)[0] for p in check({'a/B.qml': source}, allow)]

    qml = '\n'.join([
        'Item {',                                               # 1
        '    Text { text: model.title }',                       # 2 unstated
        '    Text { text: "{"; textFormat: Text.PlainText }',   # 3 a brace in a string
        '    Label {',                                          # 4 unstated: only its child states one
        '        Text { textFormat: Text.PlainText }',          # 5
        '    }',                                                # 6
        '    // Text { text: "in a comment" }',                 # 7
        '    TextField { text: "plain by nature" }',            # 8
        '    T.TextArea {',                                     # 9 qualified
        '        id: notes',                                    # 10
        '        textFormat: TextEdit.RichText',                # 11
        '    }',                                                # 12
        '    component Heading: Text { color: "red" }',         # 13 inline component
        '    Heading { text: "x" }',                            # 14 its use inherits
        '    TextEdit { textFormat: root.fmt }',                # 15 opaque
        '    property int fmt: Qt.AutoText',                    # 16
        '    Component.onCompleted: { if (x) { y() } }',       # 17
        '    QQC.Label { objectName: "kept"; textFormat: rich ? Text.StyledText : Text.PlainText }',  # 18
        '    contentItem: IconLabel { text: control.text }',    # 19 cannot be plain
        '}',
    ])
    expect('each unstated item and rich format, by line', lines_of(qml),
           ['a/B.qml:2', 'a/B.qml:4', 'a/B.qml:11', 'a/B.qml:13', 'a/B.qml:15', 'a/B.qml:16', 'a/B.qml:18',
            'a/B.qml:19'])
    allow = ('# header\n'
             'a/B.qml | id notes | composed by the App\n'
             'a/B.qml | line root.fmt | the helper\'s output\n'
             'a/B.qml | line Qt.AutoText | a test\n'
             'a/B.qml | objectName kept | catalogue text\n')
    expect('the allow-list takes rich formats by id, objectName and line, never an unstated item',
           lines_of(qml, allow), ['a/B.qml:2', 'a/B.qml:4', 'a/B.qml:13', 'a/B.qml:19'])
    expect('a stale or malformed entry fails',
           check({'a/B.qml': 'Text { textFormat: Text.PlainText }'},
                 'a/B.qml | id gone | old\na/B.qml | name x | bad\n'),
           ['line 2: not "FILE | id NAME, objectName NAME or line TEXT | REASON"',
            'allow-list line 1: "a/B.qml | id gone" allows nothing any more'])
    expect('an entry of another file allows nothing there',
           lines_of('Text { textFormat: Text.RichText; id: t }', 'a/C.qml | id t | other\n'),
           ['a/B.qml:1', 'allow-list line 1'])
    expect('plain constants in both spellings pass',
           lines_of('Item {\n Text { textFormat: Text.PlainText }\n TextEdit {\n  textFormat: TextEdit.PlainText;\n }\n}'), [])
    for f in failures:
        print(f, file=sys.stderr)
    return 1 if failures else 0


def main(argv):
    if argv[1:] == ['--self-test']:
        return self_test()
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    with open(argv[2], encoding='utf-8') as f:
        allow_text = f.read()
    problems = check(scan(argv[1]), allow_text)
    for p in problems:
        print(p, file=sys.stderr)
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
