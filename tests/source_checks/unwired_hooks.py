#!/usr/bin/env python3
"""Finds collaborator hooks that the shipped program never sets.

A feature reaches its collaborators through a struct of optional members (its Environment,
Services, Steps, Hooks, Ports, Dependents, Dependencies, Members or Preparation). A member the App never sets is a collaborator that is not there:
the feature quietly does nothing in the shipped program while its tests, which set it, pass. This
check lists every std::function, QPointer and raw pointer member of every such struct under app/
and fails on each one that no code of the program (app/, host/, platform/) sets.

A member counts as set for its own struct only: an assignment through a variable, parameter or
field of that struct's type (`env.x = `, `services->x = `, `e.steps.x = ` through a nested struct),
a designated initialiser (`.x = ` in the braces that build that type, including `return {...}` in a
function returning it) or a positional one. The type is resolved as the compiler would: qualified
(`Owner::Environment`), through a `using` alias, or unqualified inside the owner's own scope
(its class body or its `Owner::` member functions). An initialiser of `nullptr` or `{}`, and a lambda
that does nothing or answers only an empty value (`{}`, `std::nullopt`, `nullptr`, `QString()`), set
nothing: such a stand-in is listed with its reason like any unset member.

Usage: unwired_hooks.py ROOT LIST   (ROOT holds app/, host/, platform/; LIST is docs/unwired-hooks.txt)
       unwired_hooks.py ROOT --list (prints every member with where it is set, or "UNSET")
       unwired_hooks.py --self-test

LIST names the members left unset on purpose, one a line: `path/to/header.h Struct::member: reason`
(a platform gate that answers false). A listed member that is now set or no longer exists fails
the check too, so the list only shrinks.
"""
import os
import re
import sys
import tempfile

from coawait_temporaries import strip

SUFFIXES = ('Environment', 'Services', 'Steps', 'Hooks', 'Ports', 'Dependents', 'Dependencies', 'Members', 'Preparation')
SCAN_DIRS = ('app', 'host', 'platform')
EXTENSIONS = ('.cpp', '.h', '.hpp', '.cc', '.mm')
IDENT = r'[A-Za-z_]\w*'
SCOPE_HEAD = re.compile(r'\b(class|struct|namespace|union)\s+(?:alignas\s*\([^)]*\)\s*)?((?:' + IDENT + r'::)*' +
                        IDENT + r')?\s*(?:final\b)?\s*(?::[^;{}()]*)?\{')
# `Owner::name(...) ... {` (a member function's definition): its body reads unqualified names in Owner.
METHOD_HEAD = re.compile(r'(?<![\w:])((?:' + IDENT + r'\s*::\s*)+)~?' + IDENT + r'\s*\(')
ALIAS = re.compile(r'\busing\s+(' + IDENT + r')\s*=\s*((?:::)?(?:' + IDENT + r'\s*::\s*)*' + IDENT + r')\s*;')
USING_NS = re.compile(r'\busing\s+namespace\s+((?:' + IDENT + r'::)*' + IDENT + r')\s*;')
# A lambda that does nothing or answers only an empty value stands in for nothing.
STUB = re.compile(r'^\s*\[[^\]]*\]\s*(?:\((?:[^()]|\([^()]*\))*\))?\s*(?:mutable\s*)?(?:->\s*[^{;]+?)?\s*\{\s*'
                  r'(?:(?:co_)?return\s*(?:std::nullopt|nullptr|\{\s*\}|(?:Q[A-Z]\w*|std::(?!make_)\w+)(?:<[^;{}]*>)?\s*(?:\(\s*\)|\{\s*\}))?\s*;\s*)?\}\s*[;,]?\s*$', re.S)
EMPTY = re.compile(r'^\s*(\{\s*\}|nullptr|NULL|0|std::nullopt)?\s*$')


