#!/usr/bin/env python3
"""Finds lambdas, braced temporaries and conditional operators inside a co_await expression.

GCC 12 destroys such temporaries twice when the awaited coroutine suspends: a lambda that captures
a QString by value releases the string's data once too often, a `cond ? makeShared() : nullptr`
argument releases its shared pointer twice, and the heap is corrupted later, far from the cause.
The awaited task must be built in its own statement instead:

    auto task = run([text] { ... });
    co_await std::move(task);

Usage: coawait_temporaries.py DIR...   (exit 1 and one line per finding when any is found)
       coawait_temporaries.py --self-test
"""
import os
import re
import sys

LAMBDA = re.compile(r'\[[^\[\]]*\]\s*(\([^()]*\))?\s*(mutable\s*)?(->\s*[\w:<>, ]+\s*)?\{')
BRACED = re.compile(r'(\b[A-Za-z_][\w:]*(<[^;]*?>)?\s*\{)|([(,]\s*\{)')
AWAITER = re.compile(r'^\s*\w*Awaiter\s*\{\s*\}\s*$')


def strip(source):
    source = re.sub(r'/\*.*?\*/', lambda m: '\n' * m.group(0).count('\n'), source, flags=re.S)
    source = re.sub(r'//[^\n]*', '', source)
    source = re.sub(r'R"(\w*)\((.*?)\)\1"', lambda m: '""' + '\n' * m.group(0).count('\n'), source, flags=re.S)
    source = re.sub(r'"(\\.|[^"\\\n])*"', '""', source)
    return re.sub(r"'(\\.|[^'\\\n])*'", "''", source)


def awaited_expression(text, start):
    depth, j = 0, start
    while j < len(text):
        c = text[j]
        if c in '([{':
            depth += 1
        elif c in ')]}':
            if depth == 0:
                break
            depth -= 1
        elif c == ';' and depth == 0:
            break
        j += 1
    return text[start:j]


def findings(source):
    text = strip(source)
    for m in re.finditer(r'(?<!operator )\bco_await\b', text):
        expr = awaited_expression(text, m.end())
        if expr.strip().startswith('std::move') or AWAITER.match(expr) or expr.strip().startswith('*'):
            continue
        lam = LAMBDA.search(expr)
        kind = None
        if lam:
            kind = 'lambda'
        elif BRACED.search(expr):
            kind = 'braced temporary'
        elif '?' in expr:
            kind = 'conditional operator'
        if kind:
            yield text.count('\n', 0, m.start()) + 1, kind, ' '.join(expr.split())[:100]


def self_test():
    cases = [
        ('co_await run([text] { use(text); });', True),
        ('co_await run([]() -> QCoro::Task<void> { co_return; });', True),
        ('co_await send(request, {}, limit);', True),
        ('co_await apply(Settings{a, b});', True),
        ('co_await acquire(path, owner ? owner() : nullptr);', True),
        ('auto t = run([text] { use(text); });\nco_await std::move(t);', False),
        ('co_await fetch.get(limit);', False),
        ('co_await SetupAwaiter{};', False),
        ('co_await *gate;', False),
        ('// co_await run([x] {});\nco_await ready();', False),
        ('log("co_await f([x]{})"); co_await ready();', False),
    ]
    bad = [(src, want) for src, want in cases if bool(list(findings(src))) != want]
    for src, want in bad:
        print(f'self-test: expected {"a finding" if want else "none"} for: {src!r}')
    return 1 if bad else 0


def main(argv):
    if argv[1:] == ['--self-test']:
        return self_test()
    found = 0
    for root in argv[1:]:
        for folder, _, files in os.walk(root):
            for name in sorted(files):
                if not name.endswith(('.cpp', '.h')):
                    continue
                path = os.path.join(folder, name)
                with open(path, encoding='utf-8', errors='replace') as f:
                    source = f.read()
                for line, kind, expr in findings(source):
                    print(f'{path}:{line}: {kind} inside a co_await expression: co_await {expr}')
                    found += 1
    if found:
        print(f'{found} co_await expression(s) build temporaries that GCC 12 destroys twice; '
              'build the awaited task in its own statement.')
    return 1 if found else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
