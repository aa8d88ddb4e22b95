#!/usr/bin/env python3
"""Finds collaborator setters that the shipped program never calls.

A class of the App's features, core or ui that takes a collaborator through a setter
(`void setX(std::function<...>)`, or a parameter whose type is a `using` alias of a std::function)
and checks the member for emptiness before use quietly does nothing when nobody calls the setter:
its tests, which call it, pass while the shipped program goes without. This check fails on every
such setter that no code of the program (app/, host/, platform/) calls outside the class's own
header and source file.

A setter whose name ends in "ForTesting" is a test seam and not checked. LIST names the setters left
uncalled on purpose, one a line: `path/to/header.h setX: reason` (the class falls back to its own
default, or a platform gate keeps the branch from running). A listed setter that is now called or
no longer exists fails the check too, so the list only shrinks.

Usage: unset_setters.py ROOT LIST   (ROOT holds app/, host/, platform/; LIST is docs/unset-setters.txt)
       unset_setters.py --self-test
"""
import os
import re
import sys
import tempfile

from coawait_temporaries import strip

DECLARING_DIRS = ('app/features', 'app/core', 'app/ui')
SCAN_DIRS = ('app', 'host', 'platform')
EXTENSIONS = ('.cpp', '.h', '.hpp', '.cc', '.mm')
ALIAS = re.compile(r'\busing\s+(\w+)\s*=\s*std::function\b')
SETTER = re.compile(r'\bvoid\s+(set\w+)\s*\(\s*(?:const\s+)?((?:\w+::)*\w+)\s*(<)?')


def read_tree(root):
    files = {}
    for top in SCAN_DIRS:
        for folder, _, names in os.walk(os.path.join(root, top)):
            for name in names:
                if name.endswith(EXTENSIONS):
                    path = os.path.join(folder, name)
                    with open(path, encoding='utf-8', errors='replace') as f:
                        files[os.path.relpath(path, root).replace(os.sep, '/')] = strip(f.read())
    return files


def setters(files):
    """(header, setter name) of every collaborator setter a declaring header holds."""
    aliases = set()
    for text in files.values():
        aliases.update(ALIAS.findall(text))
    found = set()
    for rel, text in files.items():
        if not rel.endswith('.h') or not rel.startswith(DECLARING_DIRS):
            continue
        for m in SETTER.finditer(text):
            name, type_name, angle = m.group(1), m.group(2), m.group(3)
            function = type_name == 'std::function' and angle
            if not (function or type_name.split('::')[-1] in aliases) or name.endswith('ForTesting'):
                continue
            found.add((rel, name))
    return found


DECLARED = re.compile(r'\bvoid\s+(?:\w+::)*$')


def is_called(files, header, name):
    """Whether code outside the class's own files calls `name`: a declaration or a definition of a
    setter of the same name in another class (`void setX(`, `void Other::setX(`) is no call."""
    own = {header, header[:-2] + '.cpp'}
    call = re.compile(r'(?<![\w~])' + re.escape(name) + r'\s*\(')
    for rel, text in files.items():
        if rel in own:
            continue
        for m in call.finditer(text):
            if not DECLARED.search(text[max(0, m.start() - 120):m.start()]):
                return True
    return False


def read_list(path):
    entries, errors = {}, []
    with open(path, encoding='utf-8') as f:
        for n, raw in enumerate(f, 1):
            line = raw.strip()
            if not line or line.startswith('#'):
                continue
            m = re.match(r'^(\S+\.h)\s+(set\w+):\s*(\S.*)$', line)
            if not m:
                errors.append(f'{path}:{n}: not "path/to/header.h setX: reason"')
                continue
            entries[(m.group(1), m.group(2))] = n
    return entries, errors


