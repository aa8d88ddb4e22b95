#!/usr/bin/env python3
"""Counts the translation units Ninja rebuilds when a feature's port header changes.

For every folder under app/features the port header is app/features/<feature>/ports.h when it
exists, else the header named in PORT_HEADERS. The count is taken in two built trees: the one "now"
(feature folders) and the one "before" (the same file at its old path, through docs/layout-move.tsv).

A count, not a timing. A translation unit is a compiled object (.o), tests, fuzz targets and
generated moc, qmlcache and resource sources included. The header reaches an object through the
header dependencies Ninja recorded for it (`ninja -t deps`), through the explicit and implicit
inputs in build.ninja, and onward through every edge that always rewrites its outputs (the
precompiled header, links). Custom commands (moc, QML type registration, qmlcache) run with
`restat`: Ninja rebuilds what reads their outputs only when the outputs change, which an edit that
keeps the header's Qt declarations does not do; --generated-changes counts as if they all changed,
which is what `ninja -n` would list.
"""
import argparse
import datetime
import os
import re
import statistics
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# Each feature's main interface header (relative to its folder), used until it has a ports.h:
# the header the other features include most, or the narrow interface the feature already has.
PORT_HEADERS = {
    'accounts': 'authentication_repository.h',
    'assistant': 'llm_service.h',
    'attachments': 'attachment_service.h',
    'calendar': 'planned_sessions_controller.h',
    'capture': 'audio_manager.h',
    'chat': 'session_chat_sweep_service.h',
    'cloud': 'firestore_service.h',
    'highlights': 'highlight_controller.h',
    'history': 'session_history_controller.h',
    'import': 'import_run_coordinator.h',
    'language': 'language_selection_model.h',
    'live_session': 'session_controller_services.h',
    'local_ai': 'local_llm_service.h',
    'meeting_ai': 'recap_draft_registry.h',
    'meeting_prompts': 'prompt_trigger.h',
    'meeting_types': 'custom_session_type_controller.h',
    'notifications': 'fcm_token_service.h',
    'periphery': 'device_info_service.h',
    'recordings': 'icloud_audio_sync_service.h',
    'sessions': 'session_context_controller.h',
    'settings': 'help_links.h',
    'sharing': 'share_controller.h',
    'speech': 'engines/speech_engine.h',
    'topics': 'topic_controller.h',
    'transcripts': 'transcript_cleaner_controller.h',
    'wearable': 'omi_controller.h',
}

OBJECT_SUFFIXES = ('.o', '.obj')


class Edge:
    def __init__(self, rule, outputs, inputs, variables):
        self.rule, self.outputs, self.inputs, self.vars = rule, outputs, inputs, variables


def logical_lines(path):
    """The lines of a .ninja file with `$` line continuations joined."""
    pending = ''
    with open(path, encoding='utf-8') as f:
        for raw in f:
            line = raw.rstrip('\n')
            if pending:
                line = pending + line.lstrip(' ')
            trailing = len(line) - len(line.rstrip('$'))
            if trailing % 2:
                pending = line[:-1]
                continue
            pending = ''
            yield line
    if pending:
        yield pending


TOKEN = re.compile(r'\$(?:([ :$])|\{([^}]*)\}|([A-Za-z0-9_-]+))|( +)|(\|\||\|@|\||:)|([^$ :|]+|\$)')


def evaluate(text, scope, as_paths):
    """Ninja's escapes and $variables. With as_paths, the tokens of a build line, where ':', '|',
    '||' and '|@' stand alone; otherwise the whole value as one string."""
    if '$' not in text and not as_paths:
        return text
    tokens, word = [], []
    for m in TOKEN.finditer(text):
        escaped, braced, bare, space, op, _ = m.groups()
        if escaped is not None:
            word.append(escaped)
        elif braced is not None or bare is not None:
            word.append(scope.get(braced if braced is not None else bare, ''))
        elif (space or op) and as_paths:
            if word:
                tokens.append(''.join(word))
                word = []
            if op:
                tokens.append(op)
        else:
            word.append(m.group(0))
    if not as_paths:
        return ''.join(word)
    return tokens + ([''.join(word)] if word else [])


