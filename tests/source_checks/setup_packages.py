#!/usr/bin/env python3
"""Checks that scripts/setup/apt-packages.txt names everything the build links and the tests run.

  setup_packages.py BUILD_DIR PACKAGE_LIST   every system library on a link line of BUILD_DIR/build.ninja,
                                             and every system tool the App, its tests and ./rozi run,
                                             and every Python module fixture scripts import,
                                             belongs to a package of the list or to one of their
                                             dependencies (as installed); exit 1 names what is missing
  setup_packages.py --self-test              the dependency closure and the link-line reader on fixtures

A machine where earlier setups installed more than the list says builds anyway; a bare one stops at
the linker. This check sees the difference on any machine: it asks dpkg who owns each file, and
whether that owner is reachable from the list through Depends and Pre-Depends. Without dpkg (not a
Debian system) it skips (exit 77).
"""
import os
import re
import shutil
import subprocess
import sys

# Folders the linker searches for -lNAME on this platform (multiarch first).
LIB_DIRS = ['/usr/lib/x86_64-linux-gnu', '/lib/x86_64-linux-gnu', '/usr/lib', '/lib', '/usr/local/lib']
# Tools run by ./rozi, .ci/run and the tests' harnesses, besides those the sources name (below).
TOOLS = ['cmake', 'ninja', 'ccache', 'git', 'python3', 'pkg-config', 'xvfb-run', 'Xvfb', 'xauth',
         'dbus-daemon', 'dbus-send', 'dbus-run-session', 'gnome-keyring-daemon', 'pulseaudio', 'clang-16',
         'mutool', 'ffmpeg', 'ffprobe', 'espeak-ng', 'openssl',
         # the desktop calendar store that the device calendar tests start on a private bus
         '/usr/libexec/evolution-source-registry', '/usr/libexec/evolution-calendar-factory']
# A program that a source starts or looks up by name: start(QStringLiteral("ffprobe"), ...).
PROGRAM_LITERAL = re.compile(r'(?:\.start|setProgram|execute|startDetached|findExecutable)\(\s*'
                             r'(?:QStringLiteral\(|QLatin1String\()?"([A-Za-z0-9_.+-]+)"')
# Python modules that build-time fixture scripts import, from the system's Python.
MODULES = ['onnx', 'numpy']
SOURCE_DIRS = ['app', 'platform', 'host', 'tests', 'tools', 'extraction_worker', 'local_ai_helper', 'zuveziroz']


def read_list(path):
    names = []
    with open(path, encoding='utf-8') as f:
        for line in f:
            line = line.split('#', 1)[0]
            names += line.split()
    return names


def parse_depends(field):
    """'a (>= 1), b | c, d:any' -> [['a'], ['b', 'c'], ['d']]"""
    out = []
    for group in field.split(','):
        alts = [re.sub(r'[\s(\[].*$', '', a.strip()).split(':')[0] for a in group.split('|')]
        alts = [a for a in alts if a]
        if alts:
            out.append(alts)
    return out


def closure(roots, depends_of, providers_of):
    """Every package reachable from roots; an alternative group follows each installed member, a
    virtual name the installed packages that provide it."""
    seen, stack = set(), list(roots)
    while stack:
        name = stack.pop()
        targets = [name] + providers_of.get(name, [])
        for t in targets:
            if t in seen or t not in depends_of:
                continue
            seen.add(t)
            for group in depends_of[t]:
                stack += group
    return seen


def installed_packages():
    out = subprocess.run(['dpkg-query', '-W', '-f', '${Package}\t${Status}\t${Depends}\t${Pre-Depends}\t${Provides}\n'],
                         capture_output=True, text=True, check=True).stdout
    depends_of, providers_of = {}, {}
    for line in out.splitlines():
        cols = (line.split('\t') + [''] * 5)[:5]
        name, status, dep, pre, prov = cols
        if not status.endswith(' installed'):
            continue
        depends_of[name] = parse_depends(dep) + parse_depends(pre)
        for group in parse_depends(prov):
            providers_of.setdefault(group[0], []).append(name)
    return depends_of, providers_of


def link_inputs(ninja_text):
    """The system libraries of every link line: -lNAME flags and absolute paths outside the tree."""
    flags, paths = set(), set()
    for m in re.finditer(r'^\s*LINK_LIBRARIES = (.*)$', ninja_text, re.M):
        for token in m.group(1).split():
            if token.startswith('-l'):
                flags.add(token[2:])
            elif token.startswith('/usr/') or token.startswith('/lib/'):
                paths.add(token)
    return flags, paths


def resolve_flag(name):
    for d in LIB_DIRS:
        for suffix in ('.so', '.a'):
            p = os.path.join(d, 'lib' + name + suffix)
            if os.path.exists(p):
                return p
    return None


def owner_of(path):
    for candidate in (path, os.path.realpath(path)):
        r = subprocess.run(['dpkg-query', '-S', candidate], capture_output=True, text=True)
        if r.returncode == 0:
            # "pkg:arch, other: /path" -> the first owner
            return r.stdout.split(':', 1)[0].split(',')[0].strip()
        # dpkg records /lib and /usr/lib paths as they were shipped (merged /usr)
        alt = candidate[len('/usr'):] if candidate.startswith('/usr/lib') else '/usr' + candidate if candidate.startswith('/lib') else None
        if alt:
            r = subprocess.run(['dpkg-query', '-S', alt], capture_output=True, text=True)
            if r.returncode == 0:
                return r.stdout.split(':', 1)[0].split(',')[0].strip()
    return None


