#!/usr/bin/env python3
"""End-to-end scenarios of the installer: each builds a package, starts it
under wine64 in a real window on Xvfb, drives it as a person would (clicks,
the Enter key) and reads control texts and states back through inspect.exe.

Scenarios are plain functions registered by name, in the order they run;
the steps they share are functions of the Scenario they get. A failed check
is noted (expected and got) and the scenario goes on; a step that leaves
nothing sensible to check after it raises Abort.
"""

import difflib
import fnmatch
import json
import os
import re
import shutil
import signal
import stat
import struct
import subprocess
import sys
import time
import traceback

# The helper modules beside this script are imported from the checkout,
# which must not gain __pycache__ folders.
sys.dont_write_bytecode = True

import wine_ui  # noqa: E402  (after the line above on purpose)
import write_package  # noqa: E402
import zip_fixture  # noqa: E402

USAGE = """\
Usage: tests/e2e/e2e.py [--keep] [--artifacts DIR] [--dist DIR] [--zapack FILE]
                        [--only PATTERN] [--list]

Runs the installer's end-to-end scenarios under wine64 and reports each as
PASS or FAIL with what differed (SKIP for the zapack scenarios when the tool
was not built). Needs the win64 programs in dist/win64/
(scripts/build win64): installer.exe, inspect.exe, runcmd.exe;
the caption and the control ids come from `inspect.exe ids`, compiled from
the installer's own headers. Packages are written by
tests/e2e/write_package.py, and also by dist/native/zapack when it exists
(scripts/build native); the archives they carry by tests/e2e/zip_fixture.py,
which also checks what the installer extracted. The signed-* scenarios sign
zapack's packages with a throwaway self-signed certificate (openssl,
osslsigncode; scripts/setup installs both).

Uses the Wine environment of the caller when WINE_CI_ROOT is set (ci_up of
scripts/lib/wine-ci.sh already ran); otherwise brings up its own with ci_up
and tears it down at the end.

Options:
  --keep            keep the packages and per-scenario logs (in DIR/work)
  --artifacts DIR   screenshots and logs go here
                    (default build/win64/e2e-artifacts; emptied first)
  --dist DIR        take the win64 programs from DIR (default dist/win64)
  --zapack FILE     the packaging tool (default dist/native/zapack)
  --only PATTERN    run only the scenarios whose name matches the glob
  --list            list the scenario names and exit
  -h, --help        show this help

Screenshots (DIR/*.png): started, ready, in-use, not-detected, error-box,
damaged, finished, installing, installed, credentials-dialog, logon-error,
uac-advice, usage.
Exit code: 0 when every scenario passed, 1 when one failed, 2 on bad usage
or when something the scenarios need is missing.
"""

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# What the window and its boxes say.
DLG = "Destination Folder Access Denied"
NEEDS_ADMIN = "Needs Administrator permission...."
ABORTED = "Upgrading of the current version aborted."
DETECTED = ("The software for which this package has been generated has been detected. "
            "Click-on the button Install to apply it.")
NOT_DETECTED = ("The software for which this package has been generated has not been detected. "
                "The package installation cannot be performed.")
CHECKING = "Checking programs running...."
CANNOT_UPGRADE = "The upgrading cannot be performed."
DONE = "Installation done successfully."
FAILED = "An error has occured preventing the current installation to finish properly."
WATCHED_RUNNING = "\n".join([CHECKING, 'The program "watched.exe" is currently running!', CANNOT_UPGRADE,
                             "Please close it first and retry."])
KERNEL32_LOADED = "\n".join([CHECKING, 'The dynamic-link library "kernel32.dll" is currently loaded in memory!',
                             CANNOT_UPGRADE, "Please close all applications and retry.",
                             "If the problem occurs again restart your computer."])
UAC_ADVICE = """\
Please check that the UAC "User Account Control" is disabled.
Otherwise the program cannot manage the installation of the release.
Method - Using Control Panel
1. Click Start and then open Control Panel.
2. In the Control Panel, click User Accounts and Family Safety.
3. Click User Account.
4. Click Turn User Account Control on or off.
5. Clear the tick or check mark on the box beside the Use User Account Contol(UAC).
6. Restart the computer and try again.
To enable UAC, simply tick or select the checkbox again."""
SIGNED_DESCRIPTION = "Signed package\nread in front of its signature"

# Generous limits, only so that nothing hangs: a whole installer run, one
# window to appear or go, one state to be reached.
RUN_LIMIT = 120
WINDOW_LIMIT = 60
STATE_LIMIT = 60

# The names `inspect ids` prints, by the names the scenarios use.
ID_NAMES = {
    "caption": "kForm2Caption",
    "logo": "kIdImage2",
    "memo": "kIdMemo1",
    "check": "kIdBitBtnInstall",
    "exit": "kIdBitBtnExit",
    "panel": "kIdPanelAnim",
    "gauge": "kIdGauge",
    "search": "kIdAnimateSearchingKey",
    "copy": "kIdAnimateCopyFiles",
    "dlg_password": "IDC_PASSWORDDLG_EDITPASSWORD",
    "dlg_user": "IDC_PASSWORDDLG_EDITUSERNAME",
    "dlg_domain": "IDC_PASSWORDDLG_EDITDOMAIN",
    "dlg_ok": "IDOK",
    "dlg_cancel": "IDCANCEL",
}


class Ids:
    """The main window's caption and the control ids, as inspect.exe reports
    them from the installer's headers (caption: text; the rest: numbers)."""

    def __init__(self, named):
        for attr, name in ID_NAMES.items():
            if name not in named:
                raise KeyError(name)
            setattr(self, attr, named[name] if attr == "caption" else int(named[name]))


class Config:
    """What every scenario shares: programs, folders and ids."""

    def __init__(self, dist, zapack, artifacts, ids):
        self.dist = dist
        self.zapack = zapack
        self.artifacts = artifacts
        self.work = os.path.join(artifacts, "work")
        self.ids = ids

    def program(self, name):
        """The path of one of the win64 programs."""
        return os.path.join(self.dist, name)


class Abort(Exception):
    """Ends a scenario early; what went wrong is already noted."""


class Skip(Exception):
    """Ends a scenario that cannot run here (the reason is the message)."""


