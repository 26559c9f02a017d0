"""Scenarios of silent runs (/S) and the log (/LOG): no window at any time,
the exit codes of the refusals, the usage box and the log of a window run
and of its elevated copy.
"""

import os
import time

from texts import DETECTED, DONE
from harness import empty_folder, scenario
from steps import (
    check_then_install, check_tree, close_with_exit, detect_at, expect_control, expect_entries, expect_logged,
    log_count, log_option, memo, mkpkg, mkzip, need_box, open_window, reg_set, run_silent, shot, silent_package,
    undetect, wait_memo, watched_sleeper)


# ------------------------------------------------------ silent runs

@scenario("silent-installs")
def silent_installs(s):
    """/S with a log in a folder whose name holds a blank: no window at any time, every file installed and
    logged with its size, exit code 255."""
    mkzip(s, "app", {"entries": [
        {"name": "readme.txt", "text": "Read me\r\n", "date": [2021, 7, 15, 13, 45, 30], "method": "deflate"},
        {"name": "docs/", "date": [2018, 3, 4, 5, 6, 8]},
        {"name": "docs/guide.txt", "text": "A guide. A guide. A guide.", "date": [2022, 2, 28, 12, 0, 2]},
        {"name": "bin/tool.exe", "text": "MZ not really", "date": [2020, 5, 6, 7, 8, 10], "attr": 33}]})
    detect_at(s, "app")
    # An absent library costs no time, unlike an absent program.
    silent_package(s, ["absent-e2e.dll"])
    os.makedirs(s.dest("logs dir"), exist_ok=True)
    s.expect("exit code", 255,
             run_silent(s, "app", s.path("installer.exe"), "/S", log_option(s, "logs dir", "setup.log")))
    check_tree(s, "app", s.dest("app"))
    log = s.dest("logs dir") + "/setup.log"
    expect_logged(s, log, 'Watched library "absent-e2e.dll": not loaded',
                  f'Target 1 "App": HKLM\\SOFTWARE\\E2E\\{s.name}\\app "InstallDir" gives the folder '
                  f"{s.win_dest('app')}",
                  DETECTED, f"Target 1: staging into {s.win_dest('app')}",
                  "Written: readme.txt (9 bytes)", "Written: docs\\guide.txt (26 bytes)",
                  "Written: bin\\tool.exe (13 bytes)", DONE, "Exit code 255: the package was installed")
    s.expect("files in the log", 3, log_count(log, "] Written: "))
    undetect(s)


def silent_refused(s, label, code, why, *args):
    """Runs sdir/installer.exe /S with a log and expects CODE, the log line
    that says why, and nothing installed."""
    os.makedirs(s.dest("logs"), exist_ok=True)
    s.expect(f"{label}: exit code", code,
             run_silent(s, label, s.path("installer.exe"), "/S", log_option(s, "logs", f"{label}.log"), *args))
    expect_logged(s, s.dest("logs") + f"/{label}.log", why)
    expect_entries(s, f"{label}: destination", s.dest("app"), "")


@scenario("silent-refusals")
def silent_refusals(s):
    """Each refusal of the Check step ends a silent run with a code of its own and a line of the log that says
    why; no window, no box waits."""
    mkzip(s, "app", {"entries": [{"name": "app.exe", "text": "MZ program"}]})
    detect_at(s, "app")
    watched_sleeper(s)
    silent_package(s, ["watched.exe"])
    time.sleep(1)  # the sleeper's process exists well before the check
    silent_refused(s, "running", 241, 'The program "watched.exe" is currently running!')
    s.stop("watched")

    silent_package(s, [])
    reg_set(s, 32, f"Software\\E2E\\{s.name}\\app", "InstallDir", "REG_DWORD", 42)
    silent_refused(s, "dword", 244, "Error: Invalid data type for 'InstallDir'")
    undetect(s)
    silent_refused(s, "missing", 243, 'Target 1 "App": not found, and it is required')

    detect_at(s, "app")
    silent_package(s, [])
    with open(s.path("installer.exe"), "r+b") as f:
        f.truncate(os.path.getsize(s.path("installer.exe")) - 3)
    silent_refused(s, "damaged", 245, "The package is damaged: ")

    # A log that cannot be written (a file stands where its folder would be
    # made): nowhere to say why, so the code alone.
    silent_package(s, [])
    with open(s.dest("logs") + "/blocker", "w") as f:
        f.write("a file, not a folder")
    s.expect("unwritable log: exit code", 246,
             run_silent(s, "nolog", s.path("installer.exe"), "/S", f"/LOG={s.win_dest('logs')}\\blocker\\setup.log"))
    expect_entries(s, "unwritable log: destination", s.dest("app"), "")
    undetect(s)