def match_close(text, i):
    """The index of the bracket closing the one at i (or len(text))."""
    pairs = {'{': '}', '(': ')', '[': ']'}
    stack = [pairs[text[i]]]
    j = i + 1
    while j < len(text) and stack:
        c = text[j]
        if c in pairs:
            stack.append(pairs[c])
        elif c in ')]}':
            stack.pop()
        j += 1
    return j - 1


def statement_rest(text, i):
    """The text from i to the end of its statement (a `;` or a closing bracket outside any bracket)."""
    j = i
    while j < len(text) and text[j] != ';':
        if text[j] in '([{':
            j = match_close(text, j)
        elif text[j] in ')]}':
            break
        j += 1
    return text[i:j]


def stands_for_nothing(value):
    return bool(EMPTY.match(value) or STUB.match(value))


def drop_angles(s):
    """`std::function<void(int)> f` -> `std::function<> f`: a type's arguments hide their parens."""
    out, depth = [], 0
    for c in s:
        if c == '<':
            depth += 1
            if depth == 1:
                out.append('<')
            continue
        if c == '>' and depth:
            depth -= 1
            if depth == 0:
                out.append('>')
            continue
        if depth == 0:
            out.append(c)
    return ''.join(out)


def split_top(s, sep):
    """Splits on sep outside any bracket or template argument list."""
    parts, depth, angle, cur = [], 0, 0, []
    for i, c in enumerate(s):
        if c in '([{':
            depth += 1
        elif c in ')]}':
            depth -= 1
        elif c == '<' and depth == 0 and re.search(r'[\w:]\s*$', s[:i]) and not s[i + 1:i + 2] in ('<', '='):
            angle += 1
        elif c == '>' and angle and depth == 0 and s[i - 1] != '-':
            angle -= 1
        if c == sep and depth == 0 and angle == 0:
            parts.append(''.join(cur))
            cur = []
        else:
            cur.append(c)
    parts.append(''.join(cur))
    return parts


class Scope:
    def __init__(self, kind, name, start, end, parent):
        self.kind, self.name, self.start, self.end, self.parent = kind, name, start, end, parent
        self.names = [name]


def method_body(text, j):
    """Where the body of a function whose parameter list ended before j opens, or None (a declaration)."""
    seen_init = False
    while j < len(text):
        c = text[j]
        if c in ';=':
            return None
        if c == ':' and text[j:j + 2] != '::' and text[j - 1] != ':':
            seen_init = True
        elif c in '({':
            before = text[:j].rstrip()
            if c == '{' and (not seen_init or not re.search(r'[\w>]$', before)):
                return j
            if c == '(' and not seen_init and not re.search(r'\b(noexcept|throw|decltype|requires)$', before):
                return None
            j = match_close(text, j)
        elif c == '}':
            return None
        j += 1
    return None


def scopes_of(text):
    """Every class, struct and namespace body and every `Owner::` member function body."""
    found = []
    for m in SCOPE_HEAD.finditer(text):
        brace = m.end() - 1
        found.append(Scope(m.group(1), (m.group(2) or '').split('::')[-1], brace, match_close(text, brace), None))
    for m in METHOD_HEAD.finditer(text):
        paren = m.end() - 1
        body = method_body(text, match_close(text, paren) + 1)
        if body is None:
            continue
        names = [n.strip() for n in m.group(1).split('::') if n.strip()]
        scope = Scope('method', names[-1], paren, match_close(text, body), None)
        scope.names = list(reversed(names))
        found.append(scope)
    found.sort(key=lambda s: (s.start, -s.end))
    for i, s in enumerate(found):
        for p in reversed(found[:i]):
            if p.start < s.start and s.end <= p.end:
                s.parent = p
                break
    return found


def innermost(scopes, pos):
    best = None
    for s in scopes:
        if s.start < pos <= s.end and (best is None or s.start > best.start):
            best = s
    return best