def check(root, list_path):
    files = read_tree(root)
    entries, problems = read_list(list_path)
    for header, name in sorted(setters(files)):
        called = is_called(files, header, name)
        if not called and (header, name) not in entries:
            problems.append(f'{header} {name}: no code of the program calls it (pass the collaborator to the '
                            f'constructor or a typed port, call the setter where the App is composed, or list it '
                            f'with the reason it may stay uncalled)')
        elif called and (header, name) in entries:
            problems.append(f'{list_path}:{entries[(header, name)]}: {header} {name} is called now; remove the line')
    known = setters(files)
    for (header, name), n in sorted(entries.items(), key=lambda e: e[1]):
        if (header, name) not in known:
            problems.append(f'{list_path}:{n}: {header} {name} is no collaborator setter any more; remove the line')
    return problems


def self_test():
    tree = {
        'app/features/a/a.h': 'using Probe = std::function<bool()>;\n'
                              'class A { public:\n'
                              '  void setProbe(Probe p) { p_ = p; }\n'
                              '  void setHook(std::function<void()> h);\n'
                              '  void setName(const QString &n);\n'
                              '  void setClockForTesting(std::function<int()> c);\n'
                              '  void setOpener(const std::function<bool(QUrl)> &o);\n'
                              '  void setGone(std::function<void()> g);\n};\n',
        'app/features/a/a.cpp': 'void A::setHook(std::function<void()> h) { hook_ = h; }\nvoid f(A &a) { a.setGone({}); }\n',
        'app/features/a/other.cpp': '// a.setOpener(x) in a comment does not count\n',
        'app/shell/wiring.cpp': 'void wire(A &a) { a.setProbe([] { return true; }); }\n',
        'app/core/b.h': 'class B { void setLater(std::function<void()> l); };\n',
        'host/main.cpp': 'void run(B *b) { b->setLater([] {}); }\n',
        # Two classes declare and define a setter of one name; neither is called.
        'app/features/c/c.h': 'class C { public:\n  void setWriter(std::function<void(QString)> w);\n};\n',
        'app/features/d/d.h': 'class D { public:\n  void setWriter(std::function<void(QString)> w) { w_ = w; }\n};\n',
        'app/features/d/d_more.cpp': 'void D::setWriter(std::function<void(QString)> w) { w_ = w; }\n',
    }
    listing = 'app/features/a/a.h setOpener: falls back to the system opener\napp/features/a/a.h setGone: its own default\n' \
              'app/features/a/a.h setProbe: called now\napp/features/a/a.h setVanished: gone\nnot a line\n'
    with tempfile.TemporaryDirectory() as root:
        for rel, text in tree.items():
            os.makedirs(os.path.dirname(os.path.join(root, rel)), exist_ok=True)
            with open(os.path.join(root, rel), 'w', encoding='utf-8') as f:
                f.write(text)
        list_path = os.path.join(root, 'list.txt')
        with open(list_path, 'w', encoding='utf-8') as f:
            f.write(listing)
        problems = check(root, list_path)
    expected = [
        'not "path/to/header.h setX: reason"',  # a malformed line
        'app/features/a/a.h setHook: no code of the program calls it',  # set in its own source only
        'app/features/a/a.h setProbe is called now',  # listed but the shell calls it
        'app/features/a/a.h setVanished is no collaborator setter any more',  # a stale line
        'app/features/c/c.h setWriter: no code of the program calls it',  # only declared elsewhere
        'app/features/d/d.h setWriter: no code of the program calls it',  # only defined elsewhere
    ]
    failures = [e for e in expected if not any(e in p for p in problems)]
    unexpected = [p for p in problems if not any(e in p for e in expected)]
    # setName (no function), setClockForTesting (a seam), setOpener and setGone (listed), setLater
    # (called by host)
    for name in ('setName', 'setClockForTesting', 'setOpener', 'setGone', 'setLater'):
        unexpected += [p for p in problems if f' {name}' in p]
    if failures or unexpected:
        print('self-test failed:', failures, unexpected, problems, sep='\n  ')
        return 1
    return 0


def main(argv):
    if len(argv) == 2 and argv[1] == '--self-test':
        return self_test()
    if len(argv) != 3:
        print(__doc__)
        return 2
    problems = check(argv[1], argv[2])
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
