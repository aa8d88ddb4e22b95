#!/usr/bin/env python3
"""Runs one of Qt's code generators so that its C++ output is the same in every clone of the tree.

  stable_qt_codegen.py rcc|qmlcachegen TOOL SOURCE_DIR BINARY_DIR ARGS...
      runs TOOL ARGS..., then rewrites the C++ file it wrote (-o/--output) as below
  stable_qt_codegen.py --check BUILD_DIR ROOT...
      exit 1, naming them, when generated resource or QML sources under BUILD_DIR name a ROOT
  stable_qt_codegen.py --self-test
      the rewrites on small fixtures

The compiler cache can reuse a generated file's object in another clone only when the file's text is
the same there. Two generators break that:
  rcc          names every embedded file by its absolute path in a comment and stores the file's
               modification time (a clone's checkout time). The time is fixed through rcc's own
               QT_RCC_SOURCE_DATE_OVERRIDE (nothing reads the resources' times), and the paths are
               written relative to the checkout or the build folder.
  qmlcachegen  declares a compiled binding's uninitialised locals in an order that follows heap
               addresses, so it changes from run to run even in one folder. The declarations are
               sorted by name; nothing else in the file moves.
"""
import os
import re
import subprocess
import sys

# The date rcc stores for every embedded file, in seconds since the epoch (0 would mean "unset").
RCC_FIXED_DATE = '1'

# A local of a compiled binding: "QObject *r2_1;", "double r7_0;"; they open the function's body.
LOCAL_DECLARATION = re.compile(r'^(?!return\b)[A-Za-z_][\w:<>,* &]*?\br(\d+)_(\d+);$')
BODY_START = 'Q_UNUSED(argumentsPtr)'
# rcc's note of where an embedded file came from: "  // /abs/path/file.svg".
RCC_SOURCE_COMMENT = re.compile(r'^(\s*// )(/.*)$')


def output_file(args):
    for i, arg in enumerate(args[:-1]):
        if arg in ('-o', '--output'):
            return args[i + 1]
    for arg in args:
        if arg.startswith('--output='):
            return arg[len('--output='):]
    return None


def sort_locals(text):
    lines = text.split('\n')
    out, i = [], 0
    while i < len(lines):
        out.append(lines[i])
        if lines[i] == BODY_START:
            j = i + 1
            while j < len(lines) and LOCAL_DECLARATION.match(lines[j]):
                j += 1
            run = lines[i + 1:j]
            run.sort(key=lambda l: (tuple(int(n) for n in LOCAL_DECLARATION.match(l).groups()), l))
            out += run
            i = j
        else:
            i += 1
    return '\n'.join(out)


def relative_sources(text, roots):
    """Paths under one of roots (longest first) lose that root; others stay as they are."""
    roots = sorted((r.rstrip('/') + '/' for r in roots if r), key=len, reverse=True)
    lines = text.split('\n')
    for n, line in enumerate(lines):
        m = RCC_SOURCE_COMMENT.match(line)
        if not m:
            continue
        for root in roots:
            if m.group(2).startswith(root):
                lines[n] = m.group(1) + m.group(2)[len(root):]
                break
    return '\n'.join(lines)


def rewrite(path, change):
    with open(path, encoding='utf-8', newline='') as f:
        text = f.read()
    changed = change(text)
    if changed != text:
        with open(path, 'w', encoding='utf-8', newline='') as f:
            f.write(changed)


def run(kind, tool, source_dir, binary_dir, args):
    env = dict(os.environ)
    if kind == 'rcc':
        env['QT_RCC_SOURCE_DATE_OVERRIDE'] = RCC_FIXED_DATE
        env.pop('SOURCE_DATE_EPOCH', None)  # rcc would prefer it to the fixed date
    status = subprocess.call([tool] + args, env=env)
    if status != 0:
        return status
    out = output_file(args)
    if out is None or not out.endswith('.cpp') or not os.path.isfile(out):
        return 0  # a listing, a binary resource or an object file of a big one: nothing to rewrite
    if kind == 'rcc':
        rewrite(out, lambda t: relative_sources(t, [source_dir, binary_dir]))
    else:
        rewrite(out, sort_locals)
    return 0


def check_build(build_dir, roots):
    """Generated resource and QML sources (under .rcc folders) that still name one of roots."""
    needles = [r.rstrip('/').encode() + b'/' for r in roots]
    found = []
    for folder, _, names in os.walk(build_dir):
        if '.rcc' not in folder.split(os.sep):
            continue
        for name in names:
            if name.endswith('.cpp'):
                path = os.path.join(folder, name)
                with open(path, 'rb') as f:
                    text = f.read()
                if any(n in text for n in needles):
                    found.append(os.path.relpath(path, build_dir))
    return sorted(found)