def enclosing_block_end(text, pos):
    """Where the brace block that holds pos closes."""
    depth = 0
    for j in range(pos, len(text)):
        c = text[j]
        if c == '{':
            depth += 1
        elif c == '}':
            if depth == 0:
                return j
            depth -= 1
    return len(text)


class Struct:
    def __init__(self, rel, name, qualifier, context, line):
        self.rel, self.name, self.qualifier, self.context, self.line = rel, name, qualifier, context, line
        self.fields = []   # (name, type text) in declaration order
        self.hooks = []    # (name, kind, line)
        self.set_at = {}   # member -> first place it is set

    @property
    def label(self):
        return f'{self.qualifier}::{self.name}' if self.qualifier else self.name


def members_of(body, body_offset):
    """Yields (name, type, position) for each data member declared directly in a struct body."""
    depth, start = 0, 0
    stmts = []
    i = 0
    while i < len(body):
        c = body[i]
        if c == '{':
            head = body[start:i]
            if re.search(r'\)\s*(const\s*)?(noexcept\s*)?(override\s*)?(final\s*)?$', head) or \
               re.search(r'\b(struct|class|enum|union)\b', drop_angles(head)):
                close = match_close(body, i)
                if re.search(r'\b(struct|class|enum|union)\b', drop_angles(head)):
                    i = close + 1
                    continue
                start = close + 1
                i = close + 1
                continue
            i = match_close(body, i) + 1
            continue
        if c in '(':
            i = match_close(body, i) + 1
            continue
        if c == ';':
            stmts.append((body[start:i], start))
            start = i + 1
        i += 1
    for stmt, at in stmts:
        s = re.sub(r'^\s*(public|private|protected)\s*:', '', stmt)
        s = re.sub(r'\[\[[^\]]*\]\]', '', s).strip()
        if not s or re.match(r'(using|typedef|friend|static|template|struct|class|enum|union|Q_\w+)\b', s):
            continue
        decl = split_top(s, '=')[0]
        decl = re.sub(r'\{[^{}]*\}\s*$', '', decl.strip())
        plain = drop_angles(decl).strip()
        if '(' in plain or ',' in plain:
            continue
        m = re.match(r'^(?:mutable\s+)?(.*?)\s*\b(' + IDENT + r')\s*(\[[^\]]*\])?$', decl.strip(), re.S)
        if not m or not m.group(1).strip():
            continue
        lead = len(stmt) - len(stmt.lstrip())
        yield m.group(2), ' '.join(m.group(1).split()), body_offset + at + lead


def hook_kind(type_text):
    t = type_text.replace('const ', '').strip()
    if t.startswith('std::function<'):
        return 'std::function'
    if t.startswith('QPointer<'):
        return 'QPointer'
    m = re.match(r'^((?:' + IDENT + r'::)*' + IDENT + r')(<.*>)?\s*\*$', t)
    if m and m.group(1) not in ('char', 'void', 'wchar_t', 'char16_t', 'uchar', 'int', 'float', 'double'):
        return 'pointer'
    return None


def qualifier_chain(scope):
    names = []
    while scope is not None:
        if scope.kind in ('class', 'struct', 'namespace', 'method') and scope.name:
            names.extend(scope.names)
        scope = scope.parent
    return names


def parse_structs(rel, text, scopes):
    out = []
    for s in scopes:
        if s.kind != 'struct' or not s.name.endswith(SUFFIXES):
            continue
        parent = s.parent
        qualifier = parent.name if parent is not None and parent.kind in ('class', 'struct', 'namespace') else ''
        st = Struct(rel, s.name, qualifier, parent.kind if parent else '', text.count('\n', 0, s.start) + 1)
        st.scope = s
        for name, type_text, pos in members_of(text[s.start + 1:s.end], s.start + 1):
            st.fields.append((name, type_text))
            kind = hook_kind(type_text)
            if kind:
                st.hooks.append((name, kind, text.count('\n', 0, pos) + 1))
        out.append(st)
    return out


