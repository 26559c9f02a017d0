"""Scenarios of signed packages: built by zapack, signed with a throwaway
certificate, installed through the window and silently; bytes after the
certificate table, or a security entry inside the program image, make the
package damaged.
"""

import json
import os
import shutil
import struct
import subprocess

import wine_ui
from texts import DETECTED, DONE, SIGNED_DESCRIPTION
from harness import Abort, read_text, scenario
from steps import (
    check_says, click, close_with_exit, damaged_window, detect_at, expect_finished, expect_logged, expect_started,
    last_line, log_option, open_window, run_logged, run_silent, undetect, wait_memo, zapack_pkg)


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
          s.path("cert.pem"), "-days", "2", "-subj", "/CN=E2E Test Signer"]),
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
    with open(s.path("zapack.log"), "ab") as err:
        proc = subprocess.run([s.config.zapack, "inspect", s.path("Signed.exe")], stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=err, check=False)
    try:
        signature = json.loads(proc.stdout)["signature"]
        got = f"{signature['certificateTable']['offset']} {signature['trailerEnd']}"
    except (ValueError, KeyError, TypeError) as e:
        s.fail(f"zapack inspect did not read Signed.exe: {e!r}")
        raise Abort from e
    if not s.expect("zapack inspect: certificate table offset and trailer end", f"{unsigned_size} {unsigned_size}",
                    got):
        raise Abort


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
    expect_logged(s, s.dest("logs") + "/setup.log", "Signed package: certificate table of ", DONE)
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


def point_security_entry_into_image(path):
    """Rewrites the security entry (data directory 4) so that its table
    begins at 0x400, inside the program image, and still ends at the end
    of the file."""
    with open(path, "rb") as f:
        data = bytearray(f.read())
    optional = struct.unpack_from("<I", data, 0x3C)[0] + 24
    plus = struct.unpack_from("<H", data, optional)[0] == 0x20B
    entry = optional + (112 if plus else 96) + 4 * 8
    struct.pack_into("<II", data, entry, 0x400, len(data) - 0x400)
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
