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


def include_dirs(command, directory):
    """The -I folders of a compile command, absolute."""
    args = shlex.split(command)
    out = []
    for i, arg in enumerate(args):
        if arg == '-I' and i + 1 < len(args):
            out.append(args[i + 1])
        elif arg.startswith('-I') and len(arg) > 2:
            out.append(arg[2:])
    return [d if os.path.isabs(d) else os.path.join(directory, d) for d in out]


def readers_text(source, search=()):
    """The source and the headers it includes with quotes, found as the compiler finds them: in
    the source's own folder, then in the -I folders."""
    text = read(source)
    folders = [os.path.dirname(source)] + list(search)
    for name in INCLUDE.findall(text):
        for folder in folders:
            path = os.path.join(folder, name)
            if os.path.isfile(path):
                text += read(path)
                break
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
        text = readers_text(source, include_dirs(command, entry.get('directory', '')))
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
            'through_include_dir.cpp': '#include "shared.h"\n',
        }
        os.makedirs(os.path.join(tmp, 'common'))
        with open(os.path.join(tmp, 'common', 'shared.h'), 'w') as f:
            f.write('#pragma once\ninline const char *tool() { return TOOL_PATH; }\n')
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
            {'directory': tmp, 'file': 'src/through_include_dir.cpp',
             'command': f'c++ -I common -DTOOL_PATH=\\"{tmp}/build/tool\\" -c x'},
            {'directory': tmp, 'file': 'src/through_include_dir.cpp',
             'command': f'c++ -DTOOL_PATH=\\"{tmp}/build/tool\\" -c x'},
        ]
        got = check(entries, [tmp])
        want = [('src/other.cpp', ['MODEL_DIR', 'TOOL_PATH']), ('src/through_include_dir.cpp', ['TOOL_PATH'])]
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
