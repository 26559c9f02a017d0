#!/usr/bin/env python3
"""Damages seed archives at random and checks what zaextract makes of them.

Usage: tests/tools/zaextract/mutate-archives.py [-n COUNT] [--seed S] [--zaextract PROGRAM]
                                [--reference PROGRAM] [--keep DIR] [-v]
                                [SEED_ARCHIVE...]

Each mutant is a seed archive with one random change: bits flipped, the end
cut off, bytes inserted, a range overwritten, or bytes appended (zeros or
random, as download padding leaves them). The same --seed gives the same
mutants. zaextract -x runs on each into a folder of its own, and the rule is:

  * it never exits 0 having written a file whose bytes differ from the
    seed's item of that name, and
  * when the mutation only appended bytes, it never exits 0 with fewer files
    than the seed gave.

A break of the rule is a violation; so are a crash (killed by a signal) and
a run that takes longer than the time limit. Without SEED_ARCHIVE the seeds
are made here (plain, streamed with data descriptors, streamed with Zip64
descriptors, with empty files and folders), plus examples/demo.zip, the
method fixtures of build/native/tests/methods and the archives of
../shared/zip-corpus when they are there. A seed is an archive that
Python's zipfile reads whole (no encryption, every CRC right), so that the
seed set hardly depends on the program under test, and that zaextract
extracts completely (exit 0); what it writes for the seed is the reference
(--reference: another zaextract chooses the seeds and writes the
references, so that two builds meet the same mutants).
When a 7z program is already on PATH, each mutant also goes through it and
the disagreements are counted (information only).

The last line reads "mutants N, exit 0 M, violations V"; the exit code is 1
when there was a violation. It runs outside CI: a run of 2000 mutants takes
a minute or two.
"""

import argparse
import io
import os
import random
import shutil
import subprocess
import sys
import tempfile
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
TIME_LIMIT_S = 30
MAX_SEED_BYTES = 512 * 1024


class Unseekable(io.RawIOBase):
    """A write-only stream without tell/seek, so zipfile streams its items
    with data descriptors, as a writer into a pipe does."""

    def __init__(self):
        self.data = bytearray()

    def writable(self):
        return True

    def write(self, b):
        self.data += b
        return len(b)


def text(rng, size):
    words = [b"alpha", b"bravo", b"charlie", b"delta", b"echo", b"\n", b"1234567890"]
    out = bytearray()
    while len(out) < size:
        out += rng.choice(words) + b" "
    return bytes(out[:size])


def made_seeds(rng):
    items = [
        ("readme.txt", text(rng, 3000), zipfile.ZIP_DEFLATED),
        ("docs/", None, zipfile.ZIP_STORED),
        ("docs/stored.bin", bytes(rng.randrange(256) for _ in range(700)), zipfile.ZIP_STORED),
        ("docs/empty.txt", b"", zipfile.ZIP_STORED),
        ("docs/big.txt", text(rng, 40000), zipfile.ZIP_DEFLATED),
        ("zero.dat", b"", zipfile.ZIP_DEFLATED),
    ]
    seeds = {}
    plain = io.BytesIO()
    with zipfile.ZipFile(plain, "w") as z:
        for name, data, method in items:
            if data is None:
                z.writestr(zipfile.ZipInfo(name), b"")
            else:
                z.writestr(name, data, compress_type=method)
    seeds["made-plain.zip"] = plain.getvalue()
    for label, force in (("made-streamed.zip", False), ("made-streamed-zip64.zip", True)):
        sink = Unseekable()
        with zipfile.ZipFile(sink, "w") as z:
            for name, data, method in items:
                if data is None:
                    continue
                info = zipfile.ZipInfo(name, date_time=(2025, 4, 15, 12, 0, 0))
                info.compress_type = method
                with z.open(info, "w", force_zip64=force) as f:
                    f.write(data)
        seeds[label] = bytes(sink.data)
    return seeds


