"""Scenarios of the contract a deployment tool leans on: no window under /S
whatever the options, the usage and unknown-option refusals, one
installation of a package at a time, the msi exit codes, the result file,
/CHECK, a log in a folder that does not exist yet or outside the ANSI code
page, and a destination folder longer than 260 characters.
"""

import json
import os
import time

from texts import CHECK_ONLY, DETECTED, DONE, NOT_DETECTED
from harness import scenario
from steps import (
    check_then_install, click, close_with_exit, detect_at, expect_control, expect_entries, expect_gone, expect_logged,
    last_line, mkzip, open_window, package_line, reg_set, run_silent, run_silent_code, silent_package, undetect,
    wait_memo)


def app_zip(s):
    mkzip(s, "app", {"entries": [{"name": "app.exe", "text": "MZ program"}]})


def read_json(s, label, path):
    """The result file as a dict; None (and a failure) when it is missing or
    not JSON."""
    try:
        with open(path, encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError) as e:
        s.fail(f"{label}: no result file: {e}")
        return None


@scenario("silent-never-shows-a-window")
def silent_never_shows_a_window(s):
    """Every documented option combination with /S (and each spelling of it from other installers) runs to its
    end without any window: installs, checks, refusals of the command line."""
    app_zip(s)
    detect_at(s, "app")
    silent_package(s, [])
    os.makedirs(s.dest("logs"), exist_ok=True)
    log = s.win_dest("logs") + "\\run.log"
    result = s.win_dest("logs") + "\\result.json"
    runs = [
        ("/S", ["/S"], 255),
        ("/SILENT", ["/SILENT"], 255),
        ("/VERYSILENT", ["/VERYSILENT"], 255),
        ("/quiet", ["/quiet"], 255),
        ("/qn", ["/qn"], 255),
        ("-S", ["-S"], 255),
        ("/s lower case", ["/s"], 255),
        ("/S /LOG", ["/S", f"/LOG={log}"], 255),
        ("/S /RESULT", ["/S", f"/RESULT={result}"], 255),
        ("/S /LOG /RESULT /EXITCODES=msi", ["/S", f"/LOG={log}", f"/RESULT={result}", "/EXITCODES=msi"], 0),
        ("/S /CHECK", ["/S", "/CHECK"], 0),
        ("/S /CHECK /EXITCODES=msi", ["/S", "/CHECK", "/EXITCODES=msi"], 0),
        ("/S /?", ["/S", "/?"], 248),
        ("/S /bogus", ["/S", "/bogus"], 248),
        ("/S /? /EXITCODES=msi", ["/S", "/?", "/EXITCODES=msi"], 1639 & 0xFF),  # the low byte; whole below
        ("/S withRightAdmin", ["/S", "withRightAdmin", s.win_dest("app")], 255),
    ]
    for label, argv, code in runs:
        s.expect(f"{label}: exit code", code, run_silent(s, "run", s.path("installer.exe"), *argv))
    s.expect("/S /bogus /EXITCODES=msi: whole exit code", 1639,
             run_silent_code(s, "whole", "installer.exe", "/S", "/bogus", "/EXITCODES=msi"))
    undetect(s)


@scenario("silent-usage-and-unknown-options")
def silent_usage_and_unknown_options(s):
    """/S /? and /S with an option the installer does not know end with the usage code, install nothing and say
    why in the log and the result file."""
    app_zip(s)
    detect_at(s, "app")
    silent_package(s, [])
    os.makedirs(s.dest("logs"), exist_ok=True)
    log = s.dest("logs") + "/setup.log"
    log_arg = f"/LOG={s.win_dest('logs')}\\setup.log"
    result_arg = f"/RESULT={s.win_dest('logs')}\\result.json"
    s.expect("/S /?: exit code", 248, run_silent(s, "usage", s.path("installer.exe"), "/S", "/?", log_arg))
    expect_logged(s, log, "/? with /S: the usage is not shown", "Exit code 248: ")
    s.expect("/S /bogus: exit code", 248,
             run_silent(s, "bogus", s.path("installer.exe"), "/S", "/bogus", log_arg, result_arg))
    expect_logged(s, log, "Unknown option: /bogus; nothing is installed")
    expect_entries(s, "destination", s.dest("app"), "")
    doc = read_json(s, "refusal", s.dest("logs") + "/result.json")
    if doc:
        s.expect("result: exit code", 248, doc.get("exitCode"))
        s.expect("result: unknown options", ["/bogus"], doc.get("unknownOptions"))
        s.expect("result: files", 0, doc.get("filesWritten"))
    undetect(s)


