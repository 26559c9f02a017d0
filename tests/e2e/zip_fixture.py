#!/usr/bin/env python3
"""Writes the target archives of the end-to-end scenarios and checks what the
installer extracted from them, both from one archive description.

  zip_fixture.py make DESCRIPTION ARCHIVE    writes the archive
  zip_fixture.py check DESCRIPTION FOLDER    compares FOLDER with the archive's items;
                                             prints each difference, exit code 1 if any
DESCRIPTION is a JSON file, '-' reads standard input:
  {
    "entries": [
      {"name": "readme.txt", "text": "content",            file content (UTF-8), or
                             "zeros": 1000000,              that many zero bytes
       "date": [2021, 7, 15, 13, 45, 31],                   the item's date-time, local time
       "attr": 33,                                          external attributes (MS-DOS bits)
       "method": "deflate"},                                or "store" (the default)
      {"name": "docs/", "attr": 16}                         a folder item
    ],
    "bulk": {"prefix": "many/f", "count": 500},   small files many/f0000.txt ... behind the
                                                   entries, each holding its own name
    "damage": "signatures"      every ZIP signature overwritten: no directory and no
                                local header can be found, so the archive cannot be opened
    "damage": "directory"       the central directory's and end records' signatures
                                overwritten: only the local headers are left, so the
                                directory has to be rebuilt from them
    "damage": "crc:NAME"        the CRC-32 of item NAME is wrong (in both its headers), so
                                that item fails its check when it is extracted
  }
Items are written in list order, which is also their central directory order.
The archives are made by Python's zipfile, a producer independent of the
engine. Times are stored in MS-DOS form, in 2-second steps, so an odd second
is stored as the even second below it; check expects the stored value, read
as local time with the UTC offset in force now (as Wine converts it).
"""

import calendar
import json
import os
import struct
import sys
import time
import zipfile

DEFAULT_DATE = (2020, 1, 2, 3, 4, 6)
DEFAULT_ATTR = 0x20
SIGNATURES = (b"PK\x03\x04", b"PK\x01\x02", b"PK\x05\x06", b"PK\x06\x06", b"PK\x06\x07", b"PK\x07\x08")
DIRECTORY_SIGNATURES = (b"PK\x01\x02", b"PK\x05\x06", b"PK\x06\x06", b"PK\x06\x07")
CHUNK = 1 << 20


def load(path):
    if path == "-":
        description = json.load(sys.stdin)
    else:
        with open(path, encoding="utf-8") as f:
            description = json.load(f)
    bulk = description.get("bulk")
    if bulk:
        names = (f"{bulk['prefix']}{i:04d}.txt" for i in range(bulk["count"]))
        description["entries"] = description.get("entries", []) + [{"name": n, "text": n} for n in names]
    return description


def is_folder(entry):
    return entry["name"].endswith("/")


def content(entry):
    if "zeros" in entry:
        return bytes(entry["zeros"])
    return entry.get("text", "").encode("utf-8")


def make(description, archive):
    with zipfile.ZipFile(archive, "w") as z:
        for entry in description["entries"]:
            info = zipfile.ZipInfo(entry["name"], date_time=tuple(entry.get("date", DEFAULT_DATE)))
            info.create_system = 0  # MS-DOS: the low byte of the external attributes holds the attribute bits
            info.external_attr = entry.get("attr", 0x10 if is_folder(entry) else DEFAULT_ATTR)
            info.compress_type = zipfile.ZIP_DEFLATED if entry.get("method") == "deflate" else zipfile.ZIP_STORED
            z.writestr(info, b"" if is_folder(entry) else content(entry))
    if description.get("damage") in ("signatures", "directory"):
        with open(archive, "rb") as f:
            data = f.read()
        for signature in SIGNATURES if description["damage"] == "signatures" else DIRECTORY_SIGNATURES:
            data = data.replace(signature, b"XX" + signature[2:])
        with open(archive, "wb") as f:
            f.write(data)
    elif str(description.get("damage", "")).startswith("crc:"):
        wrong_crc(archive, description["damage"][len("crc:"):])
    elif "damage" in description:
        raise ValueError(f"unknown damage {description['damage']!r}")


def wrong_crc(archive, name):
    """Flips the bits of NAME's CRC-32 in its local and its central header."""
    with zipfile.ZipFile(archive) as z:
        info = z.getinfo(name)
        central = z.start_dir
    with open(archive, "r+b") as f:
        data = bytearray(f.read())
        wrong = struct.pack("<I", info.CRC ^ 0xFFFFFFFF)
        data[info.header_offset + 14 : info.header_offset + 18] = wrong
        pos = central
        while data[pos : pos + 4] == b"PK\x01\x02":
            name_len, extra_len, comment_len = struct.unpack_from("<HHH", data, pos + 28)
            if data[pos + 46 : pos + 46 + name_len] == name.encode("utf-8"):
                data[pos + 16 : pos + 20] = wrong
            pos += 46 + name_len + extra_len + comment_len
        f.seek(0)
        f.write(data)


def expected_mtime(date):
    # The stored value: seconds in 2-second steps, read as local time.
    y, mo, d, h, mi, s = date
    local = calendar.timegm((y, mo, d, h, mi, s - s % 2, 0, 0, 0))
    return local - time.localtime().tm_gmtoff


def same_content(path, entry):
    if "zeros" in entry:
        left = entry["zeros"]
        with open(path, "rb") as f:
            while True:
                block = f.read(CHUNK)
                if not block:
                    return left == 0
                if block.count(0) != len(block) or len(block) > left:
                    return False
                left -= len(block)
    with open(path, "rb") as f:
        return f.read() == content(entry)


def check(description, folder):
    problems = []
    for entry in description["entries"]:
        name = entry["name"]
        path = os.path.join(folder, *name.rstrip("/").split("/"))
        if is_folder(entry):
            if not os.path.isdir(path):
                problems.append(f"{name}: folder missing")
            continue
        if not os.path.isfile(path):
            problems.append(f"{name}: file missing")
            continue
        if not same_content(path, entry):
            problems.append(f"{name}: content differs ({os.path.getsize(path)} bytes)")
        want = expected_mtime(entry.get("date", DEFAULT_DATE))
        got = int(os.stat(path).st_mtime)
        if got != want:
            problems.append(f"{name}: last-write time {time.strftime('%Y-%m-%d %H:%M:%S', time.gmtime(got))} UTC, "
                            f"expected {time.strftime('%Y-%m-%d %H:%M:%S', time.gmtime(want))} UTC")
    return problems


def main(argv):
    if len(argv) != 3 or argv[0] not in ("make", "check"):
        print(__doc__.split("\n\n")[1], file=sys.stderr)
        return 2
    try:
        description = load(argv[1])
        if argv[0] == "make":
            make(description, argv[2])
            return 0
        problems = check(description, argv[2])
    except (OSError, ValueError, KeyError, TypeError) as e:
        print(f"zip_fixture: {e}", file=sys.stderr)
        return 2
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
