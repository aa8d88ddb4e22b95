#!/usr/bin/env python3
"""Finds JSON text parsed without the depth bound.

Outside JSON text is read only through JsonVariant::parseText / parseTextOrThrow (common/json/
json_parse_text.h, with the App's QJsonDocument form in app/runtime/json_variant.cpp): they refuse a
text nested deeper than a small limit before anything is built from it, because copying, writing or
comparing a value recurses once per level and a hostile text of 100,000 levels overflows the stack.
A call of nlohmann's parse, accept, sax_parse or binary readers (under any alias of its JSON types)
or of QJsonDocument::fromJson anywhere else fails the check.

Usage: bounded_json_parse.py ROOT DIR... [--allow FILE]
           DIRs are scanned below ROOT and findings are named relative to it; FILE lists calls that
           must stay, one a line: PATH: REASON (a listed path that has no unbounded parse fails too,
           so the list only shrinks)
       bounded_json_parse.py --self-test
"""
import os
import re
import sys
import tempfile

# Comments and string literals taken out, lines kept: the same reading as the co_await check.
from coawait_temporaries import strip

# The helper's own implementation: the one place that hands text to the parsers.
HELPER_FILES = {'common/json/json_parse_text.h', 'app/runtime/json_variant.cpp'}

BASE_TYPES = {'json', 'ordered_json', 'basic_json'}
ALIAS = re.compile(r'\busing\s+(\w+)\s*=\s*(?:typename\s+)?(?:::)?(?:nlohmann::)?(?:json|ordered_json|basic_json)\b')
USING_NAME = re.compile(r'\busing\s+(?:::)?nlohmann::(json|ordered_json|basic_json)\s*;')
READERS = r'(?:parse|accept|sax_parse|from_cbor|from_msgpack|from_ubjson|from_bjdata|from_bson)'
QT_READER = re.compile(r'\bQJsonDocument\s*::\s*fromJson\s*\(')
LITERAL = re.compile(r'""\s*_json(?:_pointer)?\b')


def aliases(texts):
    names = set(BASE_TYPES)
    for text in texts:
        names.update(ALIAS.findall(text))
        names.update(USING_NAME.findall(text))
    return names


def findings(text, names):
    """Yields (line, call) for every unbounded parse in one stripped text."""
    reader = re.compile(r'\b(' + '|'.join(sorted(map(re.escape, names))) + r')\s*(?:<[^;{}()]*>)?\s*::\s*'
                        + READERS + r'\s*\(')
    for pattern in (reader, QT_READER, LITERAL):
        for m in pattern.finditer(text):
            yield text.count('\n', 0, m.start()) + 1, ' '.join(m.group(0).split())


def sources(root, dirs):
    for d in dirs:
        for folder, subdirs, files in os.walk(os.path.join(root, d)):
            subdirs.sort()
            for name in sorted(files):
                if name.endswith(('.cpp', '.h', '.hpp', '.cc')):
                    path = os.path.join(folder, name)
                    yield os.path.relpath(path, root).replace(os.sep, '/'), path


def read_allow(path):
    allowed = {}
    if not path:
        return allowed
    with open(path, encoding='utf-8') as f:
        for number, line in enumerate(f, 1):
            line = line.strip()
            if not line or line.startswith('#'):
                continue
            rel, _, reason = line.partition(':')
            if not reason.strip():
                raise ValueError(f'{path}:{number}: "{rel}" has no reason')
            allowed[rel.strip()] = reason.strip()
    return allowed


def check(root, dirs, allow_path=None):
    """Returns the problem lines (empty when the tree passes)."""
    texts = {}
    for rel, path in sources(root, dirs):
        with open(path, encoding='utf-8', errors='replace') as f:
            texts[rel] = strip(f.read())
    names = aliases(texts.values())
    try:
        allowed = read_allow(allow_path)
    except ValueError as e:
        return [str(e)]
    problems, seen = [], set()
    for rel, text in texts.items():
        if rel in HELPER_FILES:
            continue
        for line, call in findings(text, names):
            if rel in allowed:
                seen.add(rel)
                continue
            problems.append(f'{rel}:{line}: unbounded JSON parse: {call}')
    for rel in sorted(set(allowed) - seen):
        problems.append(f'{allow_path}: "{rel}" is listed but parses nothing unbounded; take its line out')
    return problems


