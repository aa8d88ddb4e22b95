#!/usr/bin/env python3
"""Checks that the App's dependencies point down: shell -> features -> core and ui -> runtime.

Rules, over every C++ file under app/:
  * an #include names no file of a higher layer (runtime 0; core, ui and l10n 1; features 2; shell 3);
  * a feature includes a sibling feature only through that sibling's ports.h;
  * only shell/ and each feature's wiring.cpp touch the service registry (include its header or
    look a service up in it);
  * a feature's port headers declare abstract interfaces and plain records, so they include only:
    files of runtime/, core/, ui/ and l10n/, headers from outside app/ (Qt, std, libraries), the
    feature's own port headers and a sibling feature's ports.h. A port header is a header under
    app/features/<feature>/ whose file name has "port" or "ports" as one of its underscore-separated
    words (ports.h, session_history_ports.h, live_session_port.h; not reports.h or import_x.h). Any
    other app/ include of a port header is a breach: a sibling's concrete header or other port
    header, a higher layer, or a concrete re-export (a header of its own feature that is not itself
    a port header, which every includer of the port header then receives);
  * the transcript model (core/models, rozi_models) neither includes nor links the transcript
    utilities (core/transcript, rozi_transcript);
  * no static library of the App appears in its own link closure (with --links FILE: lines
    "target<TAB>linked;linked;...").
Known breaches are listed in docs/layering-exceptions.txt, one a line:
    include FROM -> TO        (FROM and TO are units: runtime, core/<folder>, ui/<folder>, l10n,
                               features/<feature>, shell)
    registry PATH             (a file outside shell/ and the wiring files that uses the registry)
    ports HEADER -> INCLUDED  (both paths from the checkout root: a port header's include that is
                               none of the allowed ones above)
A breach that is not listed fails, and so does a listed line that no longer matches anything: the
list only shrinks.

Usage: layering.py APP_DIR EXCEPTIONS [--links FILE]
       layering.py --self-test
"""
import os
import re
import sys
import tempfile

RANK = {'runtime': 0, 'core': 1, 'ui': 1, 'l10n': 1, 'features': 2, 'shell': 3}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
REGISTRY_HEADER = 'runtime/service_registry.h'
# A registry lookup: registry(), ServiceRegistry::instance() or a reference to either, then a find,
# get, put or isRegistered call.
LOOKUP = re.compile(r'\b(?:registry\(\)|ServiceRegistry::instance\(\)|reg\(\)|reg|registry)\s*(?:\.|->)\s*'
                    r'(?:find|get|put|isRegistered|tryGet)\s*<')
# Forbidden whatever the exceptions say.
FORBIDDEN_UNITS = {('core/models', 'core/transcript')}
FORBIDDEN_LINKS = {('rozi_models', 'rozi_transcript')}


def strip_comments(source):
    source = re.sub(r'/\*.*?\*/', lambda m: '\n' * m.group(0).count('\n'), source, flags=re.S)
    return re.sub(r'//[^\n]*', '', source)


def unit_of(rel):
    """The unit of a path relative to app/: runtime, core/x, ui/x, l10n, features/x, shell."""
    parts = rel.split('/')
    top = parts[0]
    if top in ('core', 'ui', 'features') and len(parts) > 2:
        return top + '/' + parts[1]
    if top in RANK:
        return top
    return None


def layer_of(unit):
    return RANK[unit.split('/')[0]]


# The units a port header may include anything of: the layers below the features.
PORT_BASE = ('runtime', 'core', 'ui', 'l10n')


def is_port_header(rel):
    """A header of a feature whose file name has the word port or ports: ports.h, x_ports.h, x_port.h."""
    name = os.path.basename(rel)
    return (rel.startswith('features/') and name.endswith('.h')
            and bool({'port', 'ports'} & set(name[:-2].split('_'))))


def port_include_allowed(unit, target):
    """Whether the port header of `unit` may include app file `target` (relative to app/)."""
    to = unit_of(target)
    if to is None:
        return False
    if to.split('/')[0] in PORT_BASE:
        return True
    if to == unit:
        return is_port_header(target)
    return to.startswith('features/') and os.path.basename(target) == 'ports.h'


def is_wiring(rel):
    # The registry's own files, the shell and the features' wiring files.
    return (rel.startswith('shell/') or os.path.basename(rel) == 'wiring.cpp'
            or rel.startswith('runtime/service_registry.'))


