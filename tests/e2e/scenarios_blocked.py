"""Installations that fail: an item that cannot be written (the credentials
dialog, the User Account Control advice on Vista, the consent prompt), a
file another program holds open, an archive that cannot be opened, a failing
target among three, a damaged item over an installed file and an archive
slice past the end of the package.
"""

import os
import re
import time

import shutil

import wine_ui
from texts import ABORTED, DLG, FAILED, NEEDS_ADMIN, UAC_ADVICE, UNCHANGED
from harness import WINDOW_LIMIT, Abort, read_text, scenario, size_time_mode, write_text
from steps import (
    app_package, close_with_exit, detect_at, elevated_to_end, expect_client, expect_control,
    expect_entries, expect_field, expect_finished, expect_gone, expect_logged, list_controls, log_has, log_option,
    memo, mkpkg, mkzip, need_box, package_line, press_box, run_silent, shot, start_install, three_targets, undetect,
    wait_memo)


def file_in_the_way(folder):
    """A file stands where the item's folder must be made."""
    write_text(os.path.join(folder, "blocked"), "a file\n")


def folder_in_the_way(folder):
    """A folder stands where the item's file must be created."""
    os.makedirs(os.path.join(folder, "blocked", "inner.txt"), exist_ok=True)


def blocked_package(s, in_the_way, file="installer.exe"):
    """sdir/FILE, whose second item cannot be written because of what
    in_the_way puts into the destination folder."""
    mkzip(s, "app", {"entries": [
        {"name": "first.txt", "text": "staged before the failure"},
        {"name": "blocked/inner.txt", "text": "cannot be written"},
        {"name": "third.txt", "text": "never reached"}]})
    detect_at(s, "app")
    in_the_way(s.dest("app"))
    app_package(s, "Blocked", file=file)


def blocked_install(s, in_the_way, file="installer.exe"):
    """That package's interactive installation, started up to "Install"."""
    blocked_package(s, in_the_way, file)
    start_install(s, "app", s.path(file))


def expect_blocked_items(s):
    """Nothing stays of a failed installation: the first item, staged before
    the failure, went again, the third was never reached, and no temporary
    file or journal is left."""
    for name in ("first.txt", "third.txt"):
        if os.path.exists(s.dest("app") + "/" + name):
            s.fail(f"{name} stayed after the failure")
    left = sorted(n for n in os.listdir(s.dest("app")) if n.startswith("~za"))
    if left:
        s.fail(f"temporary files left: {', '.join(left)}")


def dlg_list(s):
    """The credentials dialog's controls (into s.last)."""
    return list_controls(s, DLG)


def wait_dialog(s):
    """Waits for the credentials dialog, which asks as soon as the
    installation failed, while the main window tells why."""
    if not s.ins.wait(DLG, WINDOW_LIMIT):
        s.fail(f"the dialog '{DLG}' did not appear")
        raise Abort
    wait_memo(s, NEEDS_ADMIN)


def keys(s, *args):
    """xdotool keys to the credentials dialog, as a person types them."""
    window = None
    # The dialog may be on screen for Windows before the X server maps it:
    # one search can miss it, so look again for a few seconds.
    for _ in range(10):
        window = wine_ui.find_window(f"^{DLG}$")
        if window:
            break
        time.sleep(0.5)
    if not window:
        s.fail("xdotool does not see the dialog")
        raise Abort
    if wine_ui.xdotool("windowactivate", "--sync", window).returncode != 0:
        wine_ui.xdotool("windowfocus", "--sync", window)
    if wine_ui.xdotool(*args).returncode != 0:
        s.fail(f"xdotool {' '.join(args)} failed")
    time.sleep(0.3)


def expect_dialog_started(s):
    """The dialog's settled state after activation: the domain holds the
    computer's name, the other fields are empty and OK waits for a user name."""
    ids = s.ids
    computer = s.wine(["cmd", "/c", "echo", "%COMPUTERNAME%"], "cmd.log")[1].replace("\r", "")
    dlg_list(s)
    expect_client(s, "dialog client area", "352x229")
    expect_field(s, "dialog domain", ids.dlg_domain, text=computer, at="64,71", size="217x21", en=1)
    expect_field(s, "dialog user name", ids.dlg_user, text="", at="64,117", size="217x21")
    expect_field(s, "dialog password", ids.dlg_password, text="", at="64,160", size="217x21")
    expect_field(s, "dialog OK", ids.dlg_ok, text="OK", at="178,196", size="75x25", en=0, default=1)
    expect_field(s, "dialog Cancel", ids.dlg_cancel, text="Cancel", at="259,196", size="75x25", en=1)