class Scenario:
    """One scenario's run: its folder (packages, logs), its failure list
    (it passes when that stays empty), the programs it started and the last
    list of controls it read."""

    def __init__(self, name, config):
        self.name = name
        self.config = config
        self.ids = config.ids
        self.sdir = os.path.join(config.work, name)
        self.failures = []
        self.programs = {}
        self.last = wine_ui.ControlList("")
        os.makedirs(self.sdir, exist_ok=True)
        self.ins = wine_ui.Inspector(config.program("inspect.exe"), self.path("inspect.log"))
        self.output = open(self.path("output.log"), "a", encoding="utf-8")

    # ------------------------------------------------------------ results
    def fail(self, message):
        """Notes a failure; the scenario goes on."""
        self.failures.append(message)

    def expect(self, label, want, got):
        """Notes a failure when got differs from want; True when equal."""
        want, got = str(want), str(got)
        if want == got:
            return True
        if "\n" in want or "\n" in got:
            lines = [f"  {line[0]} {line[2:]}" for line in difflib_lines(want, got)]
            self.fail(f"{label}: differs (- expected, + got):\n" + "\n".join(lines))
        else:
            self.fail(f"{label}: expected '{want}', got '{got}'")
        return False

    def note(self, text):
        """A line for the scenario's own log (output.log)."""
        print(text, file=self.output, flush=True)

    # ------------------------------------------------------------ places
    def path(self, *names):
        """A path inside the scenario's folder."""
        return os.path.join(self.sdir, *names)

    def dest(self, name):
        """The Linux path of the destination C:\\e2e\\<scenario>\\NAME."""
        return f"{os.environ['WINEPREFIX']}/drive_c/e2e/{self.name}/{name}"

    def win_dest(self, name):
        """The same destination as Windows sees it."""
        return f"C:\\e2e\\{self.name}\\" + name.replace("/", "\\")

    # ------------------------------------------------------------ programs
    def wine(self, args, log, limit=60):
        """Runs a Wine program to its end; returns (exit code, output)."""
        proc = wine_ui.run_wine(limit, args, self.path(log))
        return proc.returncode, wine_ui.command_output(proc.stdout)

    def start(self, name, *argv):
        """Starts a Wine program in the background as NAME (output: NAME.log)."""
        self.programs[name] = wine_ui.Program(list(argv), RUN_LIMIT, self.path(f"{name}.log"))

    def stop(self, name):
        """Ends the program of start(NAME) if it still runs."""
        if name in self.programs:
            self.programs[name].stop()

    def exit_code(self, name):
        """Waits until the program of start(NAME) ended (it is killed when it
        outlives the window limit); its exit code as text."""
        program = self.programs[name]
        code = program.wait(WINDOW_LIMIT)
        if code is None:
            self.fail(f"{name} did not end within {WINDOW_LIMIT}s; killed")
            program.stop()
            code = program.wait(WINDOW_LIMIT)
        return "none" if code is None else str(code)

    def stop_all(self):
        """Ends whatever the scenario left running."""
        for program in self.programs.values():
            program.stop()
        for program in self.programs.values():
            program.wait(5)


def difflib_lines(want, got):
    """The '- ' and '+ ' lines of a line diff of two texts."""
    return [line for line in difflib.ndiff(want.split("\n"), got.split("\n")) if line[:2] in ("- ", "+ ")]


def win_path(path):
    """A Linux path as Wine's drive Z: shows it."""
    return "Z:" + path.replace("/", "\\")


def read_text(path):
    """A file's text as `$(cat FILE 2>&1)` gives it."""
    try:
        with open(path, "rb") as f:
            return wine_ui.command_output(f.read())
    except OSError as e:
        return f"cat: {path}: {e.strerror}"


def write_text(path, text):
    """Writes a file byte for byte (Latin-1)."""
    with open(path, "wb") as f:
        f.write(text.encode("latin-1"))


def empty_folder(folder):
    """Deletes what `rm -rf FOLDER/*` deletes: every entry but hidden ones."""
    for entry in os.listdir(folder):
        path = os.path.join(folder, entry)
        if entry.startswith("."):
            continue
        if os.path.isdir(path) and not os.path.islink(path):
            shutil.rmtree(path)
        else:
            os.remove(path)


def size_time_mode(path):
    """`stat -c '%s %Y %a'` of a file ("" when it is missing)."""
    try:
        st = os.stat(path)
    except OSError:
        return ""
    return f"{st.st_size} {int(st.st_mtime)} {stat.S_IMODE(st.st_mode):o}"


# ====================================================== shared steps
# ---------------------------------------------------------- packages

def mkpkg(s, file, package):
    """Writes the package sdir/FILE from its description (write_package.py);
    archives named by "zip" are taken from sdir."""
    write_package.write_package(s.config.program("installer.exe"), package, s.sdir, s.path(file))


def lookups(s, name):
    """The registry pair that detect_at(NAME) writes, as a record's lookups."""
    return [[f"SOFTWARE\\E2E\\{s.name}\\{name}", "InstallDir"]]


def mkzip(s, name, description):
    """Writes sdir/NAME.zip from the archive description (kept as
    sdir/NAME.json for check_tree)."""
    json_path = s.path(f"{name}.json")
    with open(json_path, "w", encoding="utf-8") as f:
        json.dump(description, f)
    try:
        zip_fixture.make(zip_fixture.load(json_path), s.path(f"{name}.zip"))
    except (OSError, ValueError, KeyError, TypeError) as e:
        s.fail(f"zip_fixture could not write {name}.zip: {e}")
        raise Abort from e


def check_tree(s, name, folder):
    """Every item of sdir/NAME.zip is in FOLDER (a Linux path) with its
    content and last-write time."""
    problems = zip_fixture.check(zip_fixture.load(s.path(f"{name}.json")), folder)
    if problems:
        s.fail(f"{name}.zip extracted into {folder}:\n" + "\n".join(f"  {p}" for p in problems[:20]))


def zapack_pkg(s, file, manifest):
    """Builds the package sdir/FILE with the packaging tool from the manifest;
    every target folder it names is made with one file in it. Raises Skip
    when the tool was not built."""
    zapack = s.config.zapack
    if not (os.path.isfile(zapack) and os.access(zapack, os.X_OK)):
        raise Skip(f"{zapack} not built (scripts/build native)")
    with open(s.path("manifest.json"), "w", encoding="utf-8") as f:
        json.dump(manifest, f)
    for target in manifest.get("targets", []):
        os.makedirs(s.path(target["folder"]), exist_ok=True)
        write_text(s.path(target["folder"], "readme.txt"), f"payload of {target['folder']}\n")
    log = s.path("zapack.log")
    if run_logged([zapack, "build", s.path("manifest.json"), "-o", s.path(file), "--stub",
                   s.config.program("installer.exe")], log) != 0:
        s.fail(f"zapack build failed: {last_line(log)}")
        raise Abort
    if run_logged([zapack, "inspect", s.path(file)], log) != 0:
        s.fail("zapack inspect refused its own package")


def run_logged(argv, log):
    """Runs a native program, its output appended to `log`; the exit code."""
    with open(log, "ab") as out:
        return subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                              check=False).returncode


def last_line(log):
    """The last line of a log file."""
    try:
        with open(log, "rb") as f:
            lines = wine_ui.command_output(f.read()).split("\n")
        return lines[-1]
    except OSError:
        return ""