class Resolver:
    """Which struct a type spelling at a place of a file names."""

    def __init__(self, structs):
        self.by_qual = {}
        for st in structs:
            self.by_qual.setdefault((st.qualifier, st.name), []).append(st)
        self.class_aliases = {}   # (class, alias) -> struct
        self.by_name = {}
        for st in structs:
            self.by_name.setdefault(st.name, []).append(st)

    def qualified(self, qual, name, fallback=False):
        hits = self.by_qual.get((qual, name)) or []
        if not hits and (qual, name) in self.class_aliases:
            return self.class_aliases[(qual, name)]
        if not hits and fallback:
            # A namespace alias (`namespace catchup = ...`): a name only one struct has.
            hits = self.by_name.get(name) or []
        return hits[0] if len(hits) == 1 else None

    def resolve(self, spelling, pos, fileinfo):
        parts = [p.strip() for p in spelling.strip().lstrip(':').split('::')]
        name = parts[-1]
        if len(parts) > 1:
            qual = parts[-2]
            for alias_pos, end, alias, target in fileinfo.type_aliases:
                if alias == qual and alias_pos < pos <= end:
                    qual = target  # `using Selector = Owner;` then `Selector::Environment`
            return self.qualified(qual, name, fallback=True)
        for alias_pos, end, alias, target in fileinfo.aliases:
            if alias == name and alias_pos < pos <= end and target is not None:
                return target
        scope = innermost(fileinfo.scopes, pos)
        for qual in qualifier_chain(scope):
            hit = self.qualified(qual, name)
            if hit is not None:
                return hit
        for ns in fileinfo.namespaces:
            hit = self.qualified(ns, name)
            if hit is not None:
                return hit
        hits = self.by_qual.get(('', name)) or []
        if len(hits) == 1:
            return hits[0]
        hits = self.by_name.get(name) or []
        return hits[0] if len(hits) == 1 else None


class FileInfo:
    def __init__(self, rel, text):
        self.rel, self.text = rel, text
        self.scopes = scopes_of(text)
        self.aliases = []
        self.type_aliases = [(m.start(), enclosing_block_end(text, m.start()), m.group(1), m.group(2).split('::')[-1].strip())
                             for m in ALIAS.finditer(text)]
        self.namespaces = [n.split('::')[-1] for n in USING_NS.findall(text)]
        self.namespaces += [s.name for s in self.scopes if s.kind == 'namespace' and s.name]


TYPE_MENTION = re.compile(r'(?<![\w.>])((?:::)?(?:' + IDENT + r'\s*::\s*)*(' + IDENT + r'))\b(?!\s*::)')


def mentions(info, resolver, names):
    """Yields (start, end, struct) for each spelling in the file that names a struct of interest."""
    for m in TYPE_MENTION.finditer(info.text):
        if m.group(2) not in names or re.search(r'\b(struct|class|union|enum)\s+$', info.text[max(0, m.start() - 12):m.start()]):
            continue
        st = resolver.resolve(m.group(1), m.start(), info)
        if st is not None:
            yield m.start(), m.end(), st


def record(st, member, where):
    if any(member == h[0] for h in st.hooks):
        st.set_at.setdefault(member, where)


def field_type(resolver, st, field, infos):
    for name, type_text in st.fields:
        if name == field:
            t = re.sub(r'^(const\s+)?', '', type_text)
            t = re.sub(r'^std::optional<(.*)>$', r'\1', t).strip()
            info = infos.get(st.rel)
            if info is None:
                return None
            return resolver.resolve(t, st.scope.start + 1, info)
    return None