def expect_aborted(s, code):
    """The end of a re-run that did not happen: the main window tells that
    the upgrade was aborted and offers "Exit" in the middle, which ends the
    program with the engine's error code."""
    expect_gone(s, "the dialog stayed", DLG)
    # No error box comes up.
    if s.ins.wait("ERROR", 1):
        s.fail("an error box came up")
    expect_finished(s, f"{NEEDS_ADMIN}\n{ABORTED}")
    expect_blocked_items(s)
    close_with_exit(s, "app", code)


@scenario("install-folder-blocked")
def install_folder_blocked(s):
    """A file stands where the item's folder must be made: error 10. The dialog asks for an administrator; OK
    follows the user name; Escape gives up."""
    ids = s.ids
    blocked_install(s, file_in_the_way)
    wait_dialog(s)
    expect_dialog_started(s)
    shot(s, "credentials-dialog")
    # The focus is on the first empty field: the user name.
    keys(s, "type", "--delay", "50", "admin")
    dlg_list(s)
    expect_field(s, "typed user name", ids.dlg_user, text="admin")
    expect_field(s, "OK after typing a user name", ids.dlg_ok, en=1)
    keys(s, "key", "--delay", "50", *["BackSpace"] * 5)
    dlg_list(s)
    expect_field(s, "cleared user name", ids.dlg_user, text="")
    expect_field(s, "OK after clearing the user name", ids.dlg_ok, en=0)
    keys(s, "type", "a")
    dlg_list(s)
    expect_field(s, "OK after typing again", ids.dlg_ok, en=1)
    keys(s, "key", "Escape")
    expect_aborted(s, 10)
    if not os.path.isfile(s.dest("app") + "/blocked"):
        s.fail("the file 'blocked' is gone")
    undetect(s)


@scenario("install-file-blocked")
def install_file_blocked(s):
    """A folder stands where the item's file must be created: error 9. Wine accepts any logon but gives no
    environment for it: OK shows the error box and the dialog stays as it was; Cancel then gives up."""
    ids = s.ids
    blocked_install(s, folder_in_the_way)
    wait_dialog(s)
    keys(s, "type", "--delay", "50", "admin")
    keys(s, "key", "Tab")
    keys(s, "type", "--delay", "50", "s3cret")
    keys(s, "key", "Return")
    box = need_box(s, "ERROR")
    lines = box.split("\n")
    s.expect("error box, first line", "Could not access user environment", lines[0].replace("\r", ""))
    if not re.fullmatch(r"[A-Za-z].*[^.]", lines[1] if len(lines) > 1 else ""):
        s.fail(f"error box: no system text without its full stop: '{box}'")
    shot(s, "logon-error")
    press_box(s, "ERROR", "error box")
    if not s.ins.wait(DLG, 5):
        s.fail("the dialog closed after the failed logon")
        raise Abort
    dlg_list(s)
    expect_field(s, "user name after the failed logon", ids.dlg_user, text="admin")
    expect_field(s, "OK after the failed logon", ids.dlg_ok, en=1)
    if not s.ins.click(DLG, ids.dlg_cancel):
        s.fail("click on Cancel failed")
    expect_aborted(s, 9)
    if not os.path.isdir(s.dest("app") + "/blocked/inner.txt"):
        s.fail("the folder 'blocked\\inner.txt' is gone")
    undetect(s)


@scenario("install-blocked-vista")
def install_blocked_vista(s):
    """On Windows Vista an administrator whose writes fail is held back by User Account Control: the installer
    advises to switch it off instead of asking for credentials. Wine reports Vista to this program only."""
    exe = "vista-setup.exe"
    key = f"HKCU\\Software\\Wine\\AppDefaults\\{exe}"
    if s.wine(["reg", "add", key, "/v", "Version", "/d", "vista", "/f"], "reg.log")[0] != 0:
        s.fail(f"reg add {key} failed")
        raise Abort
    blocked_install(s, file_in_the_way, exe)
    box = need_box(s, "Error")
    s.expect("UAC advice", UAC_ADVICE, box.replace("\r", "\n").rstrip("\n"))
    s.expect("memo behind the advice", ABORTED, memo(s))
    if not s.ins.gone(DLG, 0):
        s.fail("the credentials dialog came up on Vista")
    shot(s, "uac-advice")
    press_box(s, "Error", "advice box")
    wait_memo(s, ABORTED)
    expect_control(s, "finished: button Exit", s.ids.exit, vis=1, en=1, at="325,157")
    expect_control(s, "finished: button Install", s.ids.check, vis=0)
    expect_blocked_items(s)
    close_with_exit(s, "app", 10)
    s.wine(["reg", "delete", key, "/f"], "reg.log")
    undetect(s)


