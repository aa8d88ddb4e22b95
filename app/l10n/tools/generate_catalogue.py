#!/usr/bin/env python3
"""Generates the typed C++ message tables from the catalogue sources.

Usage: generate_catalogue.py --out DIR catalogue/en.json [catalogue/en_GB.json ...]

Each source is one JSON object in file order: "key": "text" for a plain text, or
"key": {"text": "...", "params": ["name:int", "name:String", "name:Object", ...]} for a message with
positional parameters (trailing parameters may be absent from the text). en.json is the reference and
must come first; every other file is named after its canonical locale (en_GB, pt_BR, de, ...), holds
only the texts it overrides, and takes the parameters from English.

The build fails (exit status 1, one line per fault on stderr) on: an unknown placeholder, a plural
or select without an `other` case, a plural on a parameter that is not an int, a key that English
lacks, a duplicate key, a message whose parameters do not parse, malformed JSON, a translated text
whose placeholders (names, plural and select parts, select cases) differ from the English ones, and
an English regional text (en_GB, ...) that repeats the English text it replaces.
"""
import argparse
import json
import os
import re
import sys

KEY_RE = re.compile(r'^[a-z][A-Za-z0-9]*$')
PARAM_RE = re.compile(r'^([a-z][A-Za-z0-9]*):(int|String|Object)$')
LOCALE_RE = re.compile(r'^[a-z]{2,3}(_[A-Z]{2})?$')
CPP_KEYWORDS = {
    'alignas', 'alignof', 'and', 'and_eq', 'asm', 'auto', 'bitand', 'bitor', 'bool', 'break', 'case', 'catch',
    'char', 'class', 'compl', 'concept', 'const', 'consteval', 'constexpr', 'constinit', 'const_cast',
    'continue', 'co_await', 'co_return', 'co_yield', 'decltype', 'default', 'delete', 'do', 'double',
    'dynamic_cast', 'else', 'enum', 'explicit', 'export', 'extern', 'false', 'float', 'for', 'friend', 'goto',
    'if', 'inline', 'int', 'long', 'mutable', 'namespace', 'new', 'noexcept', 'not', 'not_eq', 'nullptr',
    'operator', 'or', 'or_eq', 'private', 'protected', 'public', 'register', 'reinterpret_cast', 'requires',
    'return', 'short', 'signed', 'sizeof', 'static', 'static_assert', 'static_cast', 'struct', 'switch',
    'template', 'this', 'thread_local', 'throw', 'true', 'try', 'typedef', 'typeid', 'typename', 'union',
    'unsigned', 'using', 'virtual', 'void', 'volatile', 'wchar_t', 'while', 'xor', 'xor_eq',
    # Names the generated class uses itself.
    'localeName', 'plainText', 'message', 'format', 'lookup',
}
# Qt macros that would swallow an accessor of the same name.
CPP_KEYWORDS |= {'signals', 'slots', 'emit', 'foreach', 'forever'}


class CatalogueError(Exception):
    pass


def accessor_name(key):
    return key + '_' if key in CPP_KEYWORDS else key


# ---------------------------------------------------------------------------------------------
# Message syntax: literal text, {name}, {name, plural, =0{..} one{..} other{..}},
# {name, select, key{..} other{..}}. Everything else stands as written.

def parse_message(text, pos=0, depth=0):
    """Returns (nodes, pos). Nodes: ('lit', s) | ('arg', name) | ('plural'|'select', name, {case: nodes})."""
    nodes = []
    lit = []
    while pos < len(text):
        c = text[pos]
        if c == '}' and depth > 0:
            break
        if c == '{':
            if lit:
                nodes.append(('lit', ''.join(lit)))
                lit = []
            node, pos = parse_argument(text, pos, depth)
            nodes.append(node)
            continue
        if c == '}':
            raise CatalogueError('unbalanced "}" at offset %d' % pos)
        lit.append(c)
        pos += 1
    if lit:
        nodes.append(('lit', ''.join(lit)))
    return nodes, pos