# ---------------------------------------------------------- registry

def reg_set(s, view, key, name, kind, data):
    """A value under HKLM in the 32- or 64-bit view; aborts when reg fails."""
    if s.wine(["reg", "add", f"HKLM\\{key}", "/v", name, "/t", kind, "/d", str(data), "/f", f"/reg:{view}"],
              "reg.log")[0] != 0:
        s.fail(f"reg add HKLM\\{key} {name} (/reg:{view}) failed")
        raise Abort


def reg_drop(s, view, key):
    """Deletes a key under HKLM in the 32- or 64-bit view (if it is there)."""
    s.wine(["reg", "delete", f"HKLM\\{key}", "/f", f"/reg:{view}"], "reg.log")


def detect_at(s, name):
    """The destination NAME and the registry value that lets the Check step
    find it."""
    os.makedirs(s.dest(name), exist_ok=True)
    reg_set(s, 32, f"Software\\E2E\\{s.name}\\{name}", "InstallDir", "REG_SZ", s.win_dest(name))


def undetect(s):
    """Drops the registry values of detect_at."""
    reg_drop(s, 32, f"Software\\E2E\\{s.name}")


# ---------------------------------------------------------- the window

def no_leftover_window(s):
    """A scenario starts only when no window of an earlier one is left."""
    if not s.ins.gone(s.ids.caption, 20):
        s.fail(f"a '{s.ids.caption}' window of an earlier scenario is still open")
        raise Abort


def open_window(s, name, *argv):
    """Starts the program and waits for the window with its three controls."""
    s.start(name, *argv)
    if not s.ins.wait(s.ids.caption, WINDOW_LIMIT):
        s.fail(f"the window '{s.ids.caption}' did not appear")
        raise Abort
    list_controls(s)
    for control_id in (s.ids.memo, s.ids.check, s.ids.exit):
        if not s.last.has(control_id):
            s.fail(f"the window has no control {control_id}")
            raise Abort


def list_controls(s, caption=None):
    """Reads the controls of the main window (or of `caption`) into s.last,
    also kept in sdir/list.txt."""
    s.last = s.ins.controls(caption or s.ids.caption)
    write_text(s.path("list.txt"), s.last.text + "\n")
    return s.last


def expect_field(s, label, control_id, **fields):
    """Compares a control's fields in the last list: NAME=VALUE."""
    for name, want in fields.items():
        s.expect(f"{label} {name}", want, s.last.field(control_id, name))


def expect_control(s, label, control_id, **fields):
    """expect_field on a fresh list."""
    list_controls(s)
    expect_field(s, label, control_id, **fields)


def expect_client(s, label, want):
    """The client area of the window of the last list (WIDTHxHEIGHT)."""
    s.expect(label, want, s.last.window.get("client", ""))


def memo(s):
    """The memo's text."""
    return s.ins.text(s.ids.caption, s.ids.memo)


def wait_memo(s, want):
    """Waits until the memo holds exactly these lines; aborts when it never does."""
    got = ""
    for _ in range(STATE_LIMIT * 4):
        got = memo(s)
        if got == want:
            return
        time.sleep(0.25)
    s.expect("memo", want, got)
    raise Abort


def wait_box(s, caption):
    """Waits for a message box; its text, or None (noted) when none came."""
    if not s.ins.wait(caption, WINDOW_LIMIT):
        s.fail(f"no message box '{caption}' appeared")
        return None
    text = s.ins.box(caption)
    if text is None:
        s.fail(f"message box '{caption}' has no text")
    return text


def need_box(s, caption):
    """wait_box for a box that the rest of the scenario is about: aborts
    when it did not come."""
    text = wait_box(s, caption)
    if text is None:
        raise Abort
    return text


def press_box(s, caption, what):
    """Presses OK in the message box and waits until it is gone."""
    if not s.ins.press(caption, 1):
        s.fail(f"pressing OK in the {what} failed")
    if not s.ins.gone(caption, WINDOW_LIMIT):
        s.fail(f"the {what} stayed after OK")


def click(s, control_id):
    """Clicks a control of the main window."""
    if not s.ins.click(s.ids.caption, control_id):
        s.fail(f"click on control {control_id} failed")


def press_enter(s):
    """The Enter key in the main window (its default button)."""
    window = wine_ui.find_window(f"^{s.ids.caption}$")
    if window is None:
        s.fail("xdotool does not see the window")
        raise Abort
    wine_ui.xdotool("windowfocus", "--sync", window)
    if wine_ui.xdotool("key", "Return").returncode != 0:
        s.fail("xdotool key Return failed")


def shot(s, name):
    """A screenshot DIR/NAME.png."""
    if not wine_ui.screenshot(os.path.join(s.config.artifacts, f"{name}.png"), s.path("shot.log")):
        s.fail(f"screenshot {name} failed")


def expect_gone(s, message, caption=None):
    """The window (or `caption`) goes within the window limit."""
    if not s.ins.gone(caption or s.ids.caption, WINDOW_LIMIT):
        s.fail(message)


def close_with_exit(s, name, code):
    """Clicks "Exit" and checks the exit code of the program NAME."""
    click(s, s.ids.exit)
    expect_gone(s, "the window stayed after 'Exit'")
    s.expect("exit code", code, s.exit_code(name))


def expect_started(s):
    """The state of a fresh window: the description and "Check"."""
    ids = s.ids
    list_controls(s)
    expect_field(s, "logo", ids.logo, vis=1, at="14,13")
    expect_field(s, "button Check", ids.check, text="Check", vis=1, en=1, default=1, at="49,156")
    expect_field(s, "button Exit", ids.exit, text="Exit", vis=1, en=1, at="325,157")
    expect_field(s, "memo", ids.memo, vis=1, at="14,53")
    expect_field(s, "gauge panel", ids.panel, vis=0)
    expect_field(s, "gauge", ids.gauge, vis=0, pos=0)
    expect_field(s, "search animation", ids.search, vis=0)
    expect_field(s, "copy animation", ids.copy, vis=0)


def check_then_install(s):
    """Clicks "Check", waits for the detection, clicks "Install"."""
    click(s, s.ids.check)
    wait_memo(s, DETECTED)
    click(s, s.ids.check)


def start_install(s, name, *argv):
    """Opens a package with these arguments, clicks "Check" and then "Install"."""
    open_window(s, name, *argv)
    check_then_install(s)