@scenario("install-blocked-consent")
def install_blocked_consent(s):
    """With User Account Control on (EnableLUA = 1) the re-run goes through the consent prompt, never through
    the credentials dialog. Wine's "runas" starts the copy at once; it meets the same file in the way and ends
    with 10, which the box "ExitCode10" shows. The copy appends to the log."""
    policies = "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System"
    if s.wine(["reg", "add", policies, "/v", "EnableLUA", "/t", "REG_DWORD", "/d", "1", "/f"], "reg.log")[0] != 0:
        s.fail("reg add EnableLUA failed")
        raise Abort
    blocked_package(s, file_in_the_way)
    # In a folder whose name the ANSI code page (1252) cannot hold: the copy
    # is started by the program's wide path.
    os.makedirs(s.path("日本 パッケージ"), exist_ok=True)
    os.replace(s.path("installer.exe"), s.path("日本 パッケージ", "installer.exe"))
    os.makedirs(s.dest("logs"), exist_ok=True)
    log = s.dest("logs") + "/setup.log"
    start_install(s, "app", s.path("日本 パッケージ", "installer.exe"), log_option(s, "logs", "setup.log"))
    box = need_box(s, "Error")
    s.expect("exit code box", "ExitCode10", box.replace("\r", "").rstrip("\n"))
    if s.ins.wait(DLG, 1):
        s.fail("the credentials dialog came up")
    if not s.ins.press("Error", 1):
        s.fail("pressing OK in the exit code box failed")
    expect_finished(s, f"{NEEDS_ADMIN}\n{FAILED}")
    expect_blocked_items(s)
    close_with_exit(s, "app", 10)
    if not log_has(log, f"withRightAdmin {s.win_dest('app')} {log_option(s, 'logs', 'setup.log')}"):
        s.fail("log: no consent re-run with the folders and the log")
    if not log_has(log, '日本 パッケージ\\installer.exe" withRightAdmin'):
        s.fail("log: the copy was not started by the package's wide path")
    expect_logged(s, log, "Re-running through the consent prompt: ",
                  "Elevated copy: installing into the folders of its command line",
                  "The re-run through the consent prompt gave exit code 10")
    s.wine(["reg", "delete", policies, "/v", "EnableLUA", "/f"], "reg.log")
    undetect(s)


def hold_file(s, windows_path):
    """A copy of inspect.exe named DemoApp.exe holds the file open without
    sharing it, as a running program holds its library; returns once it
    does."""
    shutil.copy(s.config.program("inspect.exe"), s.path("DemoApp.exe"))
    s.start("holder", s.path("DemoApp.exe"), "hold", windows_path, "120")
    for _ in range(WINDOW_LIMIT * 4):
        if "holding" in (read_text(s.path("holder.log")) or ""):
            return
        if s.programs["holder"].ended():
            break
        time.sleep(0.25)
    s.fail(f"DemoApp.exe does not hold {windows_path}: {read_text(s.path('holder.log'))}")
    raise Abort