def initialiser(text, brace, st, resolver, infos, where):
    """Records what the braces at `brace` set of `st` (designated or positional)."""
    close = match_close(text, brace)
    inner = text[brace + 1:close]
    parts = [p for p in split_top(inner, ',')]
    if len(parts) == 1 and not parts[0].strip():
        return
    designated = any(re.match(r'\s*\.' + IDENT + r'\s*[={]', p) for p in parts)
    offset = brace + 1
    for index, part in enumerate(parts):
        if designated:
            m = re.match(r'\s*\.(' + IDENT + r')\s*(=?)\s*', part)
            if m:
                value = part[m.end():]
                if not stands_for_nothing(value):
                    record(st, m.group(1), where)
                nested = field_type(resolver, st, m.group(1), infos)
                if nested is not None and value.lstrip().startswith('{'):
                    initialiser(text, offset + m.end() + (len(value) - len(value.lstrip())), nested, resolver,
                                infos, where)
        elif index < len(st.fields) and not stands_for_nothing(part):
            record(st, st.fields[index][0], where)
        offset += len(part) + 1


def scan_sets(info, resolver, structs_by_name, infos, fields_of_class, returns):
    text = info.text
    names = set(structs_by_name)
    decls = []  # (pos, end, variable, struct)
    for start, end, st in mentions(info, resolver, names):
        where = f'{info.rel}:{text.count(chr(10), 0, start) + 1}'
        rest = text[end:]
        # A temporary: `Type{...}`.
        m = re.match(r'\s*\{', rest)
        if m:
            initialiser(text, end + m.end() - 1, st, resolver, infos, where)
            continue
        # A declaration: `Type [&*] name` then `;`, `=`, `{`, `(`, `,` or `)`.
        m = re.match(r'\s*(?:const\s*)?[&*]{0,2}\s*(' + IDENT + r')\s*([;={(,)\[])', rest)
        if not m or m.group(1) in ('operator', 'const', 'final', 'override'):
            continue
        variable, follow = m.group(1), m.group(2)
        after = end + m.end() - 1
        if follow == '(':
            holder = innermost(info.scopes, start)
            returns.setdefault(variable, set()).add((st, holder.name if holder is not None and holder.kind in ('class', 'struct') else ''))
            # A function returning the type: `return {...}` in its body builds one.
            close = match_close(text, after)
            tail = re.match(r'[^;{}]*?\{', text[close + 1:])
            if tail and not re.search(r'[;=]', text[close + 1:close + 1 + tail.end()]):
                body = close + tail.end()
                body_end = match_close(text, body)
                for r in re.finditer(r'\breturn\s*(?:(?:' + IDENT + r'\s*::\s*)*' + IDENT + r')?\s*\{',
                                     text[body:body_end]):
                    initialiser(text, body + r.end() - 1, st, resolver, infos, where)
                # A constructor-style call inside a declaration: `Type name(args)` sets nothing known.
            continue
        scope = innermost(info.scopes, start)
        if scope is not None and scope.kind in ('class', 'struct') and follow in ';={':
            fields_of_class.setdefault((scope.name, variable), st)
        block_end = enclosing_block_end(text, after if follow != ')' and follow != ',' else after)
        if follow == ')' or follow == ',':
            # A parameter: in scope through the body that follows the parameter list.
            block_end = enclosing_block_end(text, after)
        decls.append((start, block_end, variable, st))
        if follow == '{':
            initialiser(text, after, st, resolver, infos, where)
        elif follow == '=':
            m2 = re.match(r'\s*(?:(?:' + IDENT + r'\s*::\s*)*' + IDENT + r')?\s*\{', text[after + 1:])
            if m2:
                initialiser(text, after + m2.end(), st, resolver, infos, where)
    return decls


def made_by(returns, name, text):
    """The struct a function of this name hands out: the only one, or the only one whose owner the file names."""
    made = returns.get(name) or set()
    if len({st for st, _ in made}) > 1:
        made = {(st, owner) for st, owner in made if owner and re.search(r'\b' + re.escape(owner) + r'\b', text)}
    structs = {st for st, _ in made}
    return next(iter(structs)) if len(structs) == 1 else None