def parse_argument(text, pos, depth):
    end = pos + 1
    m = re.compile(r'\s*([A-Za-z][A-Za-z0-9_]*)\s*(\}|,)').match(text, end)
    if not m:
        raise CatalogueError('bad placeholder at offset %d' % pos)
    name = m.group(1)
    if m.group(2) == '}':
        return ('arg', name), m.end()
    m2 = re.compile(r'\s*(plural|select)\s*,').match(text, m.end())
    if not m2:
        raise CatalogueError('unknown argument kind for "%s"' % name)
    kind = m2.group(1)
    p = m2.end()
    cases = {}
    case_re = re.compile(r'\s*(=\d+|[A-Za-z0-9_]+)\s*\{')
    while True:
        ws = re.compile(r'\s*').match(text, p)
        p = ws.end()
        if p >= len(text):
            raise CatalogueError('unterminated %s of "%s"' % (kind, name))
        if text[p] == '}':
            p += 1
            break
        cm = case_re.match(text, p)
        if not cm:
            raise CatalogueError('bad %s case of "%s" at offset %d' % (kind, name, p))
        sel = cm.group(1)
        if sel in cases:
            raise CatalogueError('duplicate case "%s" in %s of "%s"' % (sel, kind, name))
        body, p = parse_message(text, cm.end(), depth + 1)
        if p >= len(text) or text[p] != '}':
            raise CatalogueError('unterminated case "%s" of "%s"' % (sel, name))
        p += 1
        cases[sel] = body
    if 'other' not in cases:
        raise CatalogueError('%s of "%s" has no other case' % (kind, name))
    if kind == 'plural':
        for sel in cases:
            if not (sel.startswith('=') or sel in ('zero', 'one', 'two', 'few', 'many', 'other')):
                raise CatalogueError('unknown plural category "%s" of "%s"' % (sel, name))
    return (kind, name, cases), p


def check_nodes(nodes, params, where):
    types = dict(params)
    for node in nodes:
        if node[0] == 'lit':
            continue
        name = node[1]
        if name not in types:
            raise CatalogueError('%s: unknown placeholder "{%s}"' % (where, name))
        if node[0] == 'plural' and types[name] != 'int':
            raise CatalogueError('%s: plural on "%s", which is not an int' % (where, name))
        if node[0] in ('plural', 'select'):
            for body in node[2].values():
                check_nodes(body, params, where)


def placeholder_shape(nodes, shape=None):
    """The set of placeholders a text uses: (kind, name, select cases), plural cases left out since
    each language has its own plural categories."""
    if shape is None:
        shape = set()
    for node in nodes:
        if node[0] == 'lit':
            continue
        cases = frozenset(node[2]) if node[0] == 'select' else None
        shape.add((node[0], node[1], cases))
        if node[0] in ('plural', 'select'):
            for body in node[2].values():
                placeholder_shape(body, shape)
    return shape


def describe_shape(shape):
    parts = []
    for kind, name, cases in sorted(shape, key=lambda s: (s[1], s[0])):
        if kind == 'arg':
            parts.append('{%s}' % name)
        elif kind == 'plural':
            parts.append('{%s, plural}' % name)
        else:
            parts.append('{%s, select, %s}' % (name, ' '.join(sorted(cases))))
    return ', '.join(parts) or 'none'


# ---------------------------------------------------------------------------------------------

def load_source(path):
    def pairs(items):
        seen = set()
        for k, _ in items:
            if k in seen:
                raise CatalogueError('%s: duplicate key "%s"' % (path, k))
            seen.add(k)
        return items

    try:
        with open(path, encoding='utf-8') as f:
            items = json.load(f, object_pairs_hook=pairs)
    except json.JSONDecodeError as e:
        raise CatalogueError('%s: malformed JSON: %s' % (path, e))
    if not isinstance(items, list):
        raise CatalogueError('%s: the catalogue must be one JSON object' % path)
    out = []
    for key, value in items:
        if not KEY_RE.match(key):
            raise CatalogueError('%s: bad key name "%s"' % (path, key))
        if isinstance(value, str):
            out.append((key, value, None))
        elif isinstance(value, list) and all(isinstance(v, tuple) for v in value):
            d = dict(value)
            if set(d) - {'text', 'params'} or not isinstance(d.get('text'), str):
                raise CatalogueError('%s: "%s" needs "text" and optional "params"' % (path, key))
            params = d.get('params')
            if params is not None:
                if not isinstance(params, list):
                    raise CatalogueError('%s: "%s": params must be a list' % (path, key))
                parsed = []
                for p in params:
                    m = PARAM_RE.match(p) if isinstance(p, str) else None
                    if not m:
                        raise CatalogueError('%s: "%s": bad parameter %r' % (path, key, p))
                    if m.group(1) in (n for n, _ in parsed):
                        raise CatalogueError('%s: "%s": duplicate parameter %s' % (path, key, m.group(1)))
                    parsed.append((m.group(1), m.group(2)))
                params = parsed
            out.append((key, d['text'], params))
        else:
            raise CatalogueError('%s: "%s" must be a text or an object' % (path, key))
    return out