@scenario("install-file-in-use")
def install_file_in_use(s):
    """Another program holds an installed file open: no rights help, so the run ends with 249 and a log line
    that names the file (and its holder where the system tells; Wine's Restart Manager names nobody), silently
    and in the window, where neither the credentials dialog nor an error box comes and the memo says what to
    close. Every item stages; the commit cannot move the held file aside and rolls back: the held file stays
    as it was and the new readme goes again."""
    mkzip(s, "app", {"entries": [
        {"name": "readme.txt", "text": "new readme"},
        {"name": "app.dll", "text": "the new library"}]})
    detect_at(s, "app")
    write_text(s.dest("app") + "/app.dll", "the old library")
    app_package(s, "In use")
    held = s.win_dest("app") + "\\app.dll"
    hold_file(s, held)

    os.makedirs(s.dest("logs"), exist_ok=True)
    s.expect("silent: exit code", 249,
             run_silent(s, "silent", s.path("installer.exe"), "/S", log_option(s, "logs", "silent.log")))
    log = s.dest("logs") + "/silent.log"
    expect_logged(s, log, "Written: readme.txt (10 bytes)",
                  f'Failed: app.dll: Cannot create file "{held}" - Native error: 00019 '
                  "(error code 9, raised at 19; system error 32: ",
                  f"In use by another program: {held} (",
                  "Rollback: done; the installed software is unchanged",
                  "Exit code 249: a file is in use by another program; close it and run the package again")
    s.expect("silent: app.dll", "the old library", read_text(s.dest("app") + "/app.dll"))
    if os.path.exists(s.dest("app") + "/readme.txt"):
        s.fail("silent: readme.txt stayed after the rollback")

    start_install(s, "app", s.path("installer.exe"))
    expect_finished(s, f'The file "{held}" is in use by another program.\nPlease close it and retry.\n'
                       f"{UNCHANGED}")
    if s.ins.wait(DLG, 1):
        s.fail("the credentials dialog came up")
    if s.ins.wait("ERROR", 1):
        s.fail("an error box came up")
    shot(s, "file-in-use")
    close_with_exit(s, "app", 249)
    s.expect("window: app.dll", "the old library", read_text(s.dest("app") + "/app.dll"))
    s.stop("holder")
    undetect(s)


@scenario("install-damaged-archive")
def install_damaged_archive(s):
    """An archive that cannot be opened raises no failure event: the exit code is the code it raised, 18
    ("Invalid archive file.")."""
    mkzip(s, "app", {"entries": [{"name": "readme.txt", "text": "unreachable"},
                                 {"name": "other.txt", "text": "unreachable"}],
                     "damage": "signatures"})
    detect_at(s, "app")
    app_package(s, "Damaged archive", fileCount=2)
    start_install(s, "app", s.path("installer.exe"))
    expect_finished(s, f"{FAILED}\n{UNCHANGED}")
    expect_entries(s, "destination", s.dest("app"), "")
    close_with_exit(s, "app", 18)
    undetect(s)


@scenario("install-rebuilt-archive-refused")
def install_rebuilt_archive_refused(s):
    """An archive whose central directory is gone (damaged in transfer) could only be read by rebuilding it from
    the local headers: the installer refuses it as damaged (27) before it writes anything, silently and in the
    window, and the log says why."""
    mkzip(s, "app", {"entries": [{"name": "readme.txt", "text": "would be recovered"},
                                 {"name": "other.txt", "text": "would be recovered"}],
                     "damage": "directory"})
    detect_at(s, "app")
    app_package(s, "Rebuilt archive", fileCount=2)
    os.makedirs(s.dest("logs"), exist_ok=True)
    s.expect("silent: exit code", 27,
             run_silent(s, "silent", s.path("installer.exe"), "/S", f"/LOG={s.win_dest('logs')}\\setup.log"))
    expect_logged(s, s.dest("logs") + "/setup.log", "Target 1: its archive is damaged")
    expect_entries(s, "silent: destination", s.dest("app"), "")
    start_install(s, "app", s.path("installer.exe"))
    expect_finished(s, f"{FAILED}\n{UNCHANGED}")
    expect_entries(s, "window: destination", s.dest("app"), "")
    close_with_exit(s, "app", 27)
    undetect(s)


@scenario("install-second-of-three-fails")
def install_second_of_three_fails(s):
    """The second target's folder cannot be made (a file has its name): the exit code is the second's error, and
    nothing stays of the first (its folder, made by the run, goes again) nor of the third, never reached."""
    three_targets(s)
    write_text(s.dest("two"), "a file\n")
    folders = " ".join(s.win_dest(t) for t in ("one", "two", "three"))
    elevated_to_end(s, package_line(s, "installer.exe", f"withRightAdmin {folders}"), 10)
    expect_entries(s, "destinations", s.dest(""), "two")