def default_seed_files():
    paths = [os.path.join(ROOT, "examples", "demo.zip")]
    for folder in (os.path.join(ROOT, "tests", "archive", "fixtures"), os.path.join(ROOT, "build", "native", "tests", "methods"),
                   os.path.join(os.path.dirname(ROOT), "shared", "zip-corpus")):
        for base, dirs, files in os.walk(folder):
            dirs.sort()
            if os.path.basename(base) == "hostile":
                dirs[:] = []
                continue
            paths += [os.path.join(base, f) for f in sorted(files) if f.endswith(".zip")]
    return [p for p in paths if os.path.isfile(p)]


def zipfile_reads(data):
    """Whether Python's zipfile reads every item, unencrypted, with its CRC."""
    try:
        with zipfile.ZipFile(io.BytesIO(data)) as z:
            for info in z.infolist():
                if info.flag_bits & 1:
                    return False
                z.read(info)
        return True
    except Exception:
        return False


def run(argv, cwd=None):
    try:
        p = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                           cwd=cwd, timeout=TIME_LIMIT_S)
        return p.returncode, p.stderr.decode("utf-8", "replace")
    except subprocess.TimeoutExpired:
        return "timeout", ""


def files_under(folder):
    out = {}
    for base, _, files in os.walk(folder):
        for f in files:
            path = os.path.join(base, f)
            if os.path.islink(path):
                continue
            with open(path, "rb") as fh:
                out[os.path.relpath(path, folder)] = fh.read()
    return out


def extract(program, archive_bytes, work):
    archive = os.path.join(work, "a.zip")
    with open(archive, "wb") as fh:
        fh.write(archive_bytes)
    out = os.path.join(work, "out")
    os.mkdir(out)
    code, err = run([program, "-q", "-x", archive, "-d", out, "-o", "always"], cwd=work)
    files = files_under(out) if code != "timeout" else {}
    shutil.rmtree(out, ignore_errors=True)
    return code, err, files


def extract_7z(program, work):
    out = os.path.join(work, "out7")
    os.mkdir(out)
    code, _ = run([program, "x", "-y", "-pnone", "-o" + out, os.path.join(work, "a.zip")], cwd=work)
    files = files_under(out) if code != "timeout" else {}
    shutil.rmtree(out, ignore_errors=True)
    return code, files


