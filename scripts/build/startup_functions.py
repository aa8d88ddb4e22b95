#!/usr/bin/env python3
"""Writes app/startup-functions.txt: the functions of libRoziApp.so that run from the start of the
process to the idle welcome screen, one mangled name a line, in a stable order.

The App runs offscreen in a fresh home under callgrind twice: with the start-up probe on, so it
quits by itself at the first frame that shows the welcome screen, and then left idle at that screen
for half a minute more. Every function of the library that ran in either is listed. The build links the library with these functions first (app/CMakeLists.txt).
A list that has gone stale costs only start-up speed: names it lacks are placed with the rest of
the code, and names that no longer exist match nothing.

Usage: scripts/build/startup_functions.py [BUILD_DIR (build)] [--out FILE]
"""
import argparse
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HEADER = """\
# Functions of libRoziApp.so run from the start of the process to the idle welcome screen, one
# mangled name a line; the library is linked with them first. Written by
# scripts/build/startup_functions.py (run it again after large changes to the start).
"""

LIBRARY = "libRoziApp.so"


def app_environment(home, probe):
    env = dict(os.environ)
    for name in ("ROZI_DEV_ACCOUNT", "DISPLAY", "WAYLAND_DISPLAY", "ROZI_STARTUP_PROBE"):
        env.pop(name, None)
    env.update({
        "HOME": home,
        "XDG_CONFIG_HOME": os.path.join(home, ".config"),
        "XDG_DATA_HOME": os.path.join(home, ".local/share"),
        "XDG_CACHE_HOME": os.path.join(home, ".cache"),
        "XDG_RUNTIME_DIR": home,
        "QT_QPA_PLATFORM": "offscreen",
        "DBUS_SESSION_BUS_ADDRESS": "disabled:",
    })
    if probe:
        env["ROZI_STARTUP_PROBE"] = "1"
    return env


def callgrind(rozi, out_file):
    return ["valgrind", "--tool=callgrind", "--demangle=no", "--compress-strings=no", "--compress-pos=no",
            "--callgrind-out-file=" + out_file, rozi]


def run_to_welcome(rozi, home, out_file):
    """The start: the probe quits the App at the first frame of the welcome screen. Answers the
    seconds it took."""
    started = time.monotonic()
    done = subprocess.run(callgrind(rozi, out_file), env=app_environment(home, True), stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, text=True, timeout=900)
    if "ROZI_PROBE" not in done.stderr or done.returncode != 0:
        sys.exit("the App did not reach the welcome screen under callgrind (exit %d):\n%s"
                 % (done.returncode, done.stderr[-3000:]))
    return time.monotonic() - started


def run_idle(rozi, home, out_file, seconds):
    """What runs once the welcome screen shows (its timers, the work started in the background):
    the App left idle for `seconds`, then its counts dumped and the App ended."""
    app = subprocess.Popen(callgrind(rozi, out_file), env=app_environment(home, False), stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
    try:
        time.sleep(seconds)
        subprocess.run(["callgrind_control", "--dump", str(app.pid)], stdout=subprocess.DEVNULL, check=True,
                       timeout=300)
    finally:
        app.terminate()
        try:
            app.wait(120)
        except subprocess.TimeoutExpired:
            app.kill()
            app.wait()


def executed_functions(callgrind_outs):
    """Names of the functions with a cost of their own in the library."""
    names = set()
    for callgrind_out in callgrind_outs:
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
    # Profiled with the library linked in its plain order: valgrind names no function placed
    # outside .text.
    relink(args.build_dir, False)
    try:
        names = profile(rozi)
    finally:
        relink(args.build_dir, True)
    if not names:
        sys.exit("no function of %s ran" % LIBRARY)
    with open(args.out, "w") as f:
        f.write(HEADER)
        f.writelines(n + "\n" for n in names)
    print("%d functions written to %s (build %s again to link with them)" % (len(names), args.out, args.build_dir))


def relink(build_dir, ordered):
    subprocess.run(["cmake", "-DROZI_STARTUP_ORDER=" + ("ON" if ordered else "OFF"), build_dir], check=True,
                   stdout=subprocess.DEVNULL)
    if not ordered:
        subprocess.run(["cmake", "--build", build_dir, "--target", "rozi"], check=True, stdout=subprocess.DEVNULL)


def profile(rozi):
    with tempfile.TemporaryDirectory(prefix="rozi-startup-functions-") as work:
        rozi = os.path.abspath(rozi)
        start_home, idle_home = os.path.join(work, "start"), os.path.join(work, "idle")
        os.makedirs(start_home)
        os.makedirs(idle_home)
        seconds = run_to_welcome(rozi, start_home, os.path.join(work, "start.out"))
        run_idle(rozi, idle_home, os.path.join(work, "idle.out"), seconds + 30)
        return executed_functions(glob.glob(os.path.join(work, "*.out*")))


if __name__ == "__main__":
    main()
