#!/usr/bin/env python3
"""Writes an installer package: the program, the target archives and the trailer.

An independent second writer of the trailer, next to the packaging tool, so
that the end-to-end scenarios do not test the loader only against the code
that produced its input. It can also write what a sloppy or broken packaging
tool would: leftover bytes behind every text, and counts that do not fit.

Trailer, front to back, behind the program and the archives:
  M records of 16928 bytes (record M first, record 1 last), M,
  N entries of 128 bytes (entry N first, entry 1 last), N,
  the description (L bytes), L.
Counts and lengths are signed 32-bit little-endian.

Record (16928 bytes):
      0  256  target name: length byte + 255 characters
    256    1  required (0: optional)
    257  256  target folder: length byte + 255 characters
    513  32 x 512  registry lookups: key path (length byte + 255), value name (length byte + 255)
  16897    7  padding
  16904    8  archive offset from the first byte of the file (signed 64-bit)
  16912    8  archive size (signed 64-bit)
  16920    4  file count (signed 32-bit)
  16924    4  padding
Entry (128 bytes): length byte (0..127) + characters.
Texts are in the ANSI code page (1252 here).

Package description (JSON):
  {
    "description": "text",            or "descriptionHex": "48690d0a" (raw bytes)
    "watched": ["watched.exe", "kernel32.dll"],          entry 1 first
    "targets": [                                          record 1 (element 0) first
      { "name": "App", "required": true, "folder": "System32",
        "lookups": [["SOFTWARE\\\\Vendor\\\\App", "InstallDir"], ["", ""], ...],
        "zip": "payload.zip",           placed behind the program; relative to the JSON file
        "offset": 0, "size": 0, "fileCount": 0 }          each overrides what "zip" gives
    ],
    "leftover": true,                   junk behind every text and in every padding
    "counts": {"L": -1, "N": -1, "M": 7}                  written instead of the real values
  }
An empty key path ends the list of lookups for the installer; pairs listed
after it are still written, so a scenario can check that they are ignored.
"""

import argparse
import json
import os
import struct
import sys
import zipfile

RECORD_SIZE = 16928
ENTRY_SIZE = 128
TEXT_AREA = 255
LOOKUP_COUNT = 32
LOOKUP_SIZE = 512
OFF_NAME = 0
OFF_REQUIRED = 256
OFF_FOLDER = 257
OFF_LOOKUPS = 513
OFF_PAD1 = 16897
PAD1_SIZE = 7
OFF_ARCHIVE_OFFSET = 16904
OFF_ARCHIVE_SIZE = 16912
OFF_FILE_COUNT = 16920
OFF_PAD2 = 16924
PAD2_SIZE = 4
ENCODING = "cp1252"

JUNK = b"LEFTOVER~junk\\C:\\Windows\\"


