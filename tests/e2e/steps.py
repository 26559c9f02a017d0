"""The steps the end-to-end scenarios share, each a function of the Scenario:
packages and archives, registry values, the main window and its boxes,
files and logs, silent runs. A failed check is noted on the scenario; a step
after which nothing is left to check raises Abort.
"""

import json
import os
import re
import shutil
import subprocess
import time

import wine_ui
import write_package
import zip_fixture
from texts import DETECTED
from harness import RUN_LIMIT, STATE_LIMIT, WINDOW_LIMIT, Abort, Skip, win_path, write_text


# ---------------------------------------------------------- packages

def mkpkg(s, file, package):
    """Writes the package sdir/FILE from its description (write_package.py);
    archives named by "zip" are taken from sdir."""
    write_package.write_package(s.config.program("installer.exe"), package, s.sdir, s.path(file))


def lookups(s, name):
    """The registry pair that detect_at(NAME) writes, as a record's lookups."""
    return [[f"SOFTWARE\\E2E\\{s.name}\\{name}", "InstallDir"]]


def app_package(s, description, watched=(), file="installer.exe", **target):
    """sdir/FILE with these watched modules and one required target App
    (sdir/app.zip, found through the registry); `target` adds to its record."""
    mkpkg(s, file, {
        "description": description, "watched": list(watched),
        "targets": [{"name": "App", "required": True, "folder": "App", "zip": "app.zip",
                     "lookups": lookups(s, "app"), **target}]})


# The target in the system folder, which the Check step always finds.
SYSTEM_TARGET = {"name": "System", "required": True, "folder": "System32"}


def app_target(*pairs, required=True, name="App", folder="App"):
    """A target found through these registry (key, value) pairs."""
    return {"name": name, "required": required, "folder": folder, "lookups": [list(p) for p in pairs]}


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


def registry_folder(s, view, key, name, folder):
    """A registry value naming C:\\e2e\\FOLDER, which exists."""
    os.makedirs(f"{os.environ['WINEPREFIX']}/drive_c/e2e/{folder}", exist_ok=True)
    reg_set(s, view, key, name, "REG_SZ", f"C:\\e2e\\{folder}")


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


def check_says(s, memo_text, button, en=1, label="button"):
    """Clicks "Check", waits until the memo says MEMO_TEXT and checks the
    button after it: still "Check" when the step refused, "Install" when it
    found the targets (enabled or not)."""
    click(s, s.ids.check)
    wait_memo(s, memo_text)
    expect_control(s, label, s.ids.check, text=button, vis=1, en=en)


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


def expect_finished(s, memo_text, label="finished: "):
    """The Finished state (`label` begins each check's name)."""
    ids = s.ids
    wait_memo(s, memo_text)
    expect_control(s, f"{label}button Install", ids.check, vis=0)
    expect_field(s, f"{label}button Exit", ids.exit, vis=1, en=1, at="187,157")
    expect_field(s, f"{label}memo", ids.memo, vis=1)
    expect_field(s, f"{label}copy animation", ids.copy, vis=0)
    expect_field(s, f"{label}gauge panel", ids.panel, vis=0)


def run_elevated(s, name, command_line):
    """Starts the installer through runcmd.exe with exactly this command line."""
    s.start(name, s.config.program("runcmd.exe"), command_line)


def elevated_to_end(s, command_line, code):
    """run_elevated as "app": it must end by itself with CODE and leave no
    window behind."""
    run_elevated(s, "app", command_line)
    s.expect("exit code", code, s.exit_code("app"))
    expect_gone(s, "the window stayed")


def package_line(s, file, arguments):
    """The command line of the package sdir/FILE with these arguments."""
    return f'"{win_path(s.path(file))}" {arguments}'


def watched_sleeper(s):
    """A copy of inspect.exe named watched.exe that sleeps: under Wine the
    process snapshot holds bare names, so a bare entry is found by its name."""
    shutil.copy(s.config.program("inspect.exe"), s.path("watched.exe"))
    s.start("watched", s.path("watched.exe"), "sleep", "90")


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


def run_silent_code(s, name, file, *argv):
    """run_silent of the package sdir/FILE with these arguments through
    `runcmd --code`: the whole exit code, also above 255 (the msi codes),
    which the low byte of a Linux exit status cannot carry. None when runcmd
    printed none."""
    line = package_line(s, file, " ".join(f'"{arg}"' if " " in arg else arg for arg in argv))
    run_silent(s, name, s.config.program("runcmd.exe"), "--code", line)
    with open(s.path(f"{name}.log"), encoding="utf-8", errors="replace") as f:
        codes = re.findall(r"^exit code (\d+)$", f.read(), re.MULTILINE)
    return int(codes[-1]) if codes else None


def silent_package(s, watched):
    """app_package "Silent" with these watched modules."""
    app_package(s, "Silent", watched)


def log_option(s, folder, file):
    """/LOG= with the file in the destination folder FOLDER."""
    return f"/LOG={s.win_dest(folder)}\\{file}"