def read_build_file(build_dir):
    """Rules and edges of BUILD/build.ninja and the files it includes."""
    env, rules, edges = {}, {}, []
    stack, seen = [logical_lines(os.path.join(build_dir, 'build.ninja'))], set()
    target = None   # the rule or edge variables the indented lines belong to
    while stack:
        line = next(stack[-1], None)
        if line is None:
            stack.pop()
            continue
        if not line.strip() or line.lstrip().startswith('#'):
            continue
        if line.startswith(' ') or line.startswith('\t'):
            if target is not None:
                key, _, value = line.strip().partition('=')
                target[key.strip()] = value.strip()
            continue
        word, _, rest = line.partition(' ')
        target = None
        if word in ('include', 'subninja'):   # scopes do not matter for what is counted here
            path = os.path.join(build_dir, evaluate(rest.strip(), env, False))
            if path not in seen:
                seen.add(path)
                stack.append(logical_lines(path))
        elif word == 'rule':
            target = rules.setdefault(rest.strip(), {})
        elif word == 'build':
            tokens = evaluate(rest, env, True)
            colon = tokens.index(':')
            outputs = [t for t in tokens[:colon] if t != '|']
            rule, inputs, section = tokens[colon + 1], [], 'explicit'
            for t in tokens[colon + 2:]:
                if t in ('|', '||', '|@'):
                    section = t
                elif section in ('explicit', '|'):   # order-only and validation inputs never dirty an edge
                    inputs.append(t)
            edge = Edge(rule, outputs, inputs, {})
            edges.append(edge)
            target = edge.vars
        elif word in ('pool', 'default'):
            target = {} if word == 'pool' else None
        else:
            key, _, value = line.partition('=')
            env[key.strip()] = evaluate(value.strip(), env, False)
    return env, rules, edges


class EdgeScope:
    """An edge's variables over the file's, evaluated when a rule's binding names them."""
    def __init__(self, edge, env):
        self.edge, self.env = edge, env

    def get(self, name, default=''):
        if name in self.edge.vars:
            return evaluate(self.edge.vars[name], self.env, False)
        return self.env.get(name, default)


def binding(edge, rules, env, key):
    if key in edge.vars:
        return evaluate(edge.vars[key], env, False)
    return evaluate(rules.get(edge.rule, {}).get(key, ''), EdgeScope(edge, env), False)


def read_deps_log(build_dir):
    """Each object's recorded header dependencies, as `ninja -t deps` prints them."""
    text = subprocess.run(['ninja', '-C', build_dir, '-t', 'deps'], capture_output=True, text=True,
                          check=True).stdout
    deps, current = {}, None
    for line in text.splitlines():
        if line.startswith('    '):
            deps[current].append(line.strip())
        elif line.strip():
            current = line.split(': #deps', 1)[0]
            deps[current] = []
    return deps


def read_depfile(path):
    """The prerequisites in a Makefile-style depfile (one Ninja loads from disk, no deps log)."""
    try:
        with open(path, encoding='utf-8') as f:
            text = f.read().replace('\\\n', ' ')
    except OSError:
        return []
    found = []
    for line in text.splitlines():
        words = line.replace('\\ ', '\0').split()
        found += [w.replace('\0', ' ') for w in words if not w.endswith(':')]
    return found


class Graph:
    def __init__(self, build_dir, generated_changes):
        self.build_dir = os.path.abspath(build_dir)
        env, rules, self.edges = read_build_file(self.build_dir)
        deps_log = {self.node(k): v for k, v in read_deps_log(self.build_dir).items()}
        self.consumers, self.follow, self.is_tu = {}, [], []
        self.unrecorded = 0
        for index, edge in enumerate(self.edges):
            edge.outputs = [self.node(p) for p in edge.outputs]
            inputs = [self.node(p) for p in edge.inputs]
            recorded = binding(edge, rules, env, 'deps')
            if recorded:
                found = deps_log.get(edge.outputs[0])
                if found is None:
                    self.unrecorded += 1
                inputs += [self.node(p) for p in found or []]
            elif generated_changes and binding(edge, rules, env, 'depfile'):
                inputs += [self.node(p) for p in read_depfile(self.node(binding(edge, rules, env, 'depfile')))]
            for p in set(inputs):
                self.consumers.setdefault(p, []).append(index)
            restat = binding(edge, rules, env, 'restat') not in ('', '0')
            self.follow.append(generated_changes or not restat)
            self.is_tu.append(bool(recorded) and edge.outputs[0].endswith(OBJECT_SUFFIXES))

    def node(self, path):
        return os.path.normpath(os.path.join(self.build_dir, path))

    def rebuilt(self, header):
        """How many translation units are dirty once `header` changes (a walk over a finite graph)."""
        header = os.path.normpath(header)
        if header not in self.consumers:
            print(f'warning: no object in {self.build_dir} reads {header}', file=sys.stderr)
        dirty, seen, todo = set(), {header}, [header]
        while todo:
            for index in self.consumers.get(todo.pop(), ()):
                if index in dirty:
                    continue
                dirty.add(index)
                if self.follow[index]:
                    fresh = [o for o in self.edges[index].outputs if o not in seen]
                    seen.update(fresh)
                    todo += fresh
        return sum(1 for index in dirty if self.is_tu[index])


