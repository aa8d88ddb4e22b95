#!/usr/bin/env python3
"""Checks that no object of the build reaches an executable twice.

  linked_twice.py BUILD_DIR      exit 1 naming every executable under BUILD_DIR that defines a
                                 symbol which a shared library of BUILD_DIR it loads defines too
  linked_twice.py --self-test    the check on a small build of its own (needs cc and ar)

A static library linked into a shared library and again into an executable that loads it puts the
same object into the process twice: its globals are constructed twice, on one address or on two,
and AddressSanitizer stops the program with an ODR violation. An object belongs to the shared
library or to the executable, never to both.
"""
import concurrent.futures
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

# Strong definitions: code, data, read-only data, zero-filled data, small data. Weak and unique
# symbols (inline functions, templates, vtables of inline classes) may repeat by design.
STRONG = set('TDBRGS')
# Symbols every linked program or library carries for itself.
OWN = re.compile(r'^(_init|_fini|_start|_edata|_end|__bss_start|__data_start|data_start|_IO_stdin_used|'
                 r'__dso_handle|__libc_csu_\w+|__TMC_END__|_DYNAMIC|_GLOBAL_OFFSET_TABLE_|'
                 r'__(asan|ubsan|lsan|sanitizer|sancov)\w*|__odr_asan\w*)$')
# Qt links the resources of a static library into every program that links it, so that their
# initialisers run; a second copy registers the same bytes under the same names.
QT_RESOURCES = re.compile(r'^_Z\d+q(Init|Cleanup)Resources_\w+v$')
NM_LINE = re.compile(r'^(?:[0-9a-fA-F]+\s+)?([A-Za-z])\s+(\S+)')


def elf_kind(path):
    """'exe' for an ELF program (it has an interpreter), 'lib' for a shared object, else None."""
    try:
        with open(path, 'rb') as f:
            head = f.read(64)
            if len(head) < 64 or head[:4] != b'\x7fELF' or head[4] != 2 or head[5] != 1:
                return None
            e_type, = struct.unpack_from('<H', head, 16)
            if e_type not in (2, 3):
                return None
            e_phoff, = struct.unpack_from('<Q', head, 32)
            e_phentsize, e_phnum = struct.unpack_from('<HH', head, 54)
            f.seek(e_phoff)
            table = f.read(e_phentsize * e_phnum)
    except OSError:
        return None
    for i in range(e_phnum):
        p_type, = struct.unpack_from('<I', table, i * e_phentsize)
        if p_type == 3:  # PT_INTERP
            return 'exe'
    return 'lib' if e_type == 3 else None


def strong_symbols(nm_output):
    """The names that an nm listing defines strongly."""
    out = set()
    for line in nm_output.splitlines():
        m = NM_LINE.match(line.strip())
        if m and m.group(1) in STRONG and not OWN.match(m.group(2)) and not QT_RESOURCES.match(m.group(2)):
            out.add(m.group(2))
    return out


def needed(readelf_output):
    return re.findall(r'\(NEEDED\)\s+Shared library: \[([^\]]+)\]', readelf_output)


def run(args):
    return subprocess.run(args, check=True, capture_output=True, text=True, errors='replace').stdout


def find_elves(build_dir):
    exes, libs = [], {}
    for folder, dirs, files in os.walk(build_dir):
        dirs[:] = [d for d in dirs if d not in ('CMakeFiles', '.git') and not d.endswith('_autogen')]
        for name in files:
            path = os.path.join(folder, name)
            if os.path.islink(path):
                # A library is loaded by its soname, often a link to the file.
                if '.so' in name and elf_kind(path) == 'lib':
                    libs.setdefault(name, os.path.realpath(path))
                continue
            if not os.access(path, os.X_OK) and '.so' not in name:
                continue
            kind = elf_kind(path)
            if kind == 'exe':
                exes.append(path)
            elif kind == 'lib':
                libs.setdefault(name, path)
    return exes, libs


def check(build_dir):
    """[(executable, library, [symbols])] for every symbol an executable and a library it loads
    both define."""
    exes, libs = find_elves(build_dir)
    lib_symbols = {}

    def symbols_of_lib(path):
        if path not in lib_symbols:
            lib_symbols[path] = strong_symbols(run(['nm', '-D', '--defined-only', path]))
        return lib_symbols[path]

    def one(exe):
        ours = [libs[n] for n in needed(run(['readelf', '-d', exe])) if n in libs]
        if not ours:
            return []
        own = strong_symbols(run(['nm', '--defined-only', exe]))
        found = []
        for lib in ours:
            both = sorted(own & symbols_of_lib(lib))
            if both:
                found.append((exe, lib, both))
        return found

    # The libraries first, once each, so that the threads below only read the table.
    for exe in exes:
        for n in needed(run(['readelf', '-d', exe])):
            if n in libs:
                symbols_of_lib(libs[n])
    found = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=min(8, os.cpu_count() or 1)) as pool:
        for result in pool.map(one, sorted(exes)):
            found.extend(result)
    return found


def self_test():
    cc = shutil.which('cc')
    if not cc or not shutil.which('ar') or not shutil.which('nm') or not shutil.which('readelf'):
        print('cc, ar, nm and readelf are needed', file=sys.stderr)
        return 1
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        def write(name, text):
            with open(os.path.join(tmp, name), 'w') as f:
                f.write(text)
        write('part.c', 'int part_count = 1;\nint part_value(void) { return part_count; }\n')
        write('lib.c', 'int part_value(void);\nint lib_value(void) { return part_value(); }\n')
        write('main.c', 'int part_value(void);\nint lib_value(void);\n'
                        'int main(void) { return part_value() + lib_value() - 2; }\n')
        sh = lambda *a: subprocess.run(a, check=True, cwd=tmp, capture_output=True)
        sh(cc, '-fPIC', '-c', 'part.c', '-o', 'part.o')
        sh('ar', 'rcs', 'libpart.a', 'part.o')
        sh(cc, '-fPIC', '-shared', 'lib.c', '-o', 'libshared.so', '-L.', '-lpart')
        os.makedirs(os.path.join(tmp, 'bin'))
        # The static library before the shared one: its object reaches the program twice.
        sh(cc, 'main.c', '-o', 'bin/twice', '-L.', '-lpart', '-lshared', '-Wl,-rpath,' + tmp)
        # The shared library first: the program takes the object from it alone.
        sh(cc, 'main.c', '-o', 'bin/once', '-L.', '-lshared', '-lpart', '-Wl,-rpath,' + tmp)
        got = [(os.path.relpath(e, tmp), os.path.basename(l), s) for e, l, s in check(tmp)]
        want = [('bin/twice', 'libshared.so', ['part_count', 'part_value'])]
        if got != want:
            failures.append(f'got {got!r}, want {want!r}')
    if strong_symbols('0000 T a\n0000 W b\n0000 V c\n         U d\n0000 B e\n0000 T _init\n'
                      '0000 T _Z25qInitResources_rozi_fontsv\n') != {'a', 'e'}:
        failures.append('strong_symbols reads the wrong names')
    for f in failures:
        print(f, file=sys.stderr)
    return 1 if failures else 0


def main(argv):
    if argv[1:] == ['--self-test']:
        return self_test()
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    found = check(argv[1])
    for exe, lib, names in found:
        shown = ', '.join(names[:5]) + (f' and {len(names) - 5} more' if len(names) > 5 else '')
        print(f'{os.path.relpath(exe, argv[1])} defines what {os.path.basename(lib)} defines too ({shown}): '
              f'an object of a static library reaches it twice; link the shared library alone',
              file=sys.stderr)
    return 1 if found else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