def build(sources):
    errors = []
    english = None
    locales = []
    for i, path in enumerate(sources):
        locale = os.path.splitext(os.path.basename(path))[0]
        if not LOCALE_RE.match(locale):
            errors.append('%s: file name is not a canonical locale name' % path)
            continue
        if i == 0 and locale != 'en':
            errors.append('%s: the English source en.json must come first' % path)
            break
        try:
            entries = load_source(path)
        except CatalogueError as e:
            errors.append(str(e))
            continue
        if locale == 'en':
            english = []
            for key, text, params in entries:
                where = '%s: "%s"' % (path, key)
                if key.lower() in (k.lower() for k, _, _ in english):
                    errors.append('%s: key differs from another only in case' % where)
                try:
                    nodes, _ = parse_message(text)
                    check_nodes(nodes, params or [], where)
                except CatalogueError as e:
                    errors.append(str(e) if str(e).startswith(path) else '%s: %s' % (where, e))
                    continue
                english.append((key, text, params))
            continue
        if english is None:
            break
        eng = {k: (t, p) for k, t, p in english}
        table = {}
        for key, text, params in entries:
            where = '%s: "%s"' % (path, key)
            if key not in eng:
                errors.append('%s: key missing from English' % where)
                continue
            eparams = eng[key][1]
            if params is not None and params != eparams:
                errors.append('%s: parameters differ from English' % where)
                continue
            if (eparams is None) != (params is None and isinstance(text, str) and eparams is None):
                pass
            try:
                nodes, _ = parse_message(text)
                check_nodes(nodes, eparams or [], where)
            except CatalogueError as e:
                errors.append(str(e) if str(e).startswith(path) else '%s: %s' % (where, e))
                continue
            etext = eng[key][0]
            if locale.startswith('en_') and text == etext:
                errors.append('%s: repeats the English text it replaces' % where)
                continue
            ours, theirs = placeholder_shape(nodes), placeholder_shape(parse_message(etext)[0])
            if ours != theirs:
                errors.append('%s: placeholders differ from English (%s instead of %s)'
                              % (where, describe_shape(ours), describe_shape(theirs)))
                continue
            table[key] = text
        locales.append((locale, table))
    if english is None and not errors:
        errors.append('no English source given')
    if errors:
        raise CatalogueError('\n'.join(errors))
    return english, locales


def cpp_string(s):
    out = []
    for ch in s:
        o = ord(ch)
        if ch == '\\':
            out.append('\\\\')
        elif ch == '"':
            out.append('\\"')
        elif ch == '\n':
            out.append('\\n')
        elif ch == '?':
            out.append('\\?')  # no trigraphs
        elif 32 <= o < 127:
            out.append(ch)
        elif o <= 0xFFFF:
            out.append('\\u%04X' % o)
        else:
            out.append('\\U%08X' % o)
    return '"' + ''.join(out) + '"'


CPP_TYPES = {'int': 'qint64', 'String': 'const QString &', 'Object': 'const QString &'}


