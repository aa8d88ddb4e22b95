#!/usr/bin/env python3
"""Keeps the App's source files small enough to read as one role each.

  file_sizes.py ROOT LIST     exit 1 naming every file under ROOT/app over the limit that LIST does not name,
                              and every LIST entry that is no longer over it (the list only shrinks)
  file_sizes.py --self-test

A file over the limit is a class that holds several roles, or chapters of one class spread over a
file; split it by what owns state. LIST names the exceptions, one a line: `app/path/file.cpp: reason`
(a generated table, say); lines starting with # are comments.
"""
import os
import sys
import tempfile

LIMIT = 800
EXTENSIONS = ('.cpp', '.h', '.hpp', '.cc', '.mm', '.qml', '.js')


def line_count(path):
    with open(path, 'rb') as f:
        return sum(1 for _ in f)


def oversized(root):
    found = {}
    base = os.path.join(root, 'app')
    for folder, _dirs, files in os.walk(base):
        for name in files:
            if not name.endswith(EXTENSIONS):
                continue
            path = os.path.join(folder, name)
            count = line_count(path)
            if count > LIMIT:
                found[os.path.relpath(path, root).replace(os.sep, '/')] = count
    return found


def read_list(path):
    names = set()
    if not os.path.exists(path):
        return names
    with open(path, encoding='utf-8') as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith('#'):
                continue
            names.add(line.split(':', 1)[0].strip())
    return names


def check(root, list_path):
    found = oversized(root)
    listed = read_list(list_path)
    problems = []
    for path, count in sorted(found.items()):
        if path not in listed:
            problems.append(f'{path}: {count} lines, over {LIMIT}; split it by role')
    for path in sorted(listed - set(found)):
        problems.append(f'{path}: listed as an exception but no longer over {LIMIT} lines; remove it from the list')
    return problems


def self_test():
    with tempfile.TemporaryDirectory() as root:
        os.makedirs(os.path.join(root, 'app', 'f'))
        def write(name, lines):
            with open(os.path.join(root, 'app', 'f', name), 'w') as f:
                f.write('x\n' * lines)
        write('small.cpp', LIMIT)
        write('big.cpp', LIMIT + 1)
        write('table.cpp', LIMIT + 5)
        write('notes.txt', LIMIT * 2)
        listing = os.path.join(root, 'list.txt')
        with open(listing, 'w') as f:
            f.write('# exceptions\napp/f/table.cpp: a generated table\napp/f/small.cpp: was big once\n')
        problems = check(root, listing)
        assert len(problems) == 2, problems
        assert problems[0].startswith('app/f/big.cpp: 801 lines'), problems
        assert problems[1].startswith('app/f/small.cpp: listed'), problems
        with open(listing, 'w') as f:
            f.write('app/f/table.cpp: a generated table\napp/f/big.cpp: pending\n')
        assert check(root, listing) == [], check(root, listing)
    print('file_sizes self-test passed')
    return 0


def main(argv):
    if argv[1:] == ['--self-test']:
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