@scenario("install-bad-crc-keeps-old-files")
def install_bad_crc_keeps_old_files(s):
    """The second target's archive holds a damaged item over an installed file: the exit code is the engine's
    (4), the old file stays byte for byte, and nothing stays of what was staged before (the first target, the
    item before the damaged one), nor any temporary file."""
    mkzip(s, "one", {"entries": [{"name": "one.txt", "text": "target one", "date": [2021, 1, 2, 3, 4, 6]}]})
    mkzip(s, "two", {"entries": [
        {"name": "first.txt", "text": "written before the damaged item"},
        {"name": "app.dll", "zeros": 3000000, "method": "deflate"},
        {"name": "last.txt", "text": "never reached"}], "damage": "crc:app.dll"})
    mkpkg(s, "installer.exe", {"description": "Damaged update", "watched": [],
                               "targets": [{"name": "One", "folder": "One", "zip": "one.zip"},
                                           {"name": "Two", "folder": "Two", "zip": "two.zip"}]})
    old = s.dest("two") + "/app.dll"
    os.makedirs(s.dest("two"), exist_ok=True)
    write_text(old, "the installed library\r\n")
    stamp = time.mktime(time.strptime("2019-05-06 07:08:10", "%Y-%m-%d %H:%M:%S"))
    os.utime(old, (stamp, stamp))
    before = size_time_mode(old)
    elevated_to_end(s, package_line(s, "installer.exe", f"withRightAdmin {s.win_dest('one')} {s.win_dest('two')}"),
                    4)
    s.expect("old app.dll", "the installed library\r", read_text(old))
    s.expect("old app.dll size, time and mode", before, size_time_mode(old))
    expect_entries(s, "second target", s.dest("two"), "app.dll")
    expect_entries(s, "destinations", s.dest(""), "two")


@scenario("install-update-fails-old-product-intact")
def install_update_fails_old_product_intact(s):
    """An update of a product installed in three targets: a program holds a file of the second target's folder
    open, and the third target's archive holds an item whose CRC-32 does not match. The run ends with the
    engine's code (4), and every target holds its old files, byte for byte with their times, and nothing
    else."""
    for t in ("one", "two", "three"):
        mkzip(s, t, {"entries": [{"name": f"{t}.txt", "text": f"new {t}"},
                                 {"name": f"added/{t}.dat", "text": "new file"}],
                     **({"damage": "crc:three.txt"} if t == "three" else {})})
    mkpkg(s, "installer.exe", {"description": "Update", "watched": [],
                               "targets": [{"name": t.title(), "folder": t.title(), "zip": f"{t}.zip"}
                                           for t in ("one", "two", "three")]})
    stamp = time.mktime(time.strptime("2019-05-06 07:08:10", "%Y-%m-%d %H:%M:%S"))
    before = {}
    for t in ("one", "two", "three"):
        os.makedirs(s.dest(t), exist_ok=True)
        for name in (f"{t}.txt", "settings.ini"):
            write_text(s.dest(t) + "/" + name, f"old {t} {name}\r\n")
            os.utime(s.dest(t) + "/" + name, (stamp, stamp))
            before[f"{t}/{name}"] = size_time_mode(s.dest(t) + "/" + name)
    hold_file(s, s.win_dest("two") + "\\settings.ini")
    folders = " ".join(s.win_dest(t) for t in ("one", "two", "three"))
    elevated_to_end(s, package_line(s, "installer.exe", f"withRightAdmin {folders}"), 4)
    s.stop("holder")
    for t in ("one", "two", "three"):
        expect_entries(s, f"target {t}", s.dest(t), " ".join(sorted((f"{t}.txt", "settings.ini"))))
        for name in (f"{t}.txt", "settings.ini"):
            s.expect(f"{t}/{name}", f"old {t} {name}\r", read_text(s.dest(t) + "/" + name))
            s.expect(f"{t}/{name} size, time and mode", before[f"{t}/{name}"],
                     size_time_mode(s.dest(t) + "/" + name))


@scenario("install-slice-beyond-end")
def install_slice_beyond_end(s):
    """The record's archive size reaches past the end of the package."""
    mkzip(s, "app", {"entries": [{"name": "readme.txt", "text": "cut short"}]})
    detect_at(s, "app")
    app_package(s, "Slice beyond the end", size=1000000000)
    start_install(s, "app", s.path("installer.exe"))
    expect_finished(s, f"{FAILED}\n{UNCHANGED}")
    expect_entries(s, "destination", s.dest("app"), "")
    close_with_exit(s, "app", 27)
    undetect(s)