def scan_autos(info, resolver, infos, returns, decls):
    """`auto name = Type{...}`, `auto &name = Type(...)` and `auto name = makeType(...)`."""
    text = info.text
    for m in re.finditer(r'\bauto\s*&{0,2}\s*(' + IDENT + r')\s*=\s*((?:' + IDENT + r'\s*::\s*)*' + IDENT + r')\s*[{(]',
                         text):
        st = resolver.resolve(m.group(2), m.start(2), info)
        if st is None and text[m.end() - 1] == '(' and '::' in m.group(2):
            # `Owner::Environment::defaults()`: a struct's own factory.
            st = resolver.resolve(m.group(2).rsplit('::', 1)[0], m.start(2), info)
        if st is None and text[m.end() - 1] == '(':
            st = made_by(returns, m.group(2).split('::')[-1].strip(), text)
        if st is not None:
            decls.append((m.start(), enclosing_block_end(text, m.start()), m.group(1), st))
            if text[m.end() - 1] == '{':
                initialiser(text, m.end() - 1, st, resolver, infos, f'{info.rel}:{text.count(chr(10), 0, m.start()) + 1}')


def scan_assignments(info, resolver, decls, fields_of_class, infos, returns):
    text = info.text
    part = IDENT + r'(?:\s*\(\s*\))?'
    pattern = re.compile(r'(?<![\w.>])((?:this\s*->\s*)?' + part + r'(?:\s*(?:\.|->)\s*' + part + r')*)\s*(?:\.|->)\s*(' +
                         IDENT + r')\s*=(?!=)')
    for m in pattern.finditer(text):
        chain = re.split(r'\s*(?:\.|->)\s*', re.sub(r'^this\s*->\s*', '', m.group(1)))
        st = None
        for index, element in enumerate(chain):
            name = element.split('(')[0].strip()
            if '(' in element:
                # `owner->hooks().x = `: a member function that hands out the struct.
                st = made_by(returns, name, text)
            elif index == 0:
                for start, end, variable, typ in decls:
                    if variable == name and start <= m.start() <= end:
                        st = typ  # the latest declaration in scope wins
                if st is None:
                    scope = innermost(info.scopes, m.start())
                    for qual in qualifier_chain(scope):
                        if (qual, name) in fields_of_class:
                            st = fields_of_class[(qual, name)]
                            break
            elif st is not None:
                st = field_type(resolver, st, name, infos)
            if st is None and index < len(chain) - 1 and '(' not in chain[index + 1]:
                break
        if st is None:
            continue
        if stands_for_nothing(statement_rest(text, m.end())):
            continue
        record(st, m.group(2), f'{info.rel}:{text.count(chr(10), 0, m.start()) + 1}')


def read_tree(root):
    infos = {}
    for d in SCAN_DIRS:
        for folder, subdirs, files in os.walk(os.path.join(root, d)):
            subdirs.sort()
            for name in sorted(files):
                if name.endswith(EXTENSIONS):
                    path = os.path.join(folder, name)
                    rel = os.path.relpath(path, root).replace(os.sep, '/')
                    with open(path, encoding='utf-8', errors='replace') as f:
                        infos[rel] = FileInfo(rel, strip(f.read()))
    return infos


def analyse(root):
    infos = read_tree(root)
    structs = []
    for rel, info in infos.items():
        if rel.startswith('app/'):
            structs.extend(parse_structs(rel, info.text, info.scopes))
    resolver = Resolver(structs)
    # Aliases: `using Environment = Owner::Environment;` in a class body names it for the class.
    for info in infos.values():
        for m in ALIAS.finditer(info.text):
            scope = innermost(info.scopes, m.start())
            target = resolver.resolve(m.group(2), m.start(), info)
            if target is None:
                continue
            if scope is not None and scope.kind in ('class', 'struct'):
                resolver.class_aliases[(scope.name, m.group(1))] = target
            end = enclosing_block_end(info.text, m.start())
            info.aliases.append((m.start(), end, m.group(1), target))
    by_name = {}
    for st in structs:
        by_name.setdefault(st.name, []).append(st)
    for (qual, alias) in resolver.class_aliases:
        by_name.setdefault(alias, [])
    for info in infos.values():
        for _, _, alias, _ in info.aliases:
            by_name.setdefault(alias, [])
    fields_of_class, returns = {}, {}
    decls = {rel: scan_sets(info, resolver, by_name, infos, fields_of_class, returns) for rel, info in infos.items()}
    for rel, info in infos.items():
        scan_autos(info, resolver, infos, returns, decls[rel])
    for rel, info in infos.items():
        scan_assignments(info, resolver, decls[rel], fields_of_class, infos, returns)
    return structs