def read_map(path):
    """New path -> old path; a moved file wins over a removed forwarding header."""
    old_of = {}
    with open(path, encoding='utf-8') as f:
        for line in f:
            if line.startswith('#') or not line.strip():
                continue
            cols = line.rstrip('\n').split('\t')
            if len(cols) >= 2 and (len(cols) == 2 or cols[1] not in old_of):
                old_of[cols[1]] = cols[0]
    return old_of


def port_headers(src):
    """(feature, new path, path used to find the old one, chosen by) for each feature folder."""
    base = os.path.join(src, 'app', 'features')
    rows = []
    for feature in sorted(os.listdir(base)):
        folder = os.path.join(base, feature)
        if not os.path.isdir(folder):
            continue
        table = PORT_HEADERS.get(feature)
        table_path = table and f'app/features/{feature}/{table}'
        if os.path.isfile(os.path.join(folder, 'ports.h')):
            rows.append((feature, f'app/features/{feature}/ports.h', table_path, 'ports.h'))
        elif table and os.path.isfile(os.path.join(src, table_path)):
            rows.append((feature, table_path, table_path, 'table'))
        else:
            print(f'warning: {feature} has neither ports.h nor a header from the table; skipped',
                  file=sys.stderr)
    return rows


def source_dir(build_dir, given):
    if given:
        return os.path.abspath(given)
    try:
        with open(os.path.join(build_dir, 'CMakeCache.txt'), encoding='utf-8') as f:
            for line in f:
                if line.startswith('CMAKE_HOME_DIRECTORY:'):
                    return line.split('=', 1)[1].strip()
    except OSError:
        pass
    return ROOT


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--now', default=os.path.join(ROOT, 'build'), help='build folder after the move')
    parser.add_argument('--now-src', help='its source tree (default: from its CMakeCache.txt)')
    parser.add_argument('--before', required=True, help='build folder before the move')
    parser.add_argument('--before-src', help='its source tree (default: from its CMakeCache.txt)')
    parser.add_argument('--map', default=os.path.join(ROOT, 'docs', 'layout-move.tsv'),
                        help='old path <tab> new path table')
    parser.add_argument('--generated-changes', action='store_true',
                        help='count as if every generated output changed (what ninja -n lists)')
    args = parser.parse_args()
    for build in (args.now, args.before):
        if not os.path.isfile(os.path.join(build, 'build.ninja')):
            parser.error(f'{build} is not a Ninja build folder (no build.ninja)')
    now_src, before_src = source_dir(args.now, args.now_src), source_dir(args.before, args.before_src)
    old_of = read_map(args.map)
    graphs = {}
    for name, build in (('now', args.now), ('before', args.before)):
        graphs[name] = Graph(build, args.generated_changes)
        if graphs[name].unrecorded:
            print(f'warning: {graphs[name].unrecorded} objects in {build} have no recorded deps '
                  '(not built?); their counts are not exact', file=sys.stderr)

    rows = []
    for feature, new, lookup, chosen in port_headers(now_src):
        old = old_of.get(new) or (lookup and old_of.get(lookup, lookup))
        if old and not os.path.isfile(os.path.join(before_src, old)):
            old = None
        now = graphs['now'].rebuilt(os.path.join(now_src, new))
        before = old and graphs['before'].rebuilt(os.path.join(before_src, old))
        rows.append((feature, new, chosen, now, old, before))

    print(f'Rebuilt translation units per port header ({datetime.date.today().isoformat()}; '
          f'now: {os.path.abspath(args.now)}, before: {os.path.abspath(args.before)}'
          f'{"; every generated output assumed changed" if args.generated_changes else ""})')
    print()
    print('| feature | header (now) | now | header (before) | before | difference |')
    print('|---|---|---:|---|---:|---:|')
    for feature, new, chosen, now, old, before in rows:
        shown = new if chosen == 'ports.h' else f'{new} (table)'
        diff = '' if old is None else f'{now - before:+d}'
        print(f'| {feature} | {shown} | {now} | {old or "-"} | {"" if old is None else before} | {diff} |')
    print()
    compared = [r for r in rows if r[4] is not None]
    medians = [statistics.median(r[3] for r in rows) if rows else 0,
               statistics.median(r[5] for r in compared) if compared else 0]
    print(f'median now: {medians[0]:g}, median before: {medians[1]:g}')
    more = [f'{r[0]} ({r[5]} -> {r[3]})' for r in compared if r[3] > r[5]]
    print('features rebuilding more than before: ' + (', '.join(more) if more else 'none'))
    # The result line `./rozi bench` collects: the median now against the median before.
    ratio = medians[0] / medians[1] if medians[1] else 0
    print(f'ROZI_BENCH name=build_graph_port_header_rebuilds figure={medians[0]:g} anchor={medians[1]:g} '
          f'unit=units ratio={ratio:.3f} target=<=1 met={"yes" if medians[1] and ratio <= 1 else "no"}')


if __name__ == '__main__':
    main()
