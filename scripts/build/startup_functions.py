#!/usr/bin/env python3
"""Writes app/startup-functions.txt: the functions of libRoziApp.so that run from the start of the
process to the idle welcome screen, one mangled name a line, in a stable order.

The App runs offscreen in a fresh home under callgrind with the start-up probe on, so it quits by
itself at the first frame that shows the welcome screen; every function of the library that ran
until then is listed. The build links the library with these functions first (app/CMakeLists.txt).
A list that has gone stale costs only start-up speed: names it lacks are placed with the rest of
the code, and names that no longer exist match nothing.

Usage: scripts/build/startup_functions.py [BUILD_DIR (build)] [--out FILE]
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

HEADER = """\
# Functions of libRoziApp.so run from the start of the process to the idle welcome screen, one
# mangled name a line; the library is linked with them first. Written by
# scripts/build/startup_functions.py (run it again after large changes to the start).
"""

LIBRARY = "libRoziApp.so"


def run_app(rozi, home, out_file):
    env = dict(os.environ)
    for name in ("ROZI_DEV_ACCOUNT", "DISPLAY", "WAYLAND_DISPLAY"):
        env.pop(name, None)
    env.update({
        "HOME": home,
        "XDG_CONFIG_HOME": os.path.join(home, ".config"),
        "XDG_DATA_HOME": os.path.join(home, ".local/share"),
        "XDG_CACHE_HOME": os.path.join(home, ".cache"),
        "XDG_RUNTIME_DIR": home,
        "QT_QPA_PLATFORM": "offscreen",
        "DBUS_SESSION_BUS_ADDRESS": "disabled:",
        "ROZI_STARTUP_PROBE": "1",
    })
    cmd = ["valgrind", "--tool=callgrind", "--demangle=no", "--compress-strings=no", "--compress-pos=no",
           "--callgrind-out-file=" + out_file, rozi]
    done = subprocess.run(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                          timeout=900)
    if "ROZI_PROBE" not in done.stderr or done.returncode != 0:
        sys.exit("the App did not reach the welcome screen under callgrind (exit %d):\n%s"
                 % (done.returncode, done.stderr[-3000:]))


def executed_functions(callgrind_out):
    """Names of the functions with a cost of their own in the library."""
    names = set()
    in_library = False
    for line in open(callgrind_out, encoding="utf-8", errors="replace"):
        if line.startswith("ob="):
            in_library = line.rstrip("\n").endswith("/" + LIBRARY)
        elif line.startswith("fn=") and in_library:
            names.add(line[3:].strip())
    # GCC emits a complete-object constructor or destructor (C1, D1) as an alias of the base-object
    # one (C2, D2), whose name the section carries; callgrind may name either.
    for name in list(names):
        for alias, base in (("C1E", "C2E"), ("D1E", "D2E"), ("C1I", "C2I")):
            if alias in name:
                names.add(name.replace(alias, base, 1))
    # Only names a section can carry (mangled names and clones of them).
    return sorted(n for n in names if re.fullmatch(r"[A-Za-z_][A-Za-z0-9_.]*", n))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build_dir", nargs="?", default="build")
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    parser.add_argument("--out", default=os.path.join(root, "app", "startup-functions.txt"))
    args = parser.parse_args()
    rozi = os.path.join(args.build_dir, "host", "rozi")
    if not os.access(rozi, os.X_OK):
        sys.exit("%s is not built" % rozi)
    if not shutil.which("valgrind"):
        sys.exit("valgrind is not installed (Debian package valgrind)")
    with tempfile.TemporaryDirectory(prefix="rozi-startup-functions-") as home:
        out_file = os.path.join(home, "callgrind.out")
        run_app(os.path.abspath(rozi), home, out_file)
        names = executed_functions(out_file)
    if not names:
        sys.exit("no function of %s ran" % LIBRARY)
    with open(args.out, "w") as f:
        f.write(HEADER)
        f.writelines(n + "\n" for n in names)
    print("%d functions written to %s" % (len(names), args.out))


if __name__ == "__main__":
    main()