def named_programs(root):
    """Programs that process-starting sources name, when such a program exists on this machine."""
    names = set()
    for sub in SOURCE_DIRS:
        for dirpath, _, files in os.walk(os.path.join(root, sub)):
            for f in files:
                if not f.endswith(('.cpp', '.h')):
                    continue
                text = open(os.path.join(dirpath, f), encoding='utf-8', errors='replace').read()
                if 'QProcess' not in text and 'findExecutable' not in text:
                    continue
                for m in PROGRAM_LITERAL.finditer(text):
                    name = m.group(1)
                    if '.' in name and not name.startswith(('python', 'clang')):
                        continue
                    path = shutil.which(name)
                    if path and path.startswith(('/usr/bin/', '/bin/', '/usr/sbin/', '/sbin/')):
                        names.add(name)
    return names


def check(build_dir, list_path):
    if not shutil.which('dpkg-query'):
        print('no dpkg on this machine: skipped')
        return 77
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(list_path))))  # scripts/setup/FILE
    listed = read_list(list_path)
    depends_of, providers_of = installed_packages()
    missing_from_machine = [p for p in listed if p not in depends_of and p not in providers_of]
    reach = closure(listed, depends_of, providers_of)
    with open(os.path.join(build_dir, 'build.ninja'), encoding='utf-8') as f:
        flags, paths = link_inputs(f.read())
    problems = []
    for p in missing_from_machine:
        problems.append(f'listed package {p} is not installed here')
    for name in sorted(flags):
        path = resolve_flag(name)
        if not path:
            problems.append(f'-l{name}: no lib{name}.so or .a in {", ".join(LIB_DIRS)}')
            continue
        paths.add(path)
    for path in sorted(paths):
        owner = owner_of(path)
        if owner is None:
            problems.append(f'{path}: no package owns it')
        elif owner not in reach:
            problems.append(f'{path}: from {owner}, which the list does not name or pull in')
    tools = set(TOOLS) | named_programs(root)
    for tool in sorted(tools):
        # The system's copy counts where PATH finds a private one first (a Python of pyenv).
        found = [p for p in (shutil.which(tool), '/usr/bin/' + tool, '/bin/' + tool) if p and os.path.exists(p)]
        if not found:
            problems.append(f'tool {tool}: not on PATH')
            continue
        owners = [(p, owner_of(p)) for p in found]
        path, owner = next(((p, o) for p, o in owners if o), owners[0])
        if owner is None:
            problems.append(f'tool {tool} ({path}): no package owns it')
        elif owner not in reach:
            problems.append(f'tool {tool} ({path}): from {owner}, which the list does not name or pull in')
    for module in MODULES:
        r = subprocess.run(['/usr/bin/python3', '-c', f'import {module}; print({module}.__file__)'],
                           capture_output=True, text=True)
        path = r.stdout.strip()
        owner = owner_of(path) if r.returncode == 0 and path else None
        if r.returncode != 0:
            problems.append(f'python module {module}: /usr/bin/python3 cannot import it')
        elif owner is None:
            problems.append(f'python module {module} ({path}): no package owns it')
        elif owner not in reach:
            problems.append(f'python module {module} ({path}): from {owner}, which the list does not name or pull in')
    for p in problems:
        print(p)
    print(f'{len(listed)} listed packages reach {len(reach)}; {len(paths)} libraries, {len(tools)} tools and '
          f'{len(MODULES)} python modules checked')
    return 1 if problems else 0


def self_test():
    deps = {'top': [['mid'], ['alt-a', 'alt-b']], 'mid': [['virt']], 'alt-b': [], 'real': [['leaf']], 'leaf': [],
            'stray': []}
    prov = {'virt': ['real']}
    got = closure(['top'], deps, prov)
    assert got == {'top', 'mid', 'alt-b', 'real', 'leaf'}, got
    assert parse_depends('a (>= 1.2), b | c:any, d [amd64]') == [['a'], ['b', 'c'], ['d']]
    flags, paths = link_inputs('build x: link\n  LINK_LIBRARIES = lib/a.a  /usr/lib/x/libq.so  -ljpeg  -lm\n'
                               '  OTHER = -lnot\n')
    assert flags == {'jpeg', 'm'} and paths == {'/usr/lib/x/libq.so'}, (flags, paths)
    started = [m.group(1) for m in PROGRAM_LITERAL.finditer(
        'p.start(QStringLiteral("ffprobe"), args); q.setProgram("mutool"); '
        'map.insert(QStringLiteral("engine"), QStringLiteral("tesseract"));')]
    assert started == ['ffprobe', 'mutool'], started
    print('self-test passed')
    return 0


def main():
    if sys.argv[1:] == ['--self-test']:
        sys.exit(self_test())
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    sys.exit(check(sys.argv[1], sys.argv[2]))


if __name__ == '__main__':
    main()
