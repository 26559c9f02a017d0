#!/usr/bin/env python3
"""Crash harness of the installation transaction (native build).

Installs a new version of a three-target product over the old one with
install_package and kills the installing process (SIGKILL) at a random
point: at a random file-system call of the transaction
(--kill-after-calls) or after a random time. Then runs the recovery
(install_package --recover) and checks that every target is byte for byte
the old tree (content, write time, read-only bit) or, only when the
recovery says the commit had ended, the new tree, and that no staged file,
file kept aside or journal is left.

With --wine N it also runs the Windows build under wine64 in a fresh
prefix, N times: the package itself (`/S`) is killed (SIGKILL to the Wine
process) after a random time, and the next start of the package (`/S
/CHECK`) must recover through the journal it announced.

Usage: tests/installer/transaction-crash.py [--runs N] [--wine N] [--seed N]
                                  [--dist DIR] [--stub FILE] [--keep DIR]

  --runs N     native kill-and-recover runs (default 50)
  --wine N     runs under wine64 as well (default 0)
  --seed N     random seed (default: from the clock; printed)
  --dist DIR   install_package and zapack (default dist/native)
  --stub FILE  the installer program behind which zapack packs (default
               dist/win64/installer.exe)
  --keep DIR   work in DIR and keep it (default: a temporary folder)

Prints one line per run that went wrong and a summary. Exit code: 0 when
every run ended as the old or the new version with nothing left behind, 1
otherwise, 2 on bad usage or a missing program.
"""

import argparse
import hashlib
import json
import os
import random
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
TARGETS = ("one", "two", "three")
# An old file's write time: fixed, so that trees compare.
OLD_TIME_NS = 1_600_000_000 * 1_000_000_000


def write(path, data, read_only=False):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(data)
    os.utime(path, ns=(OLD_TIME_NS, OLD_TIME_NS))
    if read_only:
        path.chmod(stat.S_IRUSR | stat.S_IRGRP | stat.S_IROTH)


def make_versions(work, rng):
    """old/<target>/ as installed, new/<target>/ as packed: a few hundred
    files, some replaced, some new in new folders, some left alone."""
    counts = {"one": 160, "two": 110, "three": 60}
    for target in TARGETS:
        for i in range(counts[target]):
            folder = f"d{i % 7}/s{i % 3}" if i % 4 else ""
            name = f"{folder}/f{i}.bin" if folder else f"f{i}.bin"
            size = rng.choice((0, 17, 900, 5000, 70000))
            old = rng.randbytes(size)
            new = rng.randbytes(size + 1)
            kind = i % 5
            if kind in (0, 1, 2):  # replaced
                write(work / "old" / target / name, old, read_only=(i % 23 == 0))
                write(work / "new" / target / name, new)
            elif kind == 3:  # new
                write(work / "new" / target / ("added" + str(i % 4)) / name, new)
            else:  # only in the old version: stays as it is
                write(work / "old" / target / name, old)
        write(work / "old" / target / "user settings.cfg", b"the user's own file")


def build_package(work, zapack, stub):
    manifest = {
        "description": "Crash harness package.",
        "targets": [{"name": t, "required": True, "folder": f"new/{t}",
                     "lookups": [{"key": "SOFTWARE\\ZipInstallerCrash", "value": t}]} for t in TARGETS],
    }
    (work / "manifest.json").write_text(json.dumps(manifest))
    subprocess.run([str(zapack), "build", str(work / "manifest.json"), "-o", str(work / "package.exe"),
                    "--stub", str(stub)], check=True, stdout=subprocess.DEVNULL)
    return work / "package.exe"


def snapshot(root):
    """path -> (digest, write time, read-only) of every file; folders as
    path -> None."""
    tree = {}
    for folder, dirs, files in os.walk(root):
        for d in dirs:
            tree[os.path.relpath(os.path.join(folder, d), root)] = None
        for f in files:
            p = os.path.join(folder, f)
            st = os.lstat(p)
            with open(p, "rb") as h:
                digest = hashlib.sha256(h.read()).hexdigest()
            tree[os.path.relpath(p, root)] = (digest, st.st_mtime_ns, not st.st_mode & stat.S_IWUSR)
    return tree