@scenario("usage-box")
def usage_box(s):
    """/? explains the options and the exit codes in a box, as Windows installers do, and installs nothing. The
    box's caption is the error box's: the file name up to its first dot."""
    mkpkg(s, "installer.exe", {"description": "Usage", "watched": [], "targets": []})
    s.start("app", s.path("installer.exe"), "/?")
    box = need_box(s, "installer")
    s.expect("usage, first line", "Usage: installer.exe [/S] [/LOG=FILE] [/RESULT=FILE] [/CHECK] [/EXITCODES=msi] [/?]",
             box.split("\n")[0].replace("\r", ""))
    if "241\ta watched program is running (1603)" not in box:
        s.fail(f"usage: no exit code 241 in '{box}'")
    shot(s, "usage")
    if not s.ins.press("installer", 1):
        s.fail("pressing OK in the usage box failed")
    s.expect("exit code", 0, s.exit_code("app"))


@scenario("log-window-and-elevated-copy")
def log_window_and_elevated_copy(s):
    """/LOG in a window: the run is logged and the window stays until "Exit" (an option is not an argument that
    makes the run close itself). The elevated copy appends to the same log; a log that cannot be opened is said
    in the memo and the window goes on."""
    mkzip(s, "app", {"entries": [{"name": "app.exe", "text": "MZ program"}]})
    detect_at(s, "app")
    silent_package(s, [])
    log_arg = log_option(s, "logs", "setup.log")
    log = s.dest("logs") + "/setup.log"
    os.makedirs(s.dest("logs"), exist_ok=True)
    open_window(s, "app", s.path("installer.exe"), log_arg)
    wait_memo(s, "Silent")
    check_then_install(s)
    wait_memo(s, DONE)
    expect_control(s, "button Exit", s.ids.exit, vis=1)
    close_with_exit(s, "app", 255)
    expect_logged(s, log, DETECTED, "Written: app.exe (10 bytes)", DONE, "Exit code 255: the package was installed")

    empty_folder(s.dest("app"))
    # The copy shows its window while it installs, then closes by itself.
    s.start("child", s.path("installer.exe"), "withRightAdmin", s.win_dest("app"), log_arg)
    s.expect("elevated copy: exit code", 255, s.exit_code("child"))
    expect_logged(s, log, "Elevated copy: installing into the folders of its command line",
                  f"Target 1: staging into {s.win_dest('app')}")
    s.expect("log lines of both runs", 2, log_count(log, "] Exit code 255: "))
    expect_entries(s, "elevated copy: destination", s.dest("app"), "app.exe")

    with open(s.dest("logs") + "/blocker", "w") as f:
        f.write("a file, not a folder")
    bad_log = f"{s.win_dest('logs')}\\blocker\\setup.log"
    open_window(s, "bad", s.path("installer.exe"), f"/LOG={bad_log}")
    memo_text = memo(s)
    if not memo_text.startswith(f'Silent\nCannot open the log file "{bad_log}". '):
        s.fail(f"memo without the log's problem: '{memo_text}'")
    close_with_exit(s, "bad", 0)
    undetect(s)