def catch_installing(s, files):
    """Waits for the Installing state, checks it and keeps its screenshot.
    The packages that call it hold some hundred files, which keep the worker
    busy for seconds; should it finish first anyway, that is noted, not failed."""
    ids = s.ids
    for _ in range(STATE_LIMIT * 4):
        list_controls(s)
        if s.last.field(ids.panel, "vis") == "1":
            break
        if s.last.field(ids.exit, "vis") == "1" and s.last.field(ids.check, "vis") == "0":
            # A fast machine may finish first; the unit tests cover the state.
            s.note("  note: the installation finished before its Installing state was seen")
            return
        time.sleep(0.1)
    shot(s, "installing")
    expect_field(s, "installing: button Install", ids.check, vis=0)
    expect_field(s, "installing: button Exit", ids.exit, vis=0)
    expect_field(s, "installing: memo", ids.memo, vis=0)
    expect_field(s, "installing: copy animation", ids.copy, vis=1)
    expect_field(s, "installing: gauge", ids.gauge, vis=1, range=f"0..{files}")


def expect_finished(s, memo_text):
    """The Finished state."""
    ids = s.ids
    wait_memo(s, memo_text)
    expect_control(s, "finished: button Install", ids.check, vis=0)
    expect_field(s, "finished: button Exit", ids.exit, vis=1, en=1, at="187,157")
    expect_field(s, "finished: memo", ids.memo, vis=1)
    expect_field(s, "finished: copy animation", ids.copy, vis=0)
    expect_field(s, "finished: gauge panel", ids.panel, vis=0)


def run_elevated(s, name, command_line):
    """Starts the installer through runcmd.exe with exactly this command line."""
    s.start(name, s.config.program("runcmd.exe"), command_line)


def package_line(s, file, arguments):
    """The command line of the package sdir/FILE with these arguments."""
    return f'"{win_path(s.path(file))}" {arguments}'


def watched_sleeper(s):
    """A copy of inspect.exe named watched.exe that sleeps: under Wine the
    process snapshot holds bare names, so a bare entry is found by its name."""
    shutil.copy(s.config.program("inspect.exe"), s.path("watched.exe"))
    s.start("watched", s.path("watched.exe"), "sleep", "90")


# ---------------------------------------------------------- files

def expect_entries(s, label, folder, names):
    """The folder holds exactly these entries (names sorted, one space
    between); "" for an empty folder."""
    if os.path.isdir(folder):
        got = " ".join(sorted(os.listdir(folder), key=os.fsencode))
    else:
        got = f"(no folder {folder})"
    s.expect(label, names, got)


def attr_letters(s, windows_path):
    """Which of R (read-only), H (hidden) and S (system) the file has, as
    Windows reports them (Wine always adds A)."""
    _, out = s.wine(["cmd", "/c", "attrib", windows_path], "attrib.log")
    line = out.replace("\r", "").split("\n")[0]
    drive = re.search(r"[A-Za-z]:\\", line)
    if drive:
        line = line[:drive.start()]
    return "".join(sorted(c for c in line if c in "RHS"))


def expect_attr(s, label, windows_path, want):
    """The file's R, H and S attributes."""
    s.expect(f"{label} attributes (R, H, S)", want, attr_letters(s, windows_path))


def log_lines(path):
    """The lines of a log file as bytes (None when there is none)."""
    try:
        with open(path, "rb") as f:
            return f.read().split(b"\n")
    except OSError:
        return None


def log_has(path, text):
    """True when some line of the log holds the text."""
    lines = log_lines(path) or []
    needle = text.encode("utf-8")
    return any(needle in line for line in lines)


def log_count(path, text):
    """How many lines of the log hold the text."""
    needle = text.encode("utf-8")
    return sum(1 for line in log_lines(path) or [] if needle in line)


def expect_logged(s, log, *lines):
    """Each line begins the text of a line of the log (a Linux path), behind
    its time and process tag; aborts when there is no log."""
    if not os.path.isfile(log):
        s.fail(f"no log {log}")
        raise Abort
    for line in lines:
        if not log_has(log, f"] {line}"):
            s.fail(f"log: no line '{line}'")


# ---------------------------------------------------------- silent runs

def run_silent(s, name, *argv):
    """Runs the program to its end while watching the virtual display; any
    top-level window that gets mapped meanwhile fails the scenario (a silent
    run shows none, not even for a moment). Returns the exit code."""
    # The display's own windows (Wine's desktop window) are there before.
    before = set(wine_ui.visible_windows())
    s.start(name, *argv)
    seen = set()
    for _ in range(RUN_LIMIT * 10):
        if s.programs[name].ended():
            break
        for window in wine_ui.visible_windows():
            if window not in before:
                seen.add(f"{wine_ui.window_name(window)} ({window})")
        time.sleep(0.1)
    if seen:
        s.fail(f"{name}: windows appeared: {','.join(sorted(seen))}")
    return s.exit_code(name)


def silent_package(s, watched):
    """sdir/installer.exe with one required target App (sdir/app.zip, found
    through the registry) and these watched modules."""
    mkpkg(s, "installer.exe", {
        "description": "Silent", "watched": watched,
        "targets": [{"name": "App", "required": True, "folder": "App", "zip": "app.zip",
                     "lookups": lookups(s, "app")}]})


def log_option(s, folder, file):
    """/LOG= with the file in the destination folder FOLDER."""
    return f"/LOG={s.win_dest(folder)}\\{file}"


# ====================================================== scenarios

SCENARIOS = {}


def scenario(name):
    """Registers a scenario function under its name; they run in the order
    they are defined."""
    def register(function):
        SCENARIOS[name] = function
        return function
    return register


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


SYSTEM_TARGET = {"name": "System", "required": True, "folder": "System32"}


@scenario("watched-program-running")
def watched_program_running(s):
    """A watched program that runs stops the Check step, at every click."""
    watched_sleeper(s)
    mkpkg(s, "installer.exe", {"description": "Watched program", "watched": ["watched.exe"],
                               "targets": [SYSTEM_TARGET]})
    open_window(s, "app", s.path("installer.exe"))
    time.sleep(1)  # the sleeper's process exists well before this
    click(s, s.ids.check)
    wait_memo(s, WATCHED_RUNNING)
    expect_control(s, "button", s.ids.check, text="Check", vis=1, en=1)
    shot(s, "in-use")
    # Another click tests again from a cleared memo.
    click(s, s.ids.check)
    wait_memo(s, WATCHED_RUNNING)
    expect_control(s, "button after the second check", s.ids.check, text="Check", vis=1, en=1)
    close_with_exit(s, "app", 0)
    s.stop("watched")


@scenario("watched-absent-then-detected")
def watched_absent_then_detected(s):
    """Neither watched module is in use (the program is looked for five times), so detection runs: the system
    folder target is always found."""
    mkpkg(s, "installer.exe", {"description": "Absent modules", "watched": ["absent.exe", "nosuchlib.dll"],
                               "targets": [SYSTEM_TARGET]})
    open_window(s, "app", s.path("installer.exe"))
    click(s, s.ids.check)
    wait_memo(s, DETECTED)
    expect_control(s, "button", s.ids.check, text="Install", vis=1, en=1)
    close_with_exit(s, "app", 0)