def junk(size):
    return (JUNK * (size // len(JUNK) + 1))[:size]


class DescriptionError(Exception):
    pass


def encode(text, limit, what):
    data = text.encode(ENCODING)
    if len(data) > limit:
        raise DescriptionError(f"{what}: {len(data)} bytes, at most {limit} fit")
    return data


def text_field(text, leftover, what):
    """A length byte and a 255-character area."""
    data = encode(text, TEXT_AREA, what)
    rest = TEXT_AREA - len(data)
    return bytes([len(data)]) + data + (junk(rest) if leftover else bytes(rest))


def zip_file_count(path):
    with zipfile.ZipFile(path) as z:
        return sum(1 for info in z.infolist() if not info.is_dir())


def build_record(target, placed, leftover, index):
    what = f"target {index + 1}"
    record = bytearray(junk(RECORD_SIZE) if leftover else bytes(RECORD_SIZE))
    record[OFF_NAME:OFF_NAME + 256] = text_field(target.get("name", ""), leftover, what + " name")
    required = target.get("required", True)
    record[OFF_REQUIRED] = int(required) if isinstance(required, bool) else required
    record[OFF_FOLDER:OFF_FOLDER + 256] = text_field(target.get("folder", ""), leftover, what + " folder")
    lookups = target.get("lookups", [])
    if len(lookups) > LOOKUP_COUNT:
        raise DescriptionError(f"{what}: {len(lookups)} lookups, at most {LOOKUP_COUNT}")
    for k in range(LOOKUP_COUNT):
        key, value = lookups[k] if k < len(lookups) else ("", "")
        pair = text_field(key, leftover, f"{what} key {k}") + text_field(value, leftover, f"{what} value {k}")
        start = OFF_LOOKUPS + LOOKUP_SIZE * k
        record[start:start + LOOKUP_SIZE] = pair
    record[OFF_PAD1:OFF_PAD1 + PAD1_SIZE] = b"\xee" * PAD1_SIZE if leftover else bytes(PAD1_SIZE)
    record[OFF_PAD2:OFF_PAD2 + PAD2_SIZE] = b"\xee" * PAD2_SIZE if leftover else bytes(PAD2_SIZE)
    offset, size, count = placed
    struct.pack_into("<q", record, OFF_ARCHIVE_OFFSET, target.get("offset", offset))
    struct.pack_into("<q", record, OFF_ARCHIVE_SIZE, target.get("size", size))
    struct.pack_into("<i", record, OFF_FILE_COUNT, target.get("fileCount", count))
    return bytes(record)


def build_entry(text, leftover, index):
    data = encode(text, ENTRY_SIZE - 1, f"watched entry {index + 1}")
    rest = ENTRY_SIZE - 1 - len(data)
    return bytes([len(data)]) + data + (junk(rest) if leftover else bytes(rest))


def write_package(program, package, base_dir, output):
    with open(program, "rb") as f:
        image = f.read()
    leftover = bool(package.get("leftover", False))
    counts = package.get("counts", {})
    unknown = set(counts) - {"L", "N", "M"}
    if unknown:
        raise DescriptionError(f"unknown count(s) {sorted(unknown)}; known: L, N, M")

    out = bytearray(image)
    targets = package.get("targets", [])
    placed = []
    for target in targets:
        if "zip" in target:
            path = os.path.join(base_dir, target["zip"])
            with open(path, "rb") as f:
                archive = f.read()
            # A given file count spares the reading, so damaged archives can be placed.
            count = target["fileCount"] if "fileCount" in target else zip_file_count(path)
            placed.append((len(out), len(archive), count))
            out += archive
        else:
            placed.append((0, 0, 0))

    # Record M lies lowest in the file, record 1 directly in front of M.
    for i in reversed(range(len(targets))):
        out += build_record(targets[i], placed[i], leftover, i)
    out += struct.pack("<i", counts.get("M", len(targets)))

    watched = package.get("watched", [])
    for i in reversed(range(len(watched))):
        out += build_entry(watched[i], leftover, i)
    out += struct.pack("<i", counts.get("N", len(watched)))

    if "descriptionHex" in package:
        description = bytes.fromhex(package["descriptionHex"])
    else:
        description = package.get("description", "").encode(ENCODING)
    out += description
    out += struct.pack("<i", counts.get("L", len(description)))

    with open(output, "wb") as f:
        f.write(out)


def main(argv):
    parser = argparse.ArgumentParser(
        description="Writes an installer package (program + archives + trailer) from a JSON description.",
        epilog=__doc__.split("\n\n", 2)[2] if __doc__ else None,
        formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("program", help="the installer program (dist/win64/installer.exe)")
    parser.add_argument("package", help="the package description, JSON ('-' reads standard input)")
    parser.add_argument("output", help="the package to write")
    args = parser.parse_args(argv)
    try:
        if args.package == "-":
            package = json.load(sys.stdin)
            base_dir = os.getcwd()
        else:
            with open(args.package, encoding="utf-8") as f:
                package = json.load(f)
            base_dir = os.path.dirname(os.path.abspath(args.package))
        write_package(args.program, package, base_dir, args.output)
    except (OSError, ValueError, DescriptionError, zipfile.BadZipFile) as e:
        print(f"write_package: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