def self_test():
    tree = {
        'common/json/json_parse_text.h': 'auto v = Json::parse(text.begin(), text.end());\n',
        'app/runtime/json_variant.cpp': 'auto d = QJsonDocument::fromJson(bytes, &error);\n',
        'app/a/types.h': 'using OfficeJson = nlohmann::ordered_json;\n',
        'app/a/plain.cpp': 'const auto j = nlohmann::json::parse(body);\n',
        'app/a/ordered.cpp': 'auto j = nlohmann::ordered_json::parse(text, nullptr, false);\n',
        'app/a/alias.cpp': '#include "types.h"\nauto j =\n  OfficeJson::parse(line);\n',
        'app/a/using.cpp': 'using nlohmann::json;\nbool ok = json::accept(text);\n',
        'app/a/binary.cpp': 'auto j = nlohmann::json::from_cbor(bytes);\n',
        'app/a/qt.cpp': 'QJsonDocument doc = QJsonDocument::fromJson(raw);\n',
        'app/a/basic.cpp': 'auto j = nlohmann::basic_json<>::parse(s);\n',
        'app/a/literal.cpp': 'auto j = R"({"a":1})"_json;\n',
        'app/a/bounded.cpp': ('auto j = JsonVariant::parseText(body);\n'
                              '// nlohmann::json::parse(body) in a comment does not count\n'
                              'log("json::parse(");\nauto c = CrashDsn::parse(dsn);\nauto r = rest::parse(body);\n'),
        'app/b/kept.cpp': 'auto j = nlohmann::json::parse(fixed);\n',
        'app/b/gone.cpp': 'auto j = JsonVariant::parseText(fixed);\n',
    }
    want = {'app/a/plain.cpp:1', 'app/a/ordered.cpp:1', 'app/a/alias.cpp:3', 'app/a/using.cpp:2',
            'app/a/binary.cpp:1', 'app/a/qt.cpp:1', 'app/a/basic.cpp:1', 'app/a/literal.cpp:1'}
    failed = []
    with tempfile.TemporaryDirectory() as tmp:
        for rel, text in tree.items():
            path = os.path.join(tmp, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, 'w', encoding='utf-8') as f:
                f.write(text)
        allow = os.path.join(tmp, 'allow.txt')
        with open(allow, 'w', encoding='utf-8') as f:
            f.write('# comment\napp/b/kept.cpp: a constant of our own\napp/b/gone.cpp: no longer needed\n')
        problems = check(tmp, ['app', 'common'], allow)
        got = {p.split(': ')[0] for p in problems if 'unbounded JSON parse' in p}
        if got != want:
            failed.append(f'findings {sorted(got)}, expected {sorted(want)}')
        if not any('"app/b/gone.cpp" is listed' in p for p in problems):
            failed.append('a stale allow-list line was not reported')
        if any('kept.cpp' in p for p in problems):
            failed.append('an allowed call was reported')
        with open(allow, 'w', encoding='utf-8') as f:
            f.write('app/b/kept.cpp\n')
        if not any('has no reason' in p for p in check(tmp, ['app'], allow)):
            failed.append('an allow-list line without a reason was accepted')
    for line in failed:
        print('self-test: ' + line)
    return 1 if failed else 0


def main(argv):
    if argv[1:] == ['--self-test']:
        return self_test()
    args = argv[1:]
    allow = None
    if '--allow' in args:
        i = args.index('--allow')
        allow = args[i + 1]
        del args[i:i + 2]
    if len(args) < 2:
        print(__doc__)
        return 2
    problems = check(args[0], args[1:], allow)
    for p in problems:
        print(p)
    if problems:
        print(f'{len(problems)} problem(s): parse outside JSON text through JsonVariant::parseText or '
              'parseTextOrThrow (runtime/json_variant.h, json/json_parse_text.h).')
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
