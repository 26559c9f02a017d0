"""Scenarios of signed packages: built by zapack, signed with a throwaway
certificate, installed through the window and silently; bytes after the
certificate table, or a security entry inside the program image, make the
package damaged. A change that only the signature can tell (an item's byte
with its CRC-32 made to fit, a byte of the trailer's text, a certificate
table cut short with its sizes made to fit) is refused by the system's
check of the signature, silently with 245 and in the window as damaged.

Wine's WinVerifyTrust checks the digest and the signature but no chain
policy: it answers 0 for the intact self-signed package, so the log says
that the signature was verified.
"""

import io
import json
import os
import shutil
import struct
import subprocess
import time
import zipfile
import zlib

import wine_ui
from texts import DETECTED, DONE, SIGNED_DESCRIPTION
from harness import Abort, read_text, scenario
from steps import (
    check_says, click, close_with_exit, damaged_window, detect_at, expect_control, expect_entries, expect_finished,
    expect_logged, expect_started, last_line, log_option, memo, open_window, run_logged, run_silent, shot, undetect,
    wait_memo, zapack_pkg)

SIGNER = "E2E Test Signer"
VERIFIED = f"Package signature verified: {SIGNER}"
REFUSED = "The package's signature does not match its contents: "
DAMAGED = "This package is damaged and cannot be installed."
DAMAGED_ADVICE = "Please ask its vendor for a new copy."


# ------------------------------------------------------ signed packages
# A code-signing tool appends a certificate table behind the package and
# records it in the program's security entry; the installer reads the
# trailer in front of it. zapack's packages are a multiple of 8 bytes, so
# the tool adds no padding.

def signed_pkg(s):
    """Builds sdir/Setup.exe with zapack (one required target found through
    the registry), signs it with a throwaway self-signed certificate into
    sdir/Signed.exe and checks the signature and what zapack inspect reads."""
    zapack_pkg(s, "Setup.exe", {
        "description": SIGNED_DESCRIPTION,
        "targets": [{"name": "App", "required": True, "folder": "payload/app",
                     "lookups": [{"key": f"SOFTWARE\\E2E\\{s.name}\\app", "value": "InstallDir"}]}]})
    for tool in ("openssl", "osslsigncode"):
        if shutil.which(tool) is None:
            s.fail(f"'{tool}' not found; run scripts/setup first")
            raise Abort
    log = s.path("sign.log")
    steps = [
        ("openssl could not make a certificate",
         ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", s.path("key.pem"), "-out",
          s.path("cert.pem"), "-days", "2", "-subj", f"/CN={SIGNER}"]),
        ("osslsigncode sign failed",
         ["osslsigncode", "sign", "-h", "sha256", "-certs", s.path("cert.pem"), "-key", s.path("key.pem"), "-in",
          s.path("Setup.exe"), "-out", s.path("Signed.exe")]),
        ("osslsigncode verify refused Signed.exe",
         ["osslsigncode", "verify", "-CAfile", s.path("cert.pem"), "-in", s.path("Signed.exe")]),
    ]
    for failure, argv in steps:
        if run_logged(argv, log) != 0:
            s.fail(f"{failure}: {last_line(log)}")
            raise Abort
    # The table follows the trailer directly.
    unsigned_size = os.path.getsize(s.path("Setup.exe"))
    try:
        signature = inspect_package(s, "Signed.exe")["signature"]
        got = f"{signature['certificateTable']['offset']} {signature['trailerEnd']}"
    except (KeyError, TypeError) as e:
        s.fail(f"zapack inspect did not read Signed.exe: {e!r}")
        raise Abort from e
    if not s.expect("zapack inspect: certificate table offset and trailer end", f"{unsigned_size} {unsigned_size}",
                    got):
        raise Abort


def inspect_package(s, file):
    """What zapack inspect reads from sdir/FILE (aborts when it reads nothing)."""
    with open(s.path("zapack.log"), "ab") as err:
        proc = subprocess.run([s.config.zapack, "inspect", s.path(file)], stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=err, check=False)
    try:
        return json.loads(proc.stdout)
    except ValueError as e:
        s.fail(f"zapack inspect did not read {file}: {e!r}")
        raise Abort from e


def expect_signed_installed(s):
    """The target's one file is in its folder."""
    s.expect("installed readme.txt", "payload of payload/app", read_text(s.dest("app") + "/readme.txt"))