def self_test():
    failures = []

    def check(name, got, want):
        if got != want:
            failures.append(f'{name}:\n got: {got!r}\nwant: {want!r}')

    body = ('Q_UNUSED(aotContext)\nQ_UNUSED(argumentsPtr)\nQVariant r2_3;\nQObject *r2_1;\n'
            'double r10_0;\nbool r2_2;\n// generate_LoadQmlContextPropertyLookup\n'
            'QObject *r9_9;\nreturn r2_1;\n')
    check('locals sorted by register, code after them untouched', sort_locals(body),
          'Q_UNUSED(aotContext)\nQ_UNUSED(argumentsPtr)\nQObject *r2_1;\nbool r2_2;\n'
          'QVariant r2_3;\ndouble r10_0;\n// generate_LoadQmlContextPropertyLookup\n'
          'QObject *r9_9;\nreturn r2_1;\n')
    check('the same locals in any order come out alike',
          sort_locals('Q_UNUSED(argumentsPtr)\nbool r2_2;\nQObject *r2_1;\n}'),
          sort_locals('Q_UNUSED(argumentsPtr)\nQObject *r2_1;\nbool r2_2;\n}'))
    check('a return right after the opening is no declaration',
          sort_locals('Q_UNUSED(argumentsPtr)\nreturn r2_1;\nQObject *r1_0;\n'),
          'Q_UNUSED(argumentsPtr)\nreturn r2_1;\nQObject *r1_0;\n')
    check('declarations outside a binding body stay in place',
          sort_locals('int r3_0;\nint r1_0;\n'), 'int r3_0;\nint r1_0;\n')

    rcc = ('static const unsigned char qt_resource_data[] = {\n  // /src/tree/app/logo.svg\n'
           '  0x0,0x1,\n    // /src/tree/build/app/qml/Rozi/qmldir\n    // /home/u/.cache/deps/flag.svg\n'
           '  // /src/treeish/other.svg\n  // :/Rozi/logo.svg\n};\n')
    check('rcc source comments relative to the build folder, then the checkout',
          relative_sources(rcc, ['/src/tree', '/src/tree/build/']),
          'static const unsigned char qt_resource_data[] = {\n  // app/logo.svg\n'
          '  0x0,0x1,\n    // app/qml/Rozi/qmldir\n    // /home/u/.cache/deps/flag.svg\n'
          '  // /src/treeish/other.svg\n  // :/Rozi/logo.svg\n};\n')
    check('output file named by -o, --output and --output=',
          [output_file(['-o', 'a.cpp', 'x.qml']), output_file(['--output', 'b.cpp', 'x.qrc']),
           output_file(['--output=c.cpp']), output_file(['--list', 'x.qrc'])],
          ['a.cpp', 'b.cpp', 'c.cpp', None])
    import tempfile
    with tempfile.TemporaryDirectory() as tmp:
        os.makedirs(os.path.join(tmp, 'app', '.rcc'))
        for name, text in [('qrc_a.cpp', '  // app/logo.svg\n'), ('qrc_b.cpp', '  // ' + tmp + '/app/logo.svg\n')]:
            with open(os.path.join(tmp, 'app', '.rcc', name), 'w') as f:
                f.write(text)
        with open(os.path.join(tmp, 'app', 'moc_c.cpp'), 'w') as f:
            f.write('// ' + tmp + '/app/c.h\n')  # not a resource or QML source: not looked at
        check('the check names generated sources that carry a root, and only those',
              check_build(tmp, [tmp]), [os.path.join('app', '.rcc', 'qrc_b.cpp')])
    for f in failures:
        print(f, file=sys.stderr)
    return 1 if failures else 0


def main(argv):
    if argv[1:] == ['--self-test']:
        return self_test()
    if len(argv) >= 4 and argv[1] == '--check':
        found = check_build(argv[2], argv[3:])
        for path in found:
            print(f'{path} names the checkout or the build folder; a clone elsewhere cannot reuse its object',
                  file=sys.stderr)
        return 1 if found else 0
    if len(argv) < 5 or argv[1] not in ('rcc', 'qmlcachegen'):
        print(__doc__, file=sys.stderr)
        return 2
    return run(argv[1], argv[2], argv[3], argv[4], argv[5:])


if __name__ == '__main__':
    sys.exit(main(sys.argv))
