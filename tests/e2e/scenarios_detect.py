"""Scenarios of the window's first steps: the description, "Check" by click
and by Enter, watched programs and libraries, target detection through the
registry (32-bit view), the error box of a number value, and "Install" with
nothing to extract.
"""

import os
import time

from texts import DETECTED, DONE, KERNEL32_LOADED, NOT_DETECTED, WATCHED_RUNNING
from harness import scenario, write_text
from steps import (
    SYSTEM_TARGET, app_target, check_says, check_then_install, click, close_with_exit, expect_client,
    expect_control, expect_field, expect_finished, expect_started, memo, mkpkg, open_window, press_box, press_enter,
    reg_drop, reg_set, registry_folder, shot, wait_box, wait_memo, watched_sleeper)


@scenario("description-lines")
def description_lines(s):
    """CR LF, LF and a lone CR each end a line; a NUL ends the text."""
    mkpkg(s, "installer.exe", {
        "descriptionHex": "4c696e65206f6e650d0a4c696e652074776f0a4c696e65207468726565204772fc7373650d4c696e6520666f"
                          "75720068696464656e",
        "watched": [], "targets": []})
    open_window(s, "app", s.path("installer.exe"))
    # The text is ANSI (code page 1252): 0xFC is u with diaeresis.
    wait_memo(s, "Line one\nLine two\nLine three Gr\xfcsse\nLine four")
    shot(s, "started")
    expect_started(s)
    expect_client(s, "window client", "448x190")
    close_with_exit(s, "app", 0)


@scenario("enter-presses-check")
def enter_presses_check(s):
    """No targets: the Check step finds nothing to look for and allows installing."""
    mkpkg(s, "installer.exe", {"description": "Enter presses the default button", "watched": [], "targets": []})
    open_window(s, "app", s.path("installer.exe"))
    press_enter(s)
    wait_memo(s, DETECTED)
    expect_control(s, "button", s.ids.check, text="Install", vis=1, en=1)
    expect_field(s, "search animation", s.ids.search, vis=0)
    shot(s, "ready")
    close_with_exit(s, "app", 0)


@scenario("watched-program-running")
def watched_program_running(s):
    """A watched program that runs stops the Check step, at every click."""
    watched_sleeper(s)
    mkpkg(s, "installer.exe", {"description": "Watched program", "watched": ["watched.exe"],
                               "targets": [SYSTEM_TARGET]})
    open_window(s, "app", s.path("installer.exe"))
    time.sleep(1)  # the sleeper's process exists well before this
    check_says(s, WATCHED_RUNNING, "Check")
    shot(s, "in-use")
    # Another click tests again from a cleared memo.
    check_says(s, WATCHED_RUNNING, "Check", label="button after the second check")
    close_with_exit(s, "app", 0)
    s.stop("watched")


@scenario("watched-absent-then-detected")
def watched_absent_then_detected(s):
    """Neither watched module is in use (the program is looked for five times), so detection runs: the system
    folder target is always found."""
    mkpkg(s, "installer.exe", {"description": "Absent modules", "watched": ["absent.exe", "nosuchlib.dll"],
                               "targets": [SYSTEM_TARGET]})
    open_window(s, "app", s.path("installer.exe"))
    check_says(s, DETECTED, "Install")
    close_with_exit(s, "app", 0)


@scenario("library-loaded")
def library_loaded(s):
    """A watched library that some process has loaded stops the Check step."""
    mkpkg(s, "installer.exe", {"description": "Loaded library", "watched": ["kernel32.dll", "absent.exe"],
                               "targets": [SYSTEM_TARGET]})
    open_window(s, "app", s.path("installer.exe"))
    check_says(s, KERNEL32_LOADED, "Check")
    close_with_exit(s, "app", 0)


def detect_case(s, targets, message, enabled, shot_name=None):
    """One target detection case: the memo after "Check" and whether
    "Install" is enabled."""
    mkpkg(s, "installer.exe", {"description": "Detection", "watched": [], "targets": targets})
    open_window(s, "app", s.path("installer.exe"))
    check_says(s, message, "Install", en=enabled)
    if shot_name:
        shot(s, shot_name)
    close_with_exit(s, "app", 0)


@scenario("detect-system32")
def detect_system32(s):
    """The system folder target is always found."""
    detect_case(s, [SYSTEM_TARGET], DETECTED, 1)


