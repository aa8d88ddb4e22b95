#!/usr/bin/env python3
"""Finds bundled files the program names that the build does not bundle.

An Image, a Loader or a QFile given a resource path the bundle lacks shows or reads nothing, and
the engine says so only at run time, if at all. The bundle is every file of the build's resource
collections (the .qrc files CMake writes for qt_add_qml_module and qt_add_resources); a source
names a bundled file with a literal "qrc:/…" or ":/…" path that has a file suffix. A path made at
run time ("qrc:/Rozi/" + name) is not checked, nor a document's own name given with its text
(`component.setData(text, QUrl("qrc:/…"))`).

Usage: resource_paths.py BUILD_DIR SOURCE_DIR...   (exit 1 and one line per finding)
       resource_paths.py --self-test
"""
import os
import re
import sys

SOURCE_SUFFIXES = ('.cpp', '.h', '.qml', '.js', '.mjs')
QRESOURCE = re.compile(r'<qresource(?:\s+prefix="([^"]*)")?\s*>(.*?)</qresource>', re.S)
FILE = re.compile(r'<file(?:\s+alias="([^"]*)")?\s*>([^<]*)</file>')
# A whole literal naming a resource file: a path under qrc:/ or :/ ending in a file suffix.
NAMED = re.compile(r'["\'](qrc:/|:/)([\w\-./@]+\.\w+)["\']')
# The document's own name passed with its text: not a file of the bundle.
OWN_NAME = re.compile(r'(setData\(.*,|toUtf8\(\),)\s*QUrl\(\s*(QStringLiteral\()?\s*$')


def bundled_paths(qrc_text):
    """Every resource path one .qrc file puts into the bundle, "/prefix/alias-or-file"."""
    out = set()
    for block in QRESOURCE.finditer(qrc_text):
        prefix = (block.group(1) or '/').strip('/')
        for entry in FILE.finditer(block.group(2)):
            name = (entry.group(1) or entry.group(2)).strip().lstrip('/')
            out.add('/' + '/'.join(p for p in (prefix, name) if p))
    return out


def named_paths(text):
    """(line, resource path) of each bundled file the text names."""
    out = []
    for n, line in enumerate(text.split('\n'), 1):
        for m in NAMED.finditer(line):
            if OWN_NAME.search(line[:m.start()]):
                continue
            out.append((n, '/' + m.group(2).lstrip('/')))
    return out


def walk(roots, suffixes, include_hidden=False):
    for root in roots:
        for folder, dirs, names in os.walk(root):
            if not include_hidden:
                dirs[:] = [d for d in dirs if not d.startswith('.')]
            for name in sorted(names):
                if name.endswith(suffixes):
                    path = os.path.join(folder, name)
                    with open(path, encoding='utf-8', errors='replace') as f:
                        yield path, f.read()


def findings(bundle, roots):
    out = []
    for path, text in walk(roots, SOURCE_SUFFIXES):
        for n, resource in named_paths(text):
            if resource not in bundle:
                out.append((path, n, f'names "{resource}", which the build does not bundle'))
    return sorted(out)


def self_test():
    failures = []

    def check(name, got, want):
        if got != want:
            failures.append(f'{name}: got {got!r}, want {want!r}')

    qrc = ('<RCC>\n  <qresource prefix="/Rozi/">\n'
           '    <file alias="assets/images/logo.svg">/src/app/assets/images/logo.svg</file>\n'
           '    <file alias="Main.qml">/src/app/Main.qml</file>\n  </qresource>\n'
           '  <qresource prefix="/assets/fonts">\n    <file alias="Inter/Inter-Regular.ttf">/cache/Inter-Regular.ttf</file>\n'
           '  </qresource>\n  <qresource>\n    <file>rozi/deployment.json</file>\n  </qresource>\n</RCC>\n')
    check('prefixes, aliases and plain files', bundled_paths(qrc),
          {'/Rozi/assets/images/logo.svg', '/Rozi/Main.qml', '/assets/fonts/Inter/Inter-Regular.ttf',
           '/rozi/deployment.json'})
    source = ('source: "qrc:/Rozi/assets/images/logo.svg"\n'
              'source: dark ? "qrc:/Rozi/assets/images/logo-dark.svg" : \'qrc:/Rozi/assets/images/logo.svg\'\n'
              'QFile file(QStringLiteral(":/rozi/deployment.json"));\n'
              'const QString prefix = QStringLiteral(":/Rozi/fonts/") + name;\n'
              'component.setData(text, QUrl(QStringLiteral("qrc:/bench/Page.qml")));\n'
              '})").toUtf8(), QUrl(QStringLiteral("qrc:/bench/Other.qml")));\n'
              'engine.load(QUrl("qrc:/Rozi/Gone.qml"));  // see qrc:/x.qml\n'
              'url: "https://example.com/logo.svg"\n')
    check('named files, by line', named_paths(source),
          [(1, '/Rozi/assets/images/logo.svg'), (2, '/Rozi/assets/images/logo-dark.svg'),
           (2, '/Rozi/assets/images/logo.svg'), (3, '/rozi/deployment.json'), (7, '/Rozi/Gone.qml')])
    for f in failures:
        print(f, file=sys.stderr)
    return 1 if failures else 0


def main(argv):
    if argv[1:] == ['--self-test']:
        return self_test()
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    bundle = set()
    for _, text in walk([argv[1]], (".qrc",), include_hidden=True):
        bundle |= bundled_paths(text)
    if not bundle:
        print(f'{argv[1]} holds no resource collections: configure the build first', file=sys.stderr)
        return 2
    found = findings(bundle, argv[2:])
    for path, line, what in found:
        print(f'{path}:{line}: {what}', file=sys.stderr)
    return 1 if found else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
