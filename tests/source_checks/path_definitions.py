#!/usr/bin/env python3
"""Checks that compile definitions naming the checkout or the build folder reach only their readers.

  path_definitions.py COMPILE_COMMANDS ROOT...   exit 1 naming every compile of COMPILE_COMMANDS
                                                 (compile_commands.json) that gets a definition
                                                 whose value lies under a ROOT while neither the
                                                 source nor a header it includes with quotes
                                                 names that definition
  path_definitions.py --self-test                the reader on fixtures

Such a definition differs in every clone, so the compiler cache cannot reuse the object of a file
that sees it in another folder. Given to a whole target (target_compile_definitions), it keeps every
object of the target, its moc file too, from the cache; rozi_path_definitions gives it to the files
that read it.
"""
import json
import os
import re
import shlex
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)


def definitions(command):
    """NAME -> value of every -DNAME=value of a compile command."""
    out = {}
    for arg in shlex.split(command):
        if arg.startswith('-D') and '=' in arg:
            name, value = arg[2:].split('=', 1)
            out[name] = value.strip('"')
    return out


def read(path):
    try:
        with open(path, encoding='utf-8', errors='replace') as f:
            return f.read()
    except OSError:
        return ''


def readers_text(source):
    """The source and the headers it includes with quotes from its own folder."""
    text = read(source)
    folder = os.path.dirname(source)
    for name in INCLUDE.findall(text):
        text += read(os.path.join(folder, name))
    return text


def check(entries, roots):
    roots = [r.rstrip('/') + '/' for r in roots]
    found = []
    for entry in entries:
        command = entry.get('command') or ' '.join(shlex.quote(a) for a in entry.get('arguments', []))
        paths = {n: v for n, v in definitions(command).items() if any(v.startswith(r) for r in roots)}
        if not paths:
            continue
        source = os.path.join(entry.get('directory', ''), entry['file'])
        text = readers_text(source)
        unread = sorted(n for n in paths if not re.search(r'\b' + re.escape(n) + r'\b', text))
        if unread:
            found.append((entry['file'], unread))
    return found


def self_test():
    import tempfile
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, 'src')
        os.makedirs(src)
        files = {
            'reader.cpp': '#include "helper.h"\nconst char *p = TOOL_PATH;\n',
            'through_header.cpp': '#include "helper.h"\n',
            'helper.h': '#pragma once\ninline const char *model() { return MODEL_DIR; }\n',
            'other.cpp': 'int x;\n',
        }
        for name, text in files.items():
            with open(os.path.join(src, name), 'w') as f:
                f.write(text)
        define = f'-DTOOL_PATH=\\"{tmp}/build/tool\\" -DMODEL_DIR=\\"{tmp}/build/models\\" -DVERSION=\\"1.0\\"'
        outside = '-DCORPUS=\\"/home/u/.cache/corpus\\"'
        entries = [
            {'directory': tmp, 'file': 'src/reader.cpp', 'command': f'c++ {define} -c src/reader.cpp'},
            {'directory': tmp, 'file': 'src/through_header.cpp', 'command': f'c++ -DMODEL_DIR=\\"{tmp}/m\\" -c x'},
            {'directory': tmp, 'file': 'src/other.cpp', 'command': f'c++ {define} {outside} -c src/other.cpp'},
            {'directory': tmp, 'file': 'src/other.cpp', 'command': f'c++ {outside} -DVERSION=\\"1\\" -c x'},
        ]
        got = check(entries, [tmp])
        want = [('src/other.cpp', ['MODEL_DIR', 'TOOL_PATH'])]
        if got != want:
            failures.append(f'got {got!r}, want {want!r}')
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
        entries = json.load(f)
    found = check(entries, argv[2:])
    for source, names in found:
        print(f'{source}: {", ".join(names)} name the checkout or the build folder but the file does not read '
              f'them; give them only to their readers (rozi_path_definitions)', file=sys.stderr)
    return 1 if found else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