def read_list(path):
    entries, problems = {}, []
    with open(path, encoding='utf-8') as f:
        for number, line in enumerate(f, 1):
            line = line.strip()
            if not line or line.startswith('#'):
                continue
            key, _, reason = line.partition(': ')
            if not reason.strip():
                problems.append(f'{path}:{number}: "{line}" gives no reason')
                continue
            entries[key.strip()] = number
    return entries, problems


def check(root, list_path):
    structs = analyse(root)
    entries, problems = read_list(list_path)
    unset, known = {}, set()
    for st in structs:
        for name, kind, line in st.hooks:
            key = f'{st.rel} {st.label}::{name}'
            known.add(key)
            if name not in st.set_at:
                unset[key] = (st, name, kind, line)
    for key, (st, name, kind, line) in sorted(unset.items()):
        if key not in entries:
            problems.append(f'{st.rel}:{line}: {st.label}::{name} ({kind}) is set by no code of the program')
    for key, number in sorted(entries.items(), key=lambda kv: kv[1]):
        if key not in known:
            problems.append(f'{list_path}:{number}: "{key}" names no such member; take its line out')
        elif key not in unset:
            problems.append(f'{list_path}:{number}: "{key}" is set now; take its line out')
    return problems


def listing(root):
    for st in sorted(analyse(root), key=lambda s: (s.rel, s.line)):
        for name, kind, line in st.hooks:
            print(f'{st.rel}:{line}\t{st.label}::{name}\t{kind}\t{st.set_at.get(name, "UNSET")}')


SELF_TEST_TREE = {
    'app/features/a/alpha.h': '''
namespace feat {
class Alpha {
public:
    struct Environment {
        std::function<void()> fault;        // set by the wiring
        std::function<int()> count;         // set by a designated initialiser
        QPointer<QObject> owner;            // set positionally? no: only in a test
        Store *store = nullptr;             // set through the class's own field
        const char *tag = "";               // not a collaborator
        int limit = 3;                      // not a hook
        struct Inner { std::function<void()> nested; };
        void helper(std::function<void()> cb);
    };
    explicit Alpha(Environment env);
private:
    Environment env_;
};
struct BetaHooks {
    std::function<void()> fault;            // never set: another struct's fault does not count
    std::function<void()> ready;            // set in a lambda that builds the struct
    std::function<void()> gated;            // listed
    std::function<void()> gated2;           // set through a member function handing out the struct
};
class Holder {
public:
    BetaHooks &hooks() { return hooks_; }
private:
    BetaHooks hooks_;
};
struct GammaSteps {
    std::function<void()> first;
    std::function<void()> second;
};
class Delta {
public:
    struct Environment { std::function<void()> fault; GammaSteps steps; std::function<void()> other; };
    static Environment appEnvironment();
};
}
''',
    'app/features/a/alpha.cpp': '''
namespace feat {
Alpha::Alpha(Environment env) : env_(std::move(env)) {
    if (!env_.store) env_.store = defaultStore();
}
}
''',
    'app/shell/wiring.cpp': '''
using namespace feat;
Alpha::Environment alphaEnvironment() {
    Alpha::Environment e;
    e.fault = [] { report(); };   // e.count = 1 in a comment does not count
    log(".count = 1");
    return e;
}
Alpha::Environment alphaTwo() { return {.count = [] { return 1; }, .owner = nullptr}; }
void install(std::function<void(BetaHooks &)> f);
void build() {
    install([](BetaHooks &h) { h.ready = [] { go(); }; });
    owner->hooks().gated2 = [] { go(); };
    Delta::Environment other;
    other.other = {};
    other.fault = [] { return QString(); };
}
Delta::Environment Delta::appEnvironment() {
    Environment e{.fault = [] { go(); }};
    e.steps.first = [] { go(); };
    return e;
}
GammaSteps gamma() { return GammaSteps{[] { go(); }, [] { return std::nullopt; }}; }
''',
    'tests/app/a/alpha_test.cpp': '''
Alpha::Environment e; e.owner = new QObject; BetaHooks h; h.fault = [] {};
''',
}