def scan(app_dir):
    """Yields (kind, key, detail): kind 'include' with key 'FROM -> TO', 'registry' with a path, or
    'ports' with key 'HEADER -> INCLUDED'."""
    app_dir = os.path.abspath(app_dir)
    for root, _, files in os.walk(app_dir):
        for name in sorted(files):
            if not name.endswith(('.h', '.cpp')):
                continue
            full = os.path.join(root, name)
            rel = os.path.relpath(full, app_dir)
            unit = unit_of(rel)
            if unit is None:
                continue
            with open(full, encoding='utf-8', errors='replace') as f:
                text = strip_comments(f.read())
            lookups = len(LOOKUP.findall(text))
            touches_registry = lookups > 0
            port_header = is_port_header(rel)
            for inc in INCLUDE.findall(text):
                beside = os.path.normpath(os.path.join(os.path.dirname(rel), inc))
                target = beside if os.path.exists(os.path.join(app_dir, beside)) else inc
                if not os.path.exists(os.path.join(app_dir, target)):
                    continue
                if target == REGISTRY_HEADER:
                    touches_registry = True
                if port_header and not port_include_allowed(unit, target):
                    yield 'ports', f'app/{rel} -> app/{target}', f'{rel}: {inc}'
                to = unit_of(target)
                if to is None or to == unit:
                    continue
                key = f'{unit} -> {to}'
                if (unit, to) in FORBIDDEN_UNITS:
                    yield 'forbidden', key, f'{rel}: {inc}'
                elif layer_of(to) > layer_of(unit):
                    yield 'include', key, f'{rel}: {inc}'
                elif (unit.startswith('features/') and to.startswith('features/')
                      and os.path.basename(target) != 'ports.h'):
                    yield 'include', key, f'{rel}: {inc}'
            if touches_registry and not is_wiring(rel):
                yield 'registry', 'app/' + rel, f'{lookups} lookups'


def read_links(links_file):
    graph = {}
    with open(links_file, encoding='utf-8') as f:
        for line in f:
            line = line.rstrip('\n')
            if not line:
                continue
            target, _, linked = line.partition('\t')
            graph[target] = [x for x in linked.split(';') if x]
    return graph


def closure(graph, start):
    seen, todo = set(), list(graph.get(start, []))
    while todo:
        node = todo.pop()
        if node in seen:
            continue
        seen.add(node)
        todo.extend(graph.get(node, []))
    return seen


def link_faults(links_file):
    graph = read_links(links_file)
    faults = []
    for lower, upper in sorted(FORBIDDEN_LINKS):
        if upper in closure(graph, lower):
            faults.append(f'{lower} links {upper}, which it must not reach')
    cycles = []
    for start in sorted(graph):
        # Depth-first search from each library's own links back to it, bounded by the graph.
        seen, stack = set(), [(start, [start])]
        while stack:
            node, path = stack.pop()
            for nxt in graph.get(node, []):
                if nxt == start:
                    cycles.append(' -> '.join(path + [start]))
                    stack = []
                    break
                if nxt in graph and nxt not in seen:
                    seen.add(nxt)
                    stack.append((nxt, path + [nxt]))
    return faults + [f'static library in its own link closure: {c}' for c in cycles]


def read_exceptions(path):
    out = {}
    with open(path, encoding='utf-8') as f:
        for number, line in enumerate(f, 1):
            line = line.strip()
            if not line or line.startswith('#'):
                continue
            kind, _, key = line.partition(' ')
            out[(kind, key.strip())] = number
    return out


def check(app_dir, exceptions_path, links_file=None):
    allowed = read_exceptions(exceptions_path)
    found = {}
    faults = []
    for kind, key, detail in scan(app_dir):
        if kind == 'forbidden':
            faults.append(f'{key} is never allowed: {detail}')
            continue
        found.setdefault((kind, key), []).append(detail)
    for (kind, key), details in sorted(found.items()):
        if (kind, key) not in allowed:
            faults.append(f'new {kind} breach "{kind} {key}": ' + '; '.join(details[:3]))
    for (kind, key), number in sorted(allowed.items(), key=lambda kv: kv[1]):
        if (kind, key) not in found:
            faults.append(f'{os.path.basename(exceptions_path)}:{number}: "{kind} {key}" no longer happens; '
                          'take the line out')
    if links_file:
        faults.extend(link_faults(links_file))
    return faults, found


