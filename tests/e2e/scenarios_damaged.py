"""Scenarios of packages with junk behind their texts, which must be read
as if it were not there, and of packages the installer refuses as damaged.
"""

import shutil

from texts import DETECTED, KERNEL32_LOADED
from harness import scenario
from steps import (
    SYSTEM_TARGET, app_target, check_says, click, close_with_exit, damaged_window, mkpkg, open_window, reg_drop,
    reg_set, registry_folder, wait_memo)


@scenario("leftover-entries")
def leftover_entries(s):
    """Junk behind every text: a loader that reads it would name a library that is not loaded, or show more of
    the description."""
    mkpkg(s, "installer.exe", {"descriptionHex": "4c6566746f766572206279746573", "leftover": True,
                               "watched": ["kernel32.dll"], "targets": []})
    open_window(s, "app", s.path("installer.exe"))
    wait_memo(s, "Leftover bytes")
    click(s, s.ids.check)
    wait_memo(s, KERNEL32_LOADED)
    close_with_exit(s, "app", 0)


@scenario("leftover-records")
def leftover_records(s):
    """Junk in every text area and padding of the records; the pair after the empty key path names a number
    value and must never be read (it would bring up the error box)."""
    registry_folder(s, 32, "Software\\E2E\\Leftover", "InstallDir", "leftover")
    reg_set(s, 32, "Software\\E2E\\Trap", "Number", "REG_DWORD", 7)
    mkpkg(s, "installer.exe", {
        "description": "Leftover records\r\nsecond line", "leftover": True, "watched": [],
        "targets": [SYSTEM_TARGET,
                    app_target(("SOFTWARE\\E2E\\Missing", "InstallDir"), ("SOFTWARE\\E2E\\Leftover", "InstallDir"),
                               ("", ""), ("SOFTWARE\\E2E\\Trap", "Number"))]})
    open_window(s, "app", s.path("installer.exe"))
    wait_memo(s, "Leftover records\nsecond line")
    check_says(s, DETECTED, "Install")
    close_with_exit(s, "app", 0)
    reg_drop(s, 32, "Software\\E2E\\Leftover")
    reg_drop(s, 32, "Software\\E2E\\Trap")


def damaged_case(s, package, shot_name=None):
    """A refused package (None: the bare program) shows why and offers only "Exit"."""
    if package is None:
        shutil.copy(s.config.program("installer.exe"), s.path("installer.exe"))
    else:
        mkpkg(s, "installer.exe", package)
    damaged_window(s, "installer.exe", shot_name)


@scenario("damaged-entry-count")
def damaged_entry_count(s):
    """A negative count of watched entries."""
    damaged_case(s, {"description": "N is -1", "watched": ["a.exe"], "targets": [], "counts": {"N": -1}},
                 "damaged")


@scenario("damaged-description-length")
def damaged_description_length(s):
    """A description longer than the file."""
    damaged_case(s, {"description": "L too large", "watched": [], "targets": [], "counts": {"L": 2147483647}})


@scenario("damaged-record-count")
def damaged_record_count(s):
    """More records than the file holds."""
    damaged_case(s, {"description": "M too large", "watched": [], "targets": [SYSTEM_TARGET],
                     "counts": {"M": 100000}})


@scenario("damaged-bare-program")
def damaged_bare_program(s):
    """The program without any package behind it."""
    damaged_case(s, None)