@scenario("signed-installs-window")
def signed_installs_window(s):
    """A signed package installs through the window."""
    detect_at(s, "app")
    signed_pkg(s)
    open_window(s, "app", s.path("Signed.exe"))
    wait_memo(s, SIGNED_DESCRIPTION)
    expect_started(s)
    check_says(s, DETECTED, "Install")
    click(s, s.ids.check)
    expect_finished(s, DONE)
    expect_signed_installed(s)
    close_with_exit(s, "app", 255)
    undetect(s)


@scenario("signed-installs-silently")
def signed_installs_silently(s):
    """Silently, as a deployment tool installs it: no window, and the log tells where the signed bytes end."""
    detect_at(s, "app")
    signed_pkg(s)
    os.makedirs(s.dest("logs"), exist_ok=True)
    s.expect("exit code", 255,
             run_silent(s, "app", s.path("Signed.exe"), "/S", log_option(s, "logs", "setup.log")))
    expect_signed_installed(s)
    expect_logged(s, s.dest("logs") + "/setup.log", "Signed package: certificate table of ", VERIFIED, DONE)
    undetect(s)


def expect_inspect_damaged(s, file):
    """zapack inspect refuses sdir/FILE for its security entry."""
    proc = subprocess.run([s.config.zapack, "inspect", s.path(file)], stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=False)
    err = wine_ui.command_output(proc.stderr)
    if proc.returncode == 0:
        s.fail(f"zapack inspect accepted {file}")
    elif "certificate table" not in err:
        s.fail(f"zapack inspect refused {file} for another reason: {err}")


@scenario("signed-appended-bytes-damaged")
def signed_appended_bytes_damaged(s):
    """Bytes behind the certificate table are not covered by the signature: the package is refused, not read."""
    signed_pkg(s)
    with open(s.path("Signed.exe"), "ab") as f:
        f.write(b"appended behind the signature")
    expect_inspect_damaged(s, "Signed.exe")
    damaged_window(s, "Signed.exe")


def security_entry_at(data):
    """Where the PE headers of DATA hold the security entry (data directory
    4: the certificate table's file offset and size)."""
    optional = struct.unpack_from("<I", data, 0x3C)[0] + 24
    plus = struct.unpack_from("<H", data, optional)[0] == 0x20B
    return optional + (112 if plus else 96) + 4 * 8


def point_security_entry_into_image(path):
    """Rewrites the security entry so that its table begins at 0x400, inside
    the program image, and still ends at the end of the file."""
    with open(path, "rb") as f:
        data = bytearray(f.read())
    struct.pack_into("<II", data, security_entry_at(data), 0x400, len(data) - 0x400)
    with open(path, "wb") as f:
        f.write(data)


@scenario("signed-entry-inside-image-damaged")
def signed_entry_inside_image_damaged(s):
    """A security entry whose table would begin inside the program image (and still end at the end of the file)."""
    signed_pkg(s)
    try:
        point_security_entry_into_image(s.path("Signed.exe"))
    except (OSError, struct.error) as e:
        s.fail(f"could not patch the security entry: {e}")
        raise Abort from e
    expect_inspect_damaged(s, "Signed.exe")
    damaged_window(s, "Signed.exe")


# ------------------------------------------- changes only the signature tells
# Each package below is consistent in itself: its trailer fits, its
# archives test fine. Unsigned, it would install; signed, the system's check
# finds that the signed bytes changed.

def change_stored_item(s, file):
    """Flips the letter case of the first byte of target 1's first item in
    sdir/FILE (zapack stores a file as small as readme.txt) and writes the
    item's new CRC-32 into its local and its central header."""
    target = inspect_package(s, file)["targets"][0]
    start, size = target["archiveOffset"], target["archiveSize"]
    with open(s.path(file), "rb") as f:
        data = bytearray(f.read())
    local = start
    method, = struct.unpack_from("<H", data, local + 8)
    flags, = struct.unpack_from("<H", data, local + 6)
    if data[local:local + 4] != b"PK\x03\x04" or method != 0 or flags & 8:
        s.fail(f"target 1's first item is not stored with its sizes in its header (method {method}, flags {flags})")
        raise Abort
    packed, = struct.unpack_from("<I", data, local + 18)
    name_length, extra_length = struct.unpack_from("<HH", data, local + 26)
    content = local + 30 + name_length + extra_length
    data[content] ^= 0x20
    crc = zlib.crc32(data[content:content + packed])
    struct.pack_into("<I", data, local + 14, crc)
    central = data.find(b"PK\x01\x02", content + packed, start + size)
    if central < 0:
        s.fail("no central header in target 1's archive")
        raise Abort
    struct.pack_into("<I", data, central + 16, crc)
    with zipfile.ZipFile(io.BytesIO(bytes(data[start:start + size]))) as archive:
        s.expect("the changed archive tests fine", None, archive.testzip())
    with open(s.path(file), "wb") as f:
        f.write(data)