@scenario("library-loaded")
def library_loaded(s):
    """A watched library that some process has loaded stops the Check step."""
    mkpkg(s, "installer.exe", {"description": "Loaded library", "watched": ["kernel32.dll", "absent.exe"],
                               "targets": [SYSTEM_TARGET]})
    open_window(s, "app", s.path("installer.exe"))
    click(s, s.ids.check)
    wait_memo(s, KERNEL32_LOADED)
    expect_control(s, "button", s.ids.check, text="Check", vis=1, en=1)
    close_with_exit(s, "app", 0)


def detect_case(s, targets, message, enabled, shot_name=None):
    """One target detection case: the memo after "Check" and whether
    "Install" is enabled."""
    mkpkg(s, "installer.exe", {"description": "Detection", "watched": [], "targets": targets})
    open_window(s, "app", s.path("installer.exe"))
    click(s, s.ids.check)
    wait_memo(s, message)
    expect_control(s, "button", s.ids.check, text="Install", vis=1, en=enabled)
    if shot_name:
        shot(s, shot_name)
    close_with_exit(s, "app", 0)


def app_target(*pairs, required=True, name="App", folder="App"):
    """A target found through these registry (key, value) pairs."""
    return {"name": name, "required": required, "folder": folder, "lookups": [list(p) for p in pairs]}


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


def registry_folder(s, view, key, name, folder):
    """A registry value naming C:\\e2e\\FOLDER, which exists."""
    os.makedirs(f"{os.environ['WINEPREFIX']}/drive_c/e2e/{folder}", exist_ok=True)
    reg_set(s, view, key, name, "REG_SZ", f"C:\\e2e\\{folder}")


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
    wait_memo(s, DONE)
    ids = s.ids
    expect_control(s, "button Install", ids.check, vis=0)
    expect_field(s, "button Exit", ids.exit, vis=1, en=1, at="187,157")
    expect_field(s, "memo", ids.memo, vis=1)
    expect_field(s, "copy animation", ids.copy, vis=0)
    expect_field(s, "gauge panel", ids.panel, vis=0)
    shot(s, "finished")
    close_with_exit(s, "app", 255)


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
    click(s, s.ids.check)
    wait_memo(s, DETECTED)
    expect_control(s, "button", s.ids.check, text="Install", vis=1, en=1)
    close_with_exit(s, "app", 0)
    reg_drop(s, 32, "Software\\E2E\\Leftover")
    reg_drop(s, 32, "Software\\E2E\\Trap")


def damaged_window(s, file, shot_name=None):
    """The package sdir/FILE is refused: its window says that it is damaged
    and offers only "Exit", which ends it with 0."""
    open_window(s, "app", s.path(file))
    text = ""
    for _ in range(10):
        text = memo(s)
        if "damaged" in text.lower():
            break
        time.sleep(0.25)
    if "damaged" not in text.lower():
        s.fail(f"memo does not say the package is damaged: '{text}'")
    expect_control(s, "button Check", s.ids.check, vis=0)
    expect_field(s, "button Exit", s.ids.exit, vis=1, en=1)
    if shot_name:
        shot(s, shot_name)
    close_with_exit(s, "app", 0)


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


def elevated_case(s, arguments, code, package):
    """The elevated run installs at once and ends by itself, without any click."""
    mkpkg(s, "installer.exe", package)
    run_elevated(s, "app", package_line(s, "installer.exe", arguments))
    s.expect("exit code", code, s.exit_code("app"))
    expect_gone(s, "the window stayed")


@scenario("elevated-run")
def elevated_run(s):
    """The elevated run of a package without targets."""
    elevated_case(s, "withRightAdmin", 255, {"description": "Elevated", "watched": [], "targets": []})


@scenario("elevated-run-quoted")
def elevated_run_quoted(s):
    """Quotes are dropped; the second argument is the destination of the only (optional, so not extracted when
    empty) target."""
    elevated_case(s, '"withRight"Admin', 255, {
        "description": "Elevated", "watched": [],
        "targets": [{"name": "P", "required": False, "folder": "P"}]})


@scenario("elevated-run-damaged")
def elevated_run_damaged(s):
    """The elevated run of a damaged package ends with 0."""
    elevated_case(s, "withRightAdmin", 0,
                  {"description": "N is -1", "watched": [], "targets": [], "counts": {"N": -1}})


@scenario("elevated-argument-other-case")
def elevated_argument_other_case(s):
    """Another spelling works interactively, but after the installation the window hides and closes by itself,
    with the installation's exit code."""
    mkpkg(s, "installer.exe", {"description": "Other case", "watched": [], "targets": []})
    open_window(s, "app", s.config.program("runcmd.exe"), package_line(s, "installer.exe", "WITHRIGHTADMIN"))
    wait_memo(s, "Other case")
    expect_control(s, "button", s.ids.check, text="Check", vis=1, en=1)
    check_then_install(s)
    expect_gone(s, "the window did not close by itself after installing")
    s.expect("exit code", 255, s.exit_code("app"))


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
    click(s, s.ids.check)
    wait_memo(s, DETECTED)
    expect_control(s, "button", s.ids.check, text="Install", vis=1, en=1)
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
    click(s, s.ids.check)
    wait_memo(s, WATCHED_RUNNING)
    expect_control(s, "button", s.ids.check, text="Check", vis=1, en=1)
    close_with_exit(s, "app", 0)
    s.stop("watched")


# ------------------------------------------------ installation scenarios
# Destinations lie under C:\e2e\<scenario>\ of the prefix; the archives are
# written by zip_fixture.py, which also checks what was extracted.

def app_package(s, description, **target):
    """sdir/installer.exe with one required target App (sdir/app.zip, found
    through the registry); `target` adds to its record."""
    mkpkg(s, "installer.exe", {
        "description": description, "watched": [],
        "targets": [{"name": "App", "required": True, "folder": "App", "zip": "app.zip",
                     "lookups": lookups(s, "app"), **target}]})


