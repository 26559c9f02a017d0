"""Scenarios of packages built by the packaging tool (dist/native/zapack);
they are skipped when it was not built.
"""

from texts import DETECTED, WATCHED_RUNNING
from harness import scenario
from steps import (
    check_says, close_with_exit, expect_started, open_window, reg_drop, registry_folder, wait_memo, watched_sleeper,
    zapack_pkg)


@scenario("zapack-description-and-detection")
def zapack_description_and_detection(s):
    """A package of the packaging tool: its description and its registry lookups."""
    registry_folder(s, 32, "Software\\E2E\\Zapack", "InstallDir", "zapack")
    zapack_pkg(s, "Update.exe", {
        "description": "Packed by the tool\nLF line\r\nCR LF line",
        "targets": [
            {"name": "Program", "required": True, "folder": "payload/program",
             "lookups": [{"key": "SOFTWARE\\E2E\\ZapackMissing", "value": "InstallDir"},
                         {"key": "SOFTWARE\\E2E\\Zapack", "value": "InstallDir"}]},
            {"name": "Shared", "required": False, "folder": "payload/shared", "system32": True}]})
    open_window(s, "app", s.path("Update.exe"))
    wait_memo(s, "Packed by the tool\nLF line\nCR LF line")
    expect_started(s)
    check_says(s, DETECTED, "Install")
    close_with_exit(s, "app", 0)
    reg_drop(s, 32, "Software\\E2E\\Zapack")


@scenario("zapack-watched-program-running")
def zapack_watched_program_running(s):
    """A package of the packaging tool whose watched program runs."""
    watched_sleeper(s)
    zapack_pkg(s, "Update.exe", {
        "description": "Watched program", "watched": ["absent.dll", "watched.exe"],
        "targets": [{"name": "Shared", "required": True, "folder": "payload/shared", "system32": True}]})
    open_window(s, "app", s.path("Update.exe"))
    check_says(s, WATCHED_RUNNING, "Check")
    close_with_exit(s, "app", 0)
    s.stop("watched")