def self_test():
    failed = []
    with tempfile.TemporaryDirectory() as tmp:
        for rel, text in SELF_TEST_TREE.items():
            path = os.path.join(tmp, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, 'w', encoding='utf-8') as f:
                f.write(text)
        structs = {st.label: st for st in analyse(tmp)}
        want_hooks = {
            'Alpha::Environment': {'fault', 'count', 'owner', 'store'},
            'feat::BetaHooks': {'fault', 'ready', 'gated', 'gated2'},
            'feat::GammaSteps': {'first', 'second'},
            'Delta::Environment': {'fault', 'other'},
        }
        want_set = {
            'Alpha::Environment': {'fault', 'count', 'store'},
            'feat::BetaHooks': {'ready', 'gated2'},
            'feat::GammaSteps': {'first'},
            'Delta::Environment': {'fault'},
        }
        for label, hooks in want_hooks.items():
            st = structs.get(label)
            if st is None:
                failed.append(f'{label} not found (found {sorted(structs)})')
                continue
            got = {h[0] for h in st.hooks}
            if got != hooks:
                failed.append(f'{label} hooks {sorted(got)}, expected {sorted(hooks)}')
            if set(st.set_at) != want_set[label]:
                failed.append(f'{label} set {sorted(st.set_at)}, expected {sorted(want_set[label])}')
        lst = os.path.join(tmp, 'list.txt')
        with open(lst, 'w', encoding='utf-8') as f:
            f.write('# gated\napp/features/a/alpha.h feat::BetaHooks::gated: only on a platform this is not\n'
                    'app/features/a/alpha.h feat::BetaHooks::ready: stale, it is set\n'
                    'app/features/a/alpha.h feat::BetaHooks::gone: no such member\n'
                    'app/features/a/alpha.h feat::GammaSteps::second\n')
        problems = check(tmp, lst)
        expect = ['Alpha::Environment::owner (QPointer) is set by no code', 'feat::BetaHooks::fault (std::function)',
                  'Delta::Environment::other', '"app/features/a/alpha.h feat::BetaHooks::ready" is set now',
                  '"app/features/a/alpha.h feat::BetaHooks::gone" names no such member', 'gives no reason']
        for e in expect:
            if not any(e in p for p in problems):
                failed.append(f'no problem reads "{e}": {problems}')
        if any('BetaHooks::gated' in p for p in problems):
            failed.append('a listed unset member was reported')
    for line in failed:
        print('self-test: ' + line)
    return 1 if failed else 0


def main(argv):
    if argv[1:] == ['--self-test']:
        return self_test()
    if len(argv) == 3 and argv[2] == '--list':
        listing(argv[1])
        return 0
    if len(argv) != 3:
        print(__doc__)
        return 2
    problems = check(argv[1], argv[2])
    for p in problems:
        print(p)
    if problems:
        print(f'{len(problems)} problem(s): wire each member in app/shell/ (or make a required one a constructor '
              f'argument, or remove a dead one); {argv[2]} lists only members a platform gate leaves unset.')
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