@scenario("window-names-unknown-option")
def window_names_unknown_option(s):
    """Without /S an unknown option is named in the memo and the window works on; as any argument, it makes
    the run close itself after installing."""
    app_zip(s)
    detect_at(s, "app")
    silent_package(s, [])
    open_window(s, "app", s.path("installer.exe"), "/silently")
    wait_memo(s, 'Silent\nThe option "/silently" is not known to this installer; it is ignored.')
    check_then_install(s)
    s.expect("exit code", 255, s.exit_code("app"))
    expect_entries(s, "destination", s.dest("app"), "app.exe")
    undetect(s)


@scenario("one-installation-at-a-time")
def one_installation_at_a_time(s):
    """Two runs of one package at once: the second refuses at once with 250 (1618 under msi) while the first
    installs. Each absent watched program keeps the first run's Check step busy for about 2.5 s."""
    app_zip(s)
    detect_at(s, "app")
    silent_package(s, ["absent-one.exe", "absent-two.exe"])
    os.makedirs(s.dest("logs"), exist_ok=True)
    s.start("first", s.path("installer.exe"), "/S", f"/LOG={s.win_dest('logs')}\\first.log")
    time.sleep(1.5)
    s.expect("second: exit code", 250,
             run_silent(s, "second", s.path("installer.exe"), "/S", f"/LOG={s.win_dest('logs')}\\second.log"))
    s.expect("third (msi): exit code", 1618, run_silent_code(s, "third", "installer.exe", "/S", "/EXITCODES=msi"))
    s.expect("first: exit code", 255, s.exit_code("first"))
    expect_logged(s, s.dest("logs") + "/second.log", "Another installation of this package is in progress.")
    expect_entries(s, "destination", s.dest("app"), "app.exe")
    # Once the first has ended, the package runs again.
    s.expect("after the first: exit code", 255, run_silent(s, "again", s.path("installer.exe"), "/S"))
    undetect(s)


@scenario("msi-exit-codes")
def msi_exit_codes(s):
    """/EXITCODES=msi: success is 0, the window closed before installing is 1602 (cancelled by the user), a
    required target that is missing is 1603."""
    app_zip(s)
    detect_at(s, "app")
    silent_package(s, [])
    s.expect("success", 0, run_silent_code(s, "ok", "installer.exe", "/S", "/EXITCODES=msi"))
    open_window(s, "cancel", s.config.program("runcmd.exe"), "--code",
                package_line(s, "installer.exe", "/EXITCODES=msi"))
    wait_memo(s, "Silent")
    click(s, s.ids.exit)
    expect_gone(s, "the window stayed after 'Exit'")
    s.exit_code("cancel")
    s.expect("cancel", "exit code 1602", last_line(s.path("cancel.log")).strip())
    undetect(s)
    s.expect("failure", 1603, run_silent_code(s, "failed", "installer.exe", "/S", "/EXITCODES=msi"))


@scenario("result-file-and-check")
def result_file_and_check(s):
    """/RESULT on success tells the targets, their folders and states and the files written; /CHECK finds the
    targets, installs nothing and writes the same document; both in a folder that does not exist yet."""
    mkzip(s, "app", {"entries": [{"name": "app.exe", "text": "MZ program"}, {"name": "doc/a.txt", "text": "a"}]})
    detect_at(s, "app")
    silent_package(s, [])
    result = s.dest("results/new/result.json")
    result_arg = f"/RESULT={s.win_dest('results')}\\new\\result.json"
    s.expect("check: exit code", 0, run_silent(s, "check", s.path("installer.exe"), "/S", "/CHECK", result_arg))
    expect_entries(s, "after the check", s.dest("app"), "")
    doc = read_json(s, "check", result)
    if doc:
        s.expect("check: mode", "check", doc.get("mode"))
        s.expect("check: outcome", "with /CHECK: the package would install", doc.get("outcome"))
        s.expect("check: target", [{"name": "App", "required": True, "folder": s.win_dest("app"), "state": "found"}],
                 doc.get("targets"))
    s.expect("install: exit code", 255, run_silent(s, "install", s.path("installer.exe"), "/S", result_arg))
    doc = read_json(s, "install", result)
    if doc:
        s.expect("install: exit code in the file", 255, doc.get("exitCode"))
        s.expect("install: state", "installed", (doc.get("targets") or [{}])[0].get("state"))
        s.expect("install: files", 2, doc.get("filesWritten"))
        s.expect("install: failure", None, doc.get("failure"))
    # The window writes it too.
    open_window(s, "window", s.path("installer.exe"), result_arg)
    wait_memo(s, "Silent")
    close_with_exit(s, "window", 0)
    doc = read_json(s, "window", result)
    if doc:
        s.expect("window: state", "not checked", (doc.get("targets") or [{}])[0].get("state"))
    undetect(s)
    s.expect("check, not found: exit code", 243,
             run_silent(s, "missing", s.path("installer.exe"), "/S", "/CHECK", result_arg))