def change_description(s, file):
    """Flips the letter case of a byte of the description in the trailer."""
    with open(s.path(file), "rb") as f:
        data = bytearray(f.read())
    at = data.rfind(b"read in front of its signature")
    if at < 0:
        s.fail(f"the description is not in {file}")
        raise Abort
    data[at] ^= 0x20
    with open(s.path(file), "wb") as f:
        f.write(data)


def cut_certificate_table(s, file, cut=16):
    """Cuts the last CUT bytes off the certificate table and makes the
    security entry and the table's own length say so: the table still ends
    the file, so the package is not damaged for the trailer's reader, but
    the signature in it is cut short."""
    with open(s.path(file), "rb") as f:
        data = bytearray(f.read())
    entry = security_entry_at(data)
    offset, size = struct.unpack_from("<II", data, entry)
    del data[len(data) - cut:]
    struct.pack_into("<II", data, entry, offset, size - cut)
    struct.pack_into("<I", data, offset, size - cut)  # WIN_CERTIFICATE.dwLength
    with open(s.path(file), "wb") as f:
        f.write(data)


def expect_signature_refused(s, file, shot_name=None):
    """sdir/FILE, whose targets would be found, is refused: silently with
    245, the reason in the log and nothing installed; in the window the
    damaged package's lines around the reason, and only "Exit". The
    packaging tool's own reader finds nothing wrong with it."""
    info = inspect_package(s, file)
    s.expect("zapack inspect: the archives' tests", ["ok"], [t["test"]["result"] for t in info["targets"]])
    if not info["signature"]:
        s.fail(f"zapack inspect: {file} is not signed")
    detect_at(s, "app")
    os.makedirs(s.dest("logs"), exist_ok=True)
    s.expect("silent: exit code", 245,
             run_silent(s, "silent", s.path(file), "/S", log_option(s, "logs", "setup.log")))
    expect_logged(s, s.dest("logs") + "/setup.log", "Signed package: certificate table of ", REFUSED)
    expect_entries(s, "silent: destination", s.dest("app"), "")

    open_window(s, "app", s.path(file))
    lines = []
    for _ in range(20):
        lines = memo(s).split("\n")
        if len(lines) == 3:
            break
        time.sleep(0.25)
    if len(lines) != 3 or lines[0] != DAMAGED or not lines[1].startswith(REFUSED) or lines[2] != DAMAGED_ADVICE:
        s.fail(f"memo: expected the damaged lines around '{REFUSED}...', got {lines!r}")
    expect_control(s, "button Check", s.ids.check, vis=0)
    expect_control(s, "button Exit", s.ids.exit, vis=1, en=1)
    if shot_name:
        shot(s, shot_name)
    close_with_exit(s, "app", 0)
    expect_entries(s, "window: destination", s.dest("app"), "")
    undetect(s)


@scenario("signed-changed-item-refused")
def signed_changed_item_refused(s):
    """An item's byte changed and its CRC-32 made to fit: only the signature tells, and the package is refused."""
    signed_pkg(s)
    change_stored_item(s, "Signed.exe")
    expect_signature_refused(s, "Signed.exe", "signature-refused")


@scenario("signed-changed-trailer-refused")
def signed_changed_trailer_refused(s):
    """A byte of the description in the trailer changed: the package is refused."""
    signed_pkg(s)
    change_description(s, "Signed.exe")
    expect_signature_refused(s, "Signed.exe")


@scenario("signed-cut-table-refused")
def signed_cut_table_refused(s):
    """The certificate table cut short, its sizes made to fit: the package is refused."""
    signed_pkg(s)
    cut_certificate_table(s, "Signed.exe")
    expect_signature_refused(s, "Signed.exe")