def emit(english, locales, out_dir):
    plain = [(k, t) for k, t, p in english if p is None]
    msgs = [(k, t, p) for k, t, p in english if p is not None]
    plain_index = {k: i for i, (k, _) in enumerate(plain)}
    msg_index = {k: i for i, (k, _, _) in enumerate(msgs)}

    h = []
    h.append('// Generated from the catalogue sources by generate_catalogue.py. Do not edit.')
    h.append('#pragma once\n')
    h.append('#include <QString>\n#include <QStringView>\n#include <QVariantList>\n')
    h.append('#include <cstddef>\n#include <optional>\n')
    h.append('struct CatalogueTable;\n')
    h.append('// One message table: the texts of one locale, with English for every text the locale does not')
    h.append('// give. A cheap value (a pointer to static data); plain texts are read without allocating.')
    h.append('class AppLocalizations {')
    h.append('public:')
    h.append('    static constexpr std::size_t kPlainCount = %d;' % len(plain))
    h.append('    static constexpr std::size_t kMessageCount = %d;\n' % len(msgs))
    h.append('    explicit AppLocalizations(const CatalogueTable *table) : table_(table) { }\n')
    h.append('    // Canonical name of the locale ("en", "en_GB", "de"); it also selects the plural rules.')
    h.append('    const QString &localeName() const;')
    h.append('    // The plain text of `key`, or nullptr when `key` names no plain text.')
    h.append('    const QString *plainText(QStringView key) const;')
    h.append('    // A message with parameters by key, arguments in parameter order (ints as numbers). Returns')
    h.append('    // nothing when `key` names no message with parameters.')
    h.append('    std::optional<QString> message(QStringView key, const QVariantList &args) const;')
    h.append('    // Every plain key, in catalogue order.')
    h.append('    static QStringView plainKey(std::size_t index);')
    h.append('    static QStringView messageKey(std::size_t index);')
    h.append('    const QString &plainAt(std::size_t index) const;\n')
    for k, _ in plain:
        h.append('    const QString &%s() const { return plainAt(%d); }' % (accessor_name(k), plain_index[k]))
    h.append('')
    for k, _, params in msgs:
        args = ', '.join('%s %s' % (CPP_TYPES[t], n) for n, t in params)
        h.append('    QString %s(%s) const;' % (accessor_name(k), args))
    h.append('\nprivate:')
    h.append('    const CatalogueTable *table_;')
    h.append('};\n')

    c = []
    c.append('// Generated from the catalogue sources by generate_catalogue.py. Do not edit.')
    c.append('#include "l10n/app_localizations_generated.h"\n')
    c.append('#include "l10n/catalogue_table.h"\n')
    c.append('#include <algorithm>\n#include <array>\n')
    c.append('namespace {\n')
    c.append('const QString kEnPlain[] = {')
    for k, t in plain:
        c.append('    QStringLiteral(%s),' % cpp_string(t))
    c.append('};')
    c.append('const char16_t *const kEnMessages[] = {')
    for k, t, _ in msgs:
        c.append('    u%s,' % cpp_string(t))
    c.append('};')
    c.append('const QString kEnName = QStringLiteral("en");')
    table_names = []
    for locale, table in locales:
        ident = 'k' + ''.join(p.capitalize() for p in locale.split('_'))
        own_plain = [(k, t) for k, t in table.items() if k in plain_index]
        own_msgs = [(k, t) for k, t in table.items() if k in msg_index]
        c.append('const QString %sOwn[] = {' % ident)
        for k, t in own_plain:
            c.append('    QStringLiteral(%s),' % cpp_string(t))
        if not own_plain:
            c.append('    QString(),')
        c.append('};')
        own_pos = {k: i for i, (k, _) in enumerate(own_plain)}
        c.append('const QString *const %sPlain[] = {' % ident)
        for k, _ in plain:
            if k in own_pos:
                c.append('    &%sOwn[%d],' % (ident, own_pos[k]))
            else:
                c.append('    &kEnPlain[%d],' % plain_index[k])
        c.append('};')
        own_m = dict(own_msgs)
        c.append('const char16_t *const %sMessages[] = {' % ident)
        for k, t, _ in msgs:
            c.append('    u%s,' % cpp_string(own_m[k]) if k in own_m else '    kEnMessages[%d],' % msg_index[k])
        c.append('};')
        c.append('const QString %sName = QStringLiteral(%s);' % (ident, cpp_string(locale)))
        table_names.append((locale, ident))
    c.append('const QString *const kEnPlainPtrs[] = {')
    for i in range(len(plain)):
        c.append('    &kEnPlain[%d],' % i)
    c.append('};')
    # Sorted key indexes for lookups by name.
    c.append('const char16_t *const kPlainKeys[] = {')
    for k, _ in plain:
        c.append('    u"%s",' % k)
    c.append('};')
    c.append('const char16_t *const kMessageKeys[] = {')
    for k, _, _ in msgs:
        c.append('    u"%s",' % k)
    c.append('};')
    c.append('constexpr std::array<unsigned short, %d> kPlainSorted = {%s};' % (
        len(plain), ', '.join(str(plain_index[k]) for k in sorted(plain_index))))
    c.append('constexpr std::array<unsigned short, %d> kMessageSorted = {%s};' % (
        len(msgs), ', '.join(str(msg_index[k]) for k in sorted(msg_index))))
    # Parameter layouts.
    c.append('const MessageParam kParams[] = {')
    offsets = []
    n = 0
    for k, _, params in msgs:
        offsets.append((n, len(params)))
        for name, t in params:
            c.append('    {u"%s", MessageParam::%s},' % (name, {'int': 'Int', 'String': 'String', 'Object': 'Object'}[t]))
            n += 1
    if n == 0:
        c.append('    {u"", MessageParam::Int},')
    c.append('};')
    c.append('const MessageLayout kLayouts[] = {')
    for off, cnt in offsets:
        c.append('    {%d, %d},' % (off, cnt))
    c.append('};')
    c.append('\n}  // namespace\n')
    c.append('const CatalogueTable kCatalogueEn = {&kEnName, kEnPlainPtrs, kEnMessages};')
    for locale, ident in table_names:
        c.append('const CatalogueTable kCatalogue%s = {&%sName, %sPlain, %sMessages};' % (ident[1:], ident, ident, ident))
    c.append('const CatalogueTable *const kCatalogueLocales[] = {&kCatalogueEn%s};' % ''.join(
        ', &kCatalogue%s' % ident[1:] for _, ident in table_names))
    c.append('const std::size_t kCatalogueLocaleCount = %d;\n' % (1 + len(table_names)))
    c.append('const MessageParam *catalogueParams(std::size_t index, std::size_t *count) {')
    c.append('    *count = kLayouts[index].count;')
    c.append('    return kParams + kLayouts[index].offset;')
    c.append('}\n')
    c.append('const QString &AppLocalizations::plainAt(std::size_t index) const { return *table_->plain[index]; }')
    c.append('const QString &AppLocalizations::localeName() const { return *table_->localeName; }')
    c.append('QStringView AppLocalizations::plainKey(std::size_t index) { return QStringView(kPlainKeys[index]); }')
    c.append('QStringView AppLocalizations::messageKey(std::size_t index) { return QStringView(kMessageKeys[index]); }\n')
    c.append('int catalogueFindPlain(QStringView key) {')
    c.append('    auto it = std::lower_bound(kPlainSorted.begin(), kPlainSorted.end(), key,')
    c.append('        [](unsigned short i, QStringView k) { return QStringView(kPlainKeys[i]) < k; });')
    c.append('    return it != kPlainSorted.end() && QStringView(kPlainKeys[*it]) == key ? *it : -1;')
    c.append('}')
    c.append('int catalogueFindMessage(QStringView key) {')
    c.append('    auto it = std::lower_bound(kMessageSorted.begin(), kMessageSorted.end(), key,')
    c.append('        [](unsigned short i, QStringView k) { return QStringView(kMessageKeys[i]) < k; });')
    c.append('    return it != kMessageSorted.end() && QStringView(kMessageKeys[*it]) == key ? *it : -1;')
    c.append('}\n')
    for k, _, params in msgs:
        args = ', '.join('%s %s' % (CPP_TYPES[t], n) for n, t in params)
        vals = ', '.join('MessageArg(%s)' % n for n, _ in params)
        c.append('QString AppLocalizations::%s(%s) const {' % (accessor_name(k), args))
        c.append('    const MessageArg args[] = {%s};' % vals)
        c.append('    return formatCatalogueMessage(table_->messages[%d], *table_->localeName, kParams + %d, args, %d);'
                 % (msg_index[k], offsets[msg_index[k]][0], len(params)))
        c.append('}')

    os.makedirs(os.path.join(out_dir, 'l10n'), exist_ok=True)
    write_if_changed(os.path.join(out_dir, 'l10n', 'app_localizations_generated.h'), '\n'.join(h) + '\n')
    write_if_changed(os.path.join(out_dir, 'l10n', 'app_localizations_generated.cpp'), '\n'.join(c) + '\n')


def write_if_changed(path, text):
    try:
        with open(path, encoding='utf-8') as f:
            if f.read() == text:
                return
    except OSError:
        pass
    with open(path, 'w', encoding='utf-8') as f:
        f.write(text)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--out', help='output directory; without it the sources are only checked')
    ap.add_argument('sources', nargs='+')
    a = ap.parse_args()
    try:
        english, locales = build(a.sources)
    except CatalogueError as e:
        for line in str(e).split('\n'):
            print('catalogue error: ' + line, file=sys.stderr)
        return 1
    if a.out:
        emit(english, locales, a.out)
    return 0


if __name__ == '__main__':
    sys.exit(main())