@scenario("window-check-only")
def window_check_only(s):
    """/CHECK in a window: the Check step runs at once, the memo tells what it found and that nothing was
    installed, "Install" is never offered, and "Exit" ends with the check's code."""
    app_zip(s)
    detect_at(s, "app")
    silent_package(s, [])
    open_window(s, "app", s.path("installer.exe"), "/CHECK")
    wait_memo(s, f"{DETECTED}\n{CHECK_ONLY}")
    expect_control(s, "button", s.ids.check, text="Install", vis=1, en=0)
    close_with_exit(s, "app", 0)
    expect_entries(s, "destination", s.dest("app"), "")
    undetect(s)
    open_window(s, "missing", s.path("installer.exe"), "/check")
    wait_memo(s, f"{NOT_DETECTED}\n{CHECK_ONLY}")
    close_with_exit(s, "missing", 243)


@scenario("log-anywhere")
def log_anywhere(s):
    """/LOG into folders that do not exist yet (the README's deployment line on a fresh PC) and into a path
    outside the ANSI code page: the folders are made and the log is written."""
    app_zip(s)
    detect_at(s, "app")
    silent_package(s, [])
    fresh = f"/LOG={s.win_dest('ProgramData')}\\Vendor\\setup.log"
    s.expect("new folders: exit code", 255, run_silent(s, "new", s.path("installer.exe"), "/S", fresh))
    expect_logged(s, s.dest("ProgramData/Vendor/setup.log"), DONE, "Exit code 255: ")
    wide = "Журнал 日志"
    s.expect("wide path: exit code", 255,
             run_silent(s, "wide", s.path("installer.exe"), "/S", f"/LOG={s.win_dest(wide)}\\setup.log"))
    expect_logged(s, s.dest(wide) + "/setup.log", DONE)
    # A file where the log's folder should be: the log cannot be opened.
    with open(s.dest("app") + "/blocker", "w") as f:
        f.write("a file, not a folder")
    s.expect("blocked: exit code", 246,
             run_silent(s, "blocked", s.path("installer.exe"), "/S", f"/LOG={s.win_dest('app')}\\blocker\\setup.log"))
    undetect(s)


@scenario("long-destination-folder")
def long_destination_folder(s):
    """A destination folder of more than 260 characters is found through the registry and installed into."""
    app_zip(s)
    parts = ["a-rather-long-folder-name-of-forty-chars-" + str(i) for i in range(7)]
    relative = "/".join(parts)
    os.makedirs(s.dest(relative), exist_ok=True)
    folder = s.win_dest(relative)
    if len(folder) <= 260:
        s.fail(f"the folder is only {len(folder)} characters long")
    reg_set(s, 32, f"Software\\E2E\\{s.name}\\app", "InstallDir", "REG_SZ", folder)
    silent_package(s, [])
    os.makedirs(s.dest("logs"), exist_ok=True)
    s.expect("exit code", 255,
             run_silent(s, "app", s.path("installer.exe"), "/S", f"/LOG={s.win_dest('logs')}\\setup.log"))
    expect_entries(s, "destination", s.dest(relative), "app.exe")
    expect_logged(s, s.dest("logs") + "/setup.log", f"Target 1: staging into {folder}")
    undetect(s)