@scenario("detect-system32-other-case")
def detect_system32_other_case(s):
    """Only the exact spelling selects the system folder; this one is looked up through its (absent) registry
    pairs."""
    detect_case(s, [app_target(("SOFTWARE\\E2E\\OtherCase", "InstallDir"), name="System", folder="system32")],
                NOT_DETECTED, 0)


@scenario("detect-registry-32bit-folder")
def detect_registry_32bit_folder(s):
    """The second registry pair of a target names its folder; a leading backslash is allowed."""
    registry_folder(s, 32, "Software\\E2E\\Reg32", "InstallDir", "reg32")
    detect_case(s, [app_target(("SOFTWARE\\E2E\\Missing", "InstallDir"), ("\\SOFTWARE\\E2E\\Reg32", "InstallDir"))],
                DETECTED, 1)
    reg_drop(s, 32, "Software\\E2E\\Reg32")


@scenario("detect-registry-32bit-file")
def detect_registry_32bit_file(s):
    """A value naming a file gives the file's folder."""
    folder = f"{os.environ['WINEPREFIX']}/drive_c/e2e/regfile"
    os.makedirs(folder, exist_ok=True)
    write_text(f"{folder}/app.exe", "program\n")
    reg_set(s, 32, "Software\\E2E\\RegFile", "ExePath", "REG_SZ", "C:\\e2e\\regfile\\app.exe")
    detect_case(s, [app_target(("SOFTWARE\\E2E\\RegFile", "ExePath"))], DETECTED, 1)
    reg_drop(s, 32, "Software\\E2E\\RegFile")


@scenario("detect-registry-64bit-only")
def detect_registry_64bit_only(s):
    """The installer reads the registry as a 32-bit program does."""
    registry_folder(s, 64, "Software\\E2E\\Reg64", "InstallDir", "reg64")
    detect_case(s, [app_target(("SOFTWARE\\E2E\\Reg64", "InstallDir"))], NOT_DETECTED, 0, "not-detected")
    reg_drop(s, 64, "Software\\E2E\\Reg64")


PLUGINS_TARGET = app_target(("SOFTWARE\\E2E\\NoPlugins", "Folder"), required=False, name="Plug-ins",
                            folder="Plugins")


@scenario("detect-optional-missing")
def detect_optional_missing(s):
    """An optional target that is not found does not stop the installation."""
    detect_case(s, [PLUGINS_TARGET, SYSTEM_TARGET], DETECTED, 1)


@scenario("registry-dword-error-box")
def registry_dword_error_box(s):
    """The box's caption is the program's file name up to its first dot, every character after the first in
    lower case (the folders above hold dots too)."""
    reg_set(s, 32, "Software\\E2E\\Dword", "InstallDir", "REG_DWORD", 42)
    mkpkg(s, "SETUP.v2.exe", {"description": "Number in the registry", "watched": [],
                              "targets": [app_target(("SOFTWARE\\E2E\\Dword", "InstallDir"))]})
    open_window(s, "app", s.path("SETUP.v2.exe"))
    for round_name in ("first", "second"):
        click(s, s.ids.check)
        # No full stop is added: the apostrophe's code is below that of the full stop.
        s.expect(f"{round_name} error box text", "Invalid data type for 'InstallDir'", wait_box(s, "Setup") or "")
        if round_name != "second":
            shot(s, "error-box")
        # The Check step ended at the error: the button still reads "Check".
        expect_control(s, f"{round_name} button behind the box", s.ids.check, text="Check", vis=1, en=1)
        expect_field(s, f"{round_name} search animation behind the box", s.ids.search, vis=1)
        s.expect(f"{round_name} memo behind the box", "Number in the registry", memo(s))
        press_box(s, "Setup", "error box")
    close_with_exit(s, "app", 0)
    reg_drop(s, 32, "Software\\E2E\\Dword")


@scenario("install-finished")
def install_finished(s):
    """An optional target that is not found is skipped; with nothing to extract the installation succeeds."""
    mkpkg(s, "installer.exe", {"description": "Install", "watched": [], "targets": [PLUGINS_TARGET]})
    open_window(s, "app", s.path("installer.exe"))
    check_then_install(s)
    expect_finished(s, DONE, label="")
    shot(s, "finished")
    close_with_exit(s, "app", 255)