@scenario("install-targets")
def install_targets(s):
    """Times with an odd second (stored as the even one below), read-only, hidden and system items, a folder
    item, and enough files to watch the gauge move; a second target with a compressed file of its own."""
    mkzip(s, "app", {"entries": [
        {"name": "readme.txt", "text": "Read me\r\nsecond line\r\n", "date": [2021, 7, 15, 13, 45, 31],
         "method": "deflate"},
        {"name": "readonly.txt", "text": "kept read-only", "date": [1999, 12, 31, 23, 59, 58], "attr": 33},
        {"name": "hidden.dat", "text": "hidden and system", "date": [2010, 1, 1, 0, 0, 0], "attr": 38},
        {"name": "docs/", "date": [2018, 3, 4, 5, 6, 8]},
        {"name": "docs/guide.txt", "text": "A guide. A guide. A guide. A guide.", "date": [2022, 2, 28, 12, 0, 2],
         "method": "deflate"},
        {"name": "docs/deep/er/leaf.txt", "text": "folders made on the way", "date": [2023, 10, 1, 8, 30, 0]}],
        "bulk": {"prefix": "many/f", "count": 600}})
    mkzip(s, "data", {"entries": [{"name": "data.bin", "zeros": 1048576, "date": [2024, 2, 29, 23, 59, 59],
                                   "method": "deflate"}]})
    detect_at(s, "app")
    detect_at(s, "data")
    mkpkg(s, "installer.exe", {
        "description": "Two targets", "watched": [],
        "targets": [{"name": "App", "required": True, "folder": "App", "zip": "app.zip",
                     "lookups": lookups(s, "app")},
                    {"name": "Data", "required": True, "folder": "Data", "zip": "data.zip",
                     "lookups": lookups(s, "data")}]})
    start_install(s, "app", s.path("installer.exe"))
    catch_installing(s, 606)
    expect_finished(s, DONE)
    expect_field(s, "finished: gauge at 100 %", s.ids.gauge, pos=606, range="0..606")
    shot(s, "installed")
    check_tree(s, "app", s.dest("app"))
    check_tree(s, "data", s.dest("data"))
    expect_attr(s, "readme.txt", s.win_dest("app/readme.txt"), "")
    expect_attr(s, "readonly.txt", s.win_dest("app/readonly.txt"), "R")
    expect_attr(s, "hidden.dat", s.win_dest("app/hidden.dat"), "HS")
    close_with_exit(s, "app", 255)
    undetect(s)


@scenario("install-with-argument")
def install_with_argument(s):
    """Any argument: interactive until the installation, which then ends the program by itself."""
    mkzip(s, "app", {"entries": [{"name": "bin/tool.exe", "text": "MZ not really", "date": [2020, 5, 6, 7, 8, 10]}]})
    detect_at(s, "app")
    app_package(s, "Quiet")
    open_window(s, "app", s.path("installer.exe"), "/quiet")
    wait_memo(s, "Quiet")
    expect_control(s, "button", s.ids.check, text="Check", vis=1, en=1)
    check_then_install(s)
    expect_gone(s, "the window did not close by itself after installing")
    s.expect("exit code", 255, s.exit_code("app"))
    check_tree(s, "app", s.dest("app"))
    undetect(s)


@scenario("install-deep-paths")
def install_deep_paths(s):
    """Items nested so deep that their full paths pass MAX_PATH (260): the folders and files must be made,
    filled and given their times there too."""
    deep = "a-folder-of-thirty-characters/" * 8
    mkzip(s, "app", {"entries": [
        {"name": "top.txt", "text": "at the top", "date": [2021, 7, 15, 13, 45, 30]},
        {"name": deep, "date": [2018, 3, 4, 5, 6, 8]},
        {"name": f"{deep}deep.txt", "text": "past MAX_PATH", "date": [2022, 2, 28, 12, 0, 2], "method": "deflate"},
        {"name": f"{deep}{deep}deeper.txt", "text": "far past MAX_PATH", "date": [2020, 5, 6, 7, 8, 10],
         "attr": 33}]})
    detect_at(s, "app")
    silent_package(s, [])
    s.expect("exit code", 255, run_silent(s, "app", s.path("installer.exe"), "/S"))
    check_tree(s, "app", s.dest("app"))
    # cmd's attrib does not take paths past MAX_PATH; Wine keeps the
    # read-only attribute as a mode without any write permission.
    try:
        mode = stat.filemode(os.stat(s.dest(f"app/{deep}{deep}") + "deeper.txt").st_mode)
        writable = "yes" if "w" in mode else "no"
    except OSError:
        mode = writable = "missing"
    s.expect(f"deeper.txt read-only (mode {mode})", "no", writable)
    undetect(s)


def three_targets(s):
    """sdir/installer.exe with three targets One, Two and Three, each an
    archive of one file (one.txt, two.txt, three.txt)."""
    for t in ("one", "two", "three"):
        mkzip(s, t, {"entries": [{"name": f"{t}.txt", "text": f"target {t}", "date": [2021, 1, 2, 3, 4, 6]}]})
    mkpkg(s, "installer.exe", {
        "description": "Three targets", "watched": [],
        "targets": [{"name": "One", "folder": "One", "zip": "one.zip"},
                    {"name": "Two", "folder": "Two", "zip": "two.zip"},
                    {"name": "Three", "folder": "Three", "zip": "three.zip"}]})
    os.makedirs(s.dest(""), exist_ok=True)


def elevated_install(s, folders, listing):
    """The three targets installed by the elevated run with these folder
    arguments after "withRightAdmin"; C:\\e2e\\<scenario> must then hold
    exactly LISTING."""
    three_targets(s)
    run_elevated(s, "app", package_line(s, "installer.exe", f"withRightAdmin {folders}"))
    s.expect("exit code", 255, s.exit_code("app"))
    expect_gone(s, "the window stayed")
    expect_entries(s, "destinations", s.dest(""), listing)


@scenario("elevated-install-all-folders")
def elevated_install_all_folders(s):
    """A quoted folder argument may hold blanks."""
    elevated_install(s, f'{s.win_dest("one")} "{s.win_dest("two words")}" {s.win_dest("three")}',
                     "one three two words")
    check_tree(s, "one", s.dest("one"))
    check_tree(s, "two", s.dest("two words"))
    check_tree(s, "three", s.dest("three"))


@scenario("elevated-install-fewer-folders")
def elevated_install_fewer_folders(s):
    """Targets without a folder argument are skipped."""
    elevated_install(s, s.win_dest("one"), "one")
    check_tree(s, "one", s.dest("one"))


@scenario("elevated-install-no-folder")
def elevated_install_no_folder(s):
    """Without folder arguments nothing is extracted."""
    elevated_install(s, "", "")