def fresh_copy(work, name):
    dest = work / name
    if dest.exists():
        for folder, _, files in os.walk(dest):
            for f in files:
                os.chmod(os.path.join(folder, f), stat.S_IRUSR | stat.S_IWUSR)
        shutil.rmtree(dest)
    shutil.copytree(work / "old", dest, copy_function=shutil.copy2)
    return dest


def folders_of(root):
    return [str(root / t) for t in TARGETS]


def leftovers(root):
    return sorted(str(p.relative_to(root)) for p in root.rglob("~za*"))


def wine_runs(runs, rng, work, package):
    """The Windows build under wine64: killed after a random time, then
    recovered by the package's next start. Returns the number of runs that
    went wrong."""
    sys.path.insert(0, str(ROOT / "tests" / "e2e"))
    sys.dont_write_bytecode = True
    import wine_ui  # noqa: E402  (the e2e helpers: ci_up, ci_down)
    wine_ui.ci_up(ROOT)
    try:
        drive = Path(os.environ["WINEPREFIX"]) / "drive_c"
        shutil.copy(package, drive / "package.exe")
        recovery = drive / "ProgramData" / "ZipInstaller" / "Recovery"

        def wine(*argv, limit=300):
            return subprocess.run([wine_ui.wine64(), *argv], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL, timeout=limit).returncode

        def fresh():
            target = drive / "crash"
            if target.exists():
                for folder, _, files in os.walk(target):
                    for f in files:
                        os.chmod(os.path.join(folder, f), stat.S_IRUSR | stat.S_IWUSR)
                shutil.rmtree(target)
            shutil.copytree(work / "old", target, copy_function=shutil.copy2)
            return target

        for t in TARGETS:
            wine("reg", "add", "HKLM\\SOFTWARE\\ZipInstallerCrash", "/v", t, "/d", f"C:\\crash\\{t}", "/f",
                 "/reg:32")
        target = fresh()
        old_tree = snapshot(target)
        t0 = time.monotonic()
        code = wine("C:\\package.exe", "/S")
        full_time = time.monotonic() - t0
        new_tree = snapshot(target)
        if code != 255 or new_tree == old_tree or leftovers(target):
            print(f"transaction-crash: wine: the uninterrupted run did not install cleanly (exit code {code})")
            return 1
        print(f"transaction-crash: wine: {full_time:.2f} s per installation")
        counts = {"old": 0, "new": 0, "mixed": 0, "left": 0}
        for run in range(1, runs + 1):
            target = fresh()
            delay = rng.uniform(0, full_time)
            proc = subprocess.Popen([wine_ui.wine64(), "C:\\package.exe", "/S"], stdin=subprocess.DEVNULL,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(delay)
            proc.send_signal(signal.SIGKILL)
            proc.wait()
            check = wine("C:\\package.exe", "/S", "/CHECK")
            tree = snapshot(target)
            left = leftovers(target) + sorted(p.name for p in recovery.glob("*")) if recovery.exists() \
                else leftovers(target)
            how = f"wine run {run}, killed after {delay * 1000:.0f} ms, next start's exit code {check}"
            if tree == old_tree:
                counts["old"] += 1
            elif tree == new_tree:
                counts["new"] += 1
            else:
                counts["mixed"] += 1
                differ = sorted(k for k in set(tree) | set(old_tree) if tree.get(k) != old_tree.get(k))
                print(f"{how}: neither version; differs from the old in {differ[:5]}")
            if left:
                counts["left"] += 1
                print(f"{how}: left behind {left[:5]}")
        print(f"transaction-crash: wine: {runs} runs: {counts['old']} old version, {counts['new']} new version, "
              f"{counts['mixed']} mixed, {counts['left']} with files left behind")
        return counts["mixed"] + counts["left"]
    finally:
        wine_ui.ci_down(ROOT)


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--runs", type=int, default=50)
    ap.add_argument("--wine", type=int, default=0)
    ap.add_argument("--seed", type=int, default=None)
    ap.add_argument("--dist", type=Path, default=ROOT / "dist" / "native")
    ap.add_argument("--stub", type=Path, default=ROOT / "dist" / "win64" / "installer.exe")
    ap.add_argument("--keep", type=Path, default=None)
    args = ap.parse_args(argv)
    install = args.dist / "install_package"
    zapack = args.dist / "zapack"
    for program in (install, zapack, args.stub):
        if not program.is_file():
            print(f"transaction-crash: {program} missing; run scripts/build native win64 first", file=sys.stderr)
            return 2
    seed = args.seed if args.seed is not None else int(time.time())
    rng = random.Random(seed)
    print(f"transaction-crash: seed {seed}, {args.runs} runs")

    work = args.keep or Path(tempfile.mkdtemp(prefix="za-crash-"))
    work.mkdir(parents=True, exist_ok=True)
    try:
        make_versions(work, random.Random(seed))
        package = build_package(work, zapack, args.stub)

        # The new version and the length of an uninterrupted run.
        reference = fresh_copy(work, "reference")
        old_tree = snapshot(reference)
        t0 = time.monotonic()
        out = subprocess.run([str(install), "--kill-after-calls", "1000000000", str(package),
                              *folders_of(reference)], check=True, capture_output=True, text=True).stdout
        full_time = time.monotonic() - t0
        calls = int(next(line.split(":")[1] for line in out.splitlines() if line.startswith("Transaction calls:")))
        new_tree = snapshot(reference)
        if new_tree == old_tree or leftovers(reference):
            print("transaction-crash: the uninterrupted run did not install cleanly", file=sys.stderr)
            return 1
        print(f"transaction-crash: {calls} transaction calls, {full_time:.2f} s per installation")

        counts = {"old": 0, "new": 0, "mixed": 0, "left": 0}
        for run in range(1, args.runs + 1):
            target = fresh_copy(work, "run")
            if run % 2:
                how = f"killed at call {rng.randint(1, calls)}"
                cmd = [str(install), "--kill-after-calls", how.split()[-1], str(package), *folders_of(target)]
                subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            else:
                delay = rng.uniform(0, full_time * 1.1)
                how = f"killed after {delay * 1000:.0f} ms"
                proc = subprocess.Popen([str(install), str(package), *folders_of(target)],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                time.sleep(delay)
                proc.send_signal(signal.SIGKILL)
                proc.wait()
            recovered = subprocess.run([str(install), "--recover", *folders_of(target)],
                                       capture_output=True, text=True)
            tree = snapshot(target)
            left = leftovers(target)
            finished = "had put every file in place" in recovered.stdout
            if tree == old_tree:
                counts["old"] += 1
            elif tree == new_tree:
                counts["new"] += 1
            else:
                counts["mixed"] += 1
                differ = sorted(k for k in set(tree) | set(old_tree) if tree.get(k) != old_tree.get(k))
                print(f"run {run} ({how}): neither version; differs from the old in {differ[:5]}")
            if left:
                counts["left"] += 1
                print(f"run {run} ({how}): left behind {left[:5]}")
            if tree == new_tree and not finished and recovered.returncode == 0 and \
                    "no journal" not in recovered.stdout:
                print(f"run {run} ({how}): the new version without a finished commit")
        print(f"transaction-crash: {args.runs} runs: {counts['old']} old version, {counts['new']} new version, "
              f"{counts['mixed']} mixed, {counts['left']} with files left behind")
        bad = counts["mixed"] + counts["left"]
        if args.wine > 0:
            bad += wine_runs(args.wine, rng, work, package)
        return 0 if bad == 0 else 1
    finally:
        if args.keep is None:
            for folder, _, files in os.walk(work):
                for f in files:
                    try:
                        os.chmod(os.path.join(folder, f), stat.S_IRUSR | stat.S_IWUSR)
                    except OSError:
                        pass
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