def self_test():
    tree = {
        'runtime/service_registry.h': '',
        'runtime/clock.h': '#include "core/config/settings.h"\n',
        'core/config/settings.h': '',
        'core/models/turn.h': '#include "core/transcript/util.h"\n',
        'core/transcript/util.h': '',
        'features/a/a.cpp': '#include "features/b/b.h"\n#include "features/b/ports.h"\n',
        'features/a/wiring.cpp': '#include "runtime/service_registry.h"\nvoid f() { registry().find<int>(); }\n',
        'features/b/b.h': '// registry().find<int>() in a comment does not count\n',
        # A port header: lower layers, Qt, its own port headers and a sibling's ports.h pass; its
        # own concrete class, a sibling's other headers and a header merely named like one do not.
        'features/b/ports.h': ('#include "core/config/settings.h"\n#include "runtime/clock.h"\n'
                               '#include <QString>\n#include "features/b/sub/thing_port.h"\n'
                               '#include "features/a/ports.h"\n#include "features/b/b.h"\n'
                               '#include "features/a/session_ports.h"\n#include "features/b/reports.h"\n'
                               '// #include "features/b/b.cpp"\n'),
        'features/b/sub/thing_port.h': '#include "features/a/a.h"\n',  # listed below
        'features/b/reports.h': '#include "features/b/b.h"\n',  # not a port header
        'features/a/ports.h': '',
        'features/a/session_ports.h': '',
        'features/b/b.cpp': 'void g() { ServiceRegistry::instance().find<int>(); }\n',
        'shell/main.cpp': '#include "features/a/a.h"\n#include "runtime/service_registry.h"\n',
        'features/a/a.h': '',
    }
    with tempfile.TemporaryDirectory() as tmp:
        app = os.path.join(tmp, 'app')
        for rel, text in tree.items():
            os.makedirs(os.path.dirname(os.path.join(app, rel)), exist_ok=True)
            with open(os.path.join(app, rel), 'w') as f:
                f.write(text)
        exceptions = os.path.join(tmp, 'exceptions.txt')
        with open(exceptions, 'w') as f:
            f.write('# known\ninclude features/a -> features/b\nregistry app/features/c/gone.cpp\n'
                    'include features/b -> features/a\n'
                    'ports app/features/b/sub/thing_port.h -> app/features/a/a.h\n'
                    'ports app/features/b/ports.h -> app/features/b/gone.h\n')
        links = os.path.join(tmp, 'links.txt')
        with open(links, 'w') as f:
            f.write('lib_a\tlib_b;Qt6::Core\nlib_b\tlib_c\nlib_c\tlib_a\nlib_d\tlib_a\n'
                    'rozi_models\trozi_text\nrozi_text\trozi_transcript\nrozi_transcript\t\n')
        faults, _ = check(app, exceptions, links)
        text = '\n'.join(faults)
        expected = [
            'new include breach "include runtime -> core/config"',  # an upward include
            'core/models -> core/transcript is never allowed',
            'new registry breach "registry app/features/b/b.cpp"',  # a lookup outside wiring
            '"registry app/features/c/gone.cpp" no longer happens',  # a stale exception
            'static library in its own link closure: lib_a -> lib_b -> lib_c -> lib_a',
            'rozi_models links rozi_transcript',  # through another library
            'new ports breach "ports app/features/b/ports.h -> app/features/b/b.h"',  # a re-export
            'new ports breach "ports app/features/b/ports.h -> app/features/a/session_ports.h"',
            'new ports breach "ports app/features/b/ports.h -> app/features/b/reports.h"',
            '"ports app/features/b/ports.h -> app/features/b/gone.h" no longer happens',
        ]
        missing = [e for e in expected if e not in text]
        # Every library of the cycle is in its own closure; each is reported.
        unexpected = [f for f in faults if not any(e in f for e in expected)
                      and not re.match(r'static library in its own link closure: lib_[bc] ', f)]
        # The listed pair, the ports include, the wiring file, the shell and the comment pass.
        if missing or unexpected or 'lib_d' in text:
            print('self-test failed:\nmissing: %s\nunexpected: %s' % (missing, unexpected))
            return 1
    print('self-test passed')
    return 0


def main(argv):
    if argv == ['--self-test']:
        return self_test()
    links = None
    if '--links' in argv:
        i = argv.index('--links')
        links = argv[i + 1]
        argv = argv[:i] + argv[i + 2:]
    if len(argv) != 2:
        print(__doc__)
        return 2
    faults, found = check(argv[0], argv[1], links)
    lookups = sum(int(d[0].split()[0]) for (k, _), d in found.items() if k == 'registry')
    print(f'{sum(1 for k, _ in found if k == "include")} listed include pairs, '
          f'{sum(1 for k, _ in found if k == "registry")} files with {lookups} registry lookups outside wiring, '
          f'{sum(1 for k, _ in found if k == "ports")} port header includes that the ports rule does not allow')
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