@scenario("install-overwrites")
def install_overwrites(s):
    """Existing files are replaced, a read-only one included; files that the archive does not name stay."""
    app = s.dest("app")
    os.makedirs(app, exist_ok=True)
    write_text(f"{app}/readme.txt", "an older and much longer readme of the earlier version\r\n")
    write_text(f"{app}/locked.txt", "older read-only file\r\n")
    write_text(f"{app}/keep.txt", "not in the archive\r\n")
    # Wine shows a file without write permission as read-only.
    os.chmod(f"{app}/locked.txt", os.stat(f"{app}/locked.txt").st_mode & ~0o222)
    expect_attr(s, "locked.txt before", s.win_dest("app/locked.txt"), "R")
    mkzip(s, "app", {"entries": [
        {"name": "readme.txt", "text": "new readme", "date": [2022, 6, 7, 8, 9, 10], "method": "deflate"},
        {"name": "locked.txt", "text": "new content", "date": [2022, 6, 7, 8, 9, 12]}]})
    mkpkg(s, "installer.exe", {"description": "Overwrite", "watched": [],
                               "targets": [{"name": "App", "required": True, "folder": "App", "zip": "app.zip"}]})
    run_elevated(s, "app", package_line(s, "installer.exe", f"withRightAdmin {s.win_dest('app')}"))
    s.expect("exit code", 255, s.exit_code("app"))
    check_tree(s, "app", app)
    expect_attr(s, "locked.txt after", s.win_dest("app/locked.txt"), "")
    s.expect("keep.txt", "not in the archive\r", read_text(f"{app}/keep.txt"))


@scenario("elevated-rerun-line")
def elevated_rerun_line(s):
    """The child's side of the re-run: the command line that the parent builds (rerunline: the installer's own
    code), run as it is. The program's path and a folder hold blanks, that folder ends with a backslash inside
    its quotes, and the first target has no destination: every folder still reaches its own target."""
    three_targets(s)
    shutil.copy(s.path("installer.exe"), s.path("my setup.exe"))
    rc, line = s.wine([s.config.program("rerunline.exe"), win_path(s.path("my setup.exe")), "",
                       s.win_dest("two words") + "\\", s.win_dest("three")], "rerunline.log")
    if rc != 0:
        s.fail(f"rerunline failed: {last_line(s.path('rerunline.log'))}")
        raise Abort
    want = f'"{win_path(s.path("my setup.exe"))}" withRightAdmin * "{s.win_dest("two words")}\\" {s.win_dest("three")}'
    s.expect("command line", want, line)
    run_elevated(s, "app", line)
    s.expect("exit code", 255, s.exit_code("app"))
    expect_gone(s, "the window stayed")
    expect_entries(s, "destinations", s.dest(""), "three two words")
    check_tree(s, "two", s.dest("two words"))
    check_tree(s, "three", s.dest("three"))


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
        {"name": "first.txt", "text": "written before the failure"},
        {"name": "blocked/inner.txt", "text": "cannot be written"},
        {"name": "third.txt", "text": "never reached"}]})
    detect_at(s, "app")
    in_the_way(s.dest("app"))
    mkpkg(s, file, {"description": "Blocked", "watched": [],
                    "targets": [{"name": "App", "required": True, "folder": "App", "zip": "app.zip",
                                 "lookups": lookups(s, "app")}]})


def blocked_install(s, in_the_way, file="installer.exe"):
    """That package's interactive installation, started up to "Install"."""
    blocked_package(s, in_the_way, file)
    start_install(s, "app", s.path(file))


def expect_blocked_items(s):
    """The first item stays, the third is not extracted."""
    s.expect("first.txt", "written before the failure", read_text(s.dest("app") + "/first.txt"))
    if os.path.exists(s.dest("app") + "/third.txt"):
        s.fail("third.txt was extracted after the failure")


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
    expect_finished(s, FAILED)
    expect_entries(s, "destination", s.dest("app"), "")
    close_with_exit(s, "app", 18)
    undetect(s)


@scenario("install-second-of-three-fails")
def install_second_of_three_fails(s):
    """The second target's folder cannot be made (a file has its name): the first stays installed, the third is
    not touched, and the exit code is the second's error."""
    three_targets(s)
    write_text(s.dest("two"), "a file\n")
    folders = " ".join(s.win_dest(t) for t in ("one", "two", "three"))
    run_elevated(s, "app", package_line(s, "installer.exe", f"withRightAdmin {folders}"))
    s.expect("exit code", 10, s.exit_code("app"))
    expect_gone(s, "the window stayed")
    check_tree(s, "one", s.dest("one"))
    expect_entries(s, "destinations", s.dest(""), "one two")


@scenario("install-bad-crc-keeps-old-files")
def install_bad_crc_keeps_old_files(s):
    """The second target's archive holds a damaged item over an installed file: the first target stays
    installed, the item before the damaged one is written, the old file stays byte for byte and no temporary
    file is left; the exit code is the engine's (4)."""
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
    run_elevated(s, "app", package_line(s, "installer.exe",
                                        f"withRightAdmin {s.win_dest('one')} {s.win_dest('two')}"))
    s.expect("exit code", 4, s.exit_code("app"))
    expect_gone(s, "the window stayed")
    check_tree(s, "one", s.dest("one"))
    s.expect("old app.dll", "the installed library\r", read_text(old))
    s.expect("old app.dll size, time and mode", before, size_time_mode(old))
    expect_entries(s, "second target", s.dest("two"), "app.dll first.txt")


@scenario("install-slice-beyond-end")
def install_slice_beyond_end(s):
    """The record's archive size reaches past the end of the package."""
    mkzip(s, "app", {"entries": [{"name": "readme.txt", "text": "cut short"}]})
    detect_at(s, "app")
    app_package(s, "Slice beyond the end", size=1000000000)
    start_install(s, "app", s.path("installer.exe"))
    expect_finished(s, FAILED)
    expect_entries(s, "destination", s.dest("app"), "")
    close_with_exit(s, "app", 27)
    undetect(s)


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
                  DETECTED, f"Target 1: installing into {s.win_dest('app')}",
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

    # A log that cannot be written: nowhere to say why, so the code alone.
    silent_package(s, [])
    s.expect("unwritable log: exit code", 246,
             run_silent(s, "nolog", s.path("installer.exe"), "/S", "/LOG=C:\\e2e\\no such folder\\setup.log"))
    expect_entries(s, "unwritable log: destination", s.dest("app"), "")
    undetect(s)


@scenario("usage-box")
def usage_box(s):
    """/? explains the options and the exit codes in a box, as Windows installers do, and installs nothing. The
    box's caption is the error box's: the file name up to its first dot."""
    mkpkg(s, "installer.exe", {"description": "Usage", "watched": [], "targets": []})
    s.start("app", s.path("installer.exe"), "/?")
    box = need_box(s, "installer")
    s.expect("usage, first line", "Usage: installer.exe [/S] [/LOG=FILE] [/?]", box.split("\n")[0].replace("\r", ""))
    if "241\ta watched program is running" not in box:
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
                  f"Target 1: installing into {s.win_dest('app')}")
    s.expect("log lines of both runs", 2, log_count(log, "] Exit code 255: "))
    expect_entries(s, "elevated copy: destination", s.dest("app"), "app.exe")

    open_window(s, "bad", s.path("installer.exe"), "/LOG=C:\\e2e\\no such folder\\setup.log")
    memo_text = memo(s)
    if not memo_text.startswith('Silent\nCannot open the log file "C:\\e2e\\no such folder\\setup.log". '):
        s.fail(f"memo without the log's problem: '{memo_text}'")
    close_with_exit(s, "bad", 0)
    undetect(s)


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
    click(s, s.ids.check)
    wait_memo(s, DETECTED)
    expect_control(s, "button", s.ids.check, text="Install", vis=1, en=1)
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