def mutate(rng, data):
    data = bytearray(data)
    kind = rng.choice(["flip", "flip", "flip", "cut", "insert", "overwrite", "append"])
    if kind == "flip":
        for _ in range(rng.choice([1, 1, 1, 2, 4, 8])):
            i = rng.randrange(len(data))
            data[i] ^= 1 << rng.randrange(8)
    elif kind == "cut":
        del data[rng.randrange(1, len(data)):]
    elif kind == "insert":
        i = rng.randrange(len(data) + 1)
        data[i:i] = bytes(rng.randrange(256) for _ in range(rng.randint(1, 16)))
    elif kind == "overwrite":
        i = rng.randrange(len(data))
        n = min(rng.randint(1, 64), len(data) - i)
        data[i:i + n] = bytes(rng.randrange(256) for _ in range(n))
    else:
        n = rng.choice([1, 1, 2, 7, 100, 512, 4096])
        data += bytes(n) if rng.random() < 0.5 else bytes(rng.randrange(256) for _ in range(n))
    return kind, bytes(data)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("-n", "--count", type=int, default=2000)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--zaextract", default=os.path.join(ROOT, "dist", "native", "zaextract"))
    parser.add_argument("--reference", help="the zaextract that chooses the seeds and extracts the references "
                        "(default: the one under test); give the same one to compare two builds on the same seeds")
    parser.add_argument("--keep", help="copy each violating mutant into this folder")
    parser.add_argument("-v", "--verbose", action="store_true")
    parser.add_argument("seeds", nargs="*")
    args = parser.parse_args()
    program = os.path.abspath(args.zaextract)
    if not os.access(program, os.X_OK):
        sys.exit(f"mutate-archives: {program} is not a program (build it, or give --zaextract)")
    reference_program = os.path.abspath(args.reference) if args.reference else program
    other = next((shutil.which(n) for n in ("7z", "7zz", "7za") if shutil.which(n)), None)
    rng = random.Random(args.seed)

    candidates = {}
    if args.seeds:
        paths = args.seeds
    else:
        candidates.update(made_seeds(random.Random(args.seed)))
        paths = default_seed_files()
    for path in paths:
        if os.path.getsize(path) <= MAX_SEED_BYTES:
            with open(path, "rb") as fh:
                candidates[path] = fh.read()

    with tempfile.TemporaryDirectory(prefix="mutate-archives.") as work:
        seeds = []
        readable = 0
        for label, data in sorted(candidates.items()):
            if not data or not zipfile_reads(data):
                if args.verbose:
                    print(f"seed left out (zipfile does not read it whole): {label}")
                continue
            readable += 1
            code, _, files = extract(reference_program, data, work)
            if code == 0 and files:
                seeds.append((label, data, files))
            elif args.verbose:
                print(f"seed left out (exit {code}, {len(files)} files): {label}")
        if not seeds:
            sys.exit("mutate-archives: no seed archive extracts completely")
        print(f"seeds: {len(seeds)} (zipfile reads {readable}, zaextract extracts {len(seeds)} of them)" +
              (f"; comparing with {other}" if other else ""))

        counts = {"mutants": 0, "exit 0": 0, "violations": 0, "crashes": 0, "time-outs": 0, "exit 0 unknown name": 0}
        by_kind = {}
        disagree = {"7z fails, zaextract 0": 0, "7z succeeds, zaextract fails": 0, "both succeed, files differ": 0}
        for n in range(args.count):
            label, original, reference = seeds[rng.randrange(len(seeds))]
            kind, data = mutate(rng, original)
            counts["mutants"] += 1
            code, err, files = extract(program, data, work)
            kind_counts = by_kind.setdefault(kind, [0, 0, 0])
            kind_counts[0] += 1
            kind_counts[1] += code == 0
            problems = []
            if code == "timeout":
                counts["time-outs"] += 1
                problems.append("time-out")
            elif code < 0 or code in (132, 134, 135, 136, 139):
                counts["crashes"] += 1
                problems.append(f"crash (exit {code})")
            elif code == 0:
                counts["exit 0"] += 1
                for name, content in files.items():
                    if name in reference and reference[name] != content:
                        problems.append(f"{name}: {len(content)} bytes differ from the seed's {len(reference[name])}")
                    elif name not in reference:
                        counts["exit 0 unknown name"] += 1
                if kind == "append" and len(files) < len(reference):
                    problems.append(f"{len(files)} files of the seed's {len(reference)}")
            if problems:
                counts["violations"] += 1
                kind_counts[2] += 1
                print(f"violation #{n} {kind} of {label} (exit {code}): " + "; ".join(problems))
                if args.verbose and err:
                    print("  " + err.strip().replace("\n", "\n  "))
                if args.keep:
                    os.makedirs(args.keep, exist_ok=True)
                    with open(os.path.join(args.keep, f"mutant-{n}-{kind}.zip"), "wb") as fh:
                        fh.write(data)
            if other:
                other_code, other_files = extract_7z(other, work)
                # Its exit code 1 is a warning (trailing data, say): the files were written.
                other_ok = other_code in (0, 1)
                if not other_ok and code == 0:
                    disagree["7z fails, zaextract 0"] += 1
                elif other_ok and code not in (0, "timeout"):
                    disagree["7z succeeds, zaextract fails"] += 1
                elif other_ok and code == 0 and other_files != files:
                    disagree["both succeed, files differ"] += 1
            os.remove(os.path.join(work, "a.zip"))

    print("by mutation (mutants/exit 0/violations): " +
          ", ".join(f"{k} {v[0]}/{v[1]}/{v[2]}" for k, v in sorted(by_kind.items())))
    if other:
        print("against 7z: " + ", ".join(f"{k} {v}" for k, v in disagree.items()))
    print(", ".join(f"{k} {v}" for k, v in counts.items() if k not in ("mutants", "exit 0", "violations")))
    print(f"mutants {counts['mutants']}, exit 0 {counts['exit 0']}, violations {counts['violations']}")
    return 1 if counts["violations"] else 0


if __name__ == "__main__":
    sys.exit(main())