# ====================================================== runner

def run_scenario(name, function, config):
    """Runs one scenario; returns ("PASS" | "FAIL" | "SKIP", detail lines)."""
    s = Scenario(name, config)
    # Destinations of an earlier run in the same prefix must not count.
    shutil.rmtree(f"{os.environ['WINEPREFIX']}/drive_c/e2e/{name}", ignore_errors=True)
    skipped = None
    try:
        no_leftover_window(s)
        function(s)
    except Abort:
        pass
    except Skip as e:
        skipped = str(e)
        s.note(f"SKIP: {skipped}")
    except Exception as e:  # pylint: disable=broad-except
        traceback.print_exc(file=s.output)
        s.fail(f"the scenario stopped early ({type(e).__name__}: {e}); see {s.path('output.log')}")
    finally:
        # Whatever a scenario left running ends here.
        s.stop_all()
        s.output.close()
    if s.failures:
        return "FAIL", s.failures
    if skipped is not None:
        return "SKIP", [skipped]
    return "PASS", []


def run_all(config, only):
    """Runs the scenarios whose name matches `only`; prints a line each and
    the summary. Returns the number that failed."""
    os.makedirs(config.work, exist_ok=True)
    counts = {"PASS": 0, "FAIL": 0, "SKIP": 0}
    failed_names = []
    for name, function in SCENARIOS.items():
        if not fnmatch.fnmatchcase(name, only):
            continue
        t0 = time.monotonic()
        outcome, details = run_scenario(name, function, config)
        counts[outcome] += 1
        took = int(time.monotonic() - t0)
        if outcome == "SKIP":
            print(f"SKIP {name} ({details[0]})")
            continue
        print(f"{outcome} {name} ({took}s)")
        for line in "\n".join(details).split("\n") if details else []:
            print(f"    {line}")
        if outcome == "FAIL":
            failed_names.append(name)
    print(f"e2e: {counts['PASS']} passed, {counts['FAIL']} failed, {counts['SKIP']} skipped; "
          f"screenshots in {config.artifacts}")
    if failed_names:
        print(f"e2e: failed: {' '.join(failed_names)}")
    return len(failed_names)


class UsageError(Exception):
    """Bad command line (the message says what)."""


def parse_args(argv):
    """The options as a dict; raises UsageError."""
    options = {"keep": False, "list": False, "help": False, "only": "*",
               "artifacts": os.path.join(ROOT, "build", "win64", "e2e-artifacts"),
               "dist": os.path.join(ROOT, "dist", "win64"),
               "zapack": os.path.join(ROOT, "dist", "native", "zapack")}
    valued = {"--artifacts": "a folder", "--dist": "a folder", "--zapack": "a file", "--only": "a pattern"}
    args = list(argv)
    while args:
        arg = args.pop(0)
        name, sep, value = arg.partition("=")
        if arg in ("-h", "--help"):
            options["help"] = True
            break
        elif arg in ("--keep", "--list"):
            options[arg[2:]] = True
        elif name in valued:
            if not sep:
                if not args:
                    raise UsageError(f"{name} needs {valued[name]}")
                value = args.pop(0)
            options[name[2:]] = value
        else:
            raise UsageError(f"unknown argument '{arg}'\nTry 'tests/e2e/e2e.py --help'.")
    return options


def missing_prerequisite(dist):
    """What the scenarios need and cannot find (None when all is there)."""
    for name in ("installer.exe", "inspect.exe", "runcmd.exe"):
        if not os.path.isfile(os.path.join(dist, name)):
            return f"{dist}/{name} missing; run scripts/build win64 first"
    for tool in ("xdotool", "import", "timeout"):
        if shutil.which(tool) is None:
            return f"'{tool}' not found; run scripts/setup first"
    return None


def read_ids(dist):
    """The caption and control ids from `inspect.exe ids`; raises KeyError
    or RuntimeError when the program does not give them."""
    named = wine_ui.Inspector(os.path.join(dist, "inspect.exe"), None).ids()
    if named is None:
        raise RuntimeError(f"{dist}/inspect.exe ids failed; rebuild it (scripts/build win64)")
    return Ids(named)


def run(options):
    """Runs the scenarios in the Wine environment that is up; the exit code."""
    dist = options["dist"]
    try:
        ids = read_ids(dist)
    except KeyError as e:
        print(f"e2e: {dist}/inspect.exe ids does not name {e}", file=sys.stderr)
        return 2
    except RuntimeError as e:
        print(f"e2e: {e}", file=sys.stderr)
        return 2
    artifacts = options["artifacts"]
    shutil.rmtree(artifacts, ignore_errors=True)
    os.makedirs(os.path.join(artifacts, "work"))
    config = Config(dist, options["zapack"], os.path.abspath(artifacts), ids)
    failed = run_all(config, options["only"])
    if options["keep"]:
        print(f"e2e: packages and logs kept in {config.work}")
    else:
        shutil.rmtree(config.work, ignore_errors=True)
    return 1 if failed else 0


def on_terminate(signum, frame):
    """SIGTERM (the caller's time limit) ends the run like Ctrl-C, through
    the same clean-up."""
    del signum, frame
    raise SystemExit(143)


def main(argv):
    """Parses the options, brings up Wine when the caller has not, runs."""
    try:
        options = parse_args(argv)
    except UsageError as e:
        print(f"e2e: {e}", file=sys.stderr)
        return 2
    if options["help"]:
        print(USAGE, end="")
        return 0
    if options["list"]:
        print("\n".join(SCENARIOS))
        return 0
    # Absolute paths: some scenarios run the tools from their own folders.
    options["dist"] = os.path.abspath(options["dist"])
    options["zapack"] = os.path.abspath(options["zapack"])
    problem = missing_prerequisite(options["dist"])
    if problem:
        print(f"e2e: {problem}", file=sys.stderr)
        return 2
    sys.stdout.reconfigure(line_buffering=True)
    signal.signal(signal.SIGTERM, on_terminate)
    if os.environ.get("WINE_CI_ROOT"):
        return run(options)
    try:
        wine_ui.ci_up(ROOT)
    except wine_ui.WineEnvironmentError as e:
        print(f"e2e: {e}", file=sys.stderr)
        return 1
    try:
        return run(options)
    except KeyboardInterrupt:
        return 130
    finally:
        wine_ui.ci_down(ROOT)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
