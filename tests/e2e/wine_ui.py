"""Drives Win32 programs and their windows under Wine, from the Linux side.

The pieces the end-to-end scenarios (tests/e2e/) are made of: the Wine
environment of scripts/lib/wine-ci.sh, Wine programs run in the foreground or
the background under a time limit, inspect.exe's commands (windows, controls,
message boxes, the installer's ids), xdotool for keys and for what the X
server shows, and screenshots. Every external program runs under `timeout`,
so that nothing a scenario starts can hang the run.
"""

import os
import subprocess
import time

DEVNULL = subprocess.DEVNULL
PIPE = subprocess.PIPE

# Variables of the `bash -c` that reports ci_up's environment, not of ci_up.
_SHELL_OWN = {"_", "SHLVL", "PWD", "OLDPWD"}


class WineEnvironmentError(Exception):
    """ci_up did not bring the Wine environment up (it printed why)."""


def wine64():
    """The 64-bit Wine loader, as scripts/lib/wine-ci.sh chooses it."""
    return os.environ.get("WINE_CI_WINE64", "/usr/lib/wine/wine64")


def _wine_ci(root, command):
    return ["bash", "-c", '. "$1" && ' + command, "bash", os.path.join(root, "scripts", "lib", "wine-ci.sh")]


def ci_up(root):
    """Runs ci_up of scripts/lib/wine-ci.sh and takes over what it exported.

    The shell that ran ci_up reports its environment (env -0); the driver
    keeps the variables that differ, so that every Wine program it starts
    runs in that prefix, and ci_down later finds WINE_CI_ROOT. A ci_up that
    fails half-way is torn down at once. Raises WineEnvironmentError.
    """
    proc = subprocess.run(_wine_ci(root, "{ ci_up >&2 || { ci_down; exit 1; }; } && env -0"),
                          stdin=DEVNULL, stdout=PIPE, check=False)
    if proc.returncode != 0:
        raise WineEnvironmentError(f"ci_up failed (exit code {proc.returncode})")
    for item in proc.stdout.split(b"\0"):
        key, sep, value = item.partition(b"=")
        name = os.fsdecode(key)
        if sep and name not in _SHELL_OWN and os.environ.get(name) != os.fsdecode(value):
            os.environ[name] = os.fsdecode(value)
    # zip_fixture reads times as local time: TZ comes from ci_up.
    time.tzset()


def ci_down(root):
    """Runs ci_down of scripts/lib/wine-ci.sh for the environment ci_up made."""
    subprocess.run(_wine_ci(root, "ci_down"), stdin=DEVNULL, check=False)


def run_limited(limit, argv, log=None, stdout=PIPE):
    """Runs argv under `timeout LIMIT` with no input; stderr is appended to
    the file `log` (discarded without one). Returns the CompletedProcess
    (stdout as bytes when captured)."""
    with open(log, "ab") if log else open(os.devnull, "wb") as err:
        return subprocess.run(["timeout", str(limit), *argv], stdin=DEVNULL, stdout=stdout, stderr=err,
                              check=False)


def run_wine(limit, argv, log=None, stdout=PIPE):
    """run_limited for a Wine program (argv[0] a Windows program or a path)."""
    return run_limited(limit, [wine64(), *argv], log, stdout)


def text_of(output):
    """Program output as text, byte for byte: the installer's texts are ANSI
    (code page 1252), so they are not UTF-8, and Latin-1 keeps every byte."""
    return output.decode("latin-1")


def command_output(output):
    """Output as the shell's $(...) gives it: without its trailing newlines."""
    return text_of(output).rstrip("\n")


class Program:
    """A Wine program started in the background under `timeout LIMIT`, its
    output appended to a log. Ending the `timeout` process ends the program."""

    def __init__(self, argv, limit, log):
        with open(log, "ab") as out:
            self.proc = subprocess.Popen(["timeout", str(limit), wine64(), *argv], stdin=DEVNULL, stdout=out,
                                         stderr=subprocess.STDOUT)

    def ended(self):
        """True when the program has ended."""
        return self.proc.poll() is not None

    def stop(self):
        """Ends the program if it still runs."""
        if not self.ended():
            self.proc.terminate()

    def wait(self, limit):
        """Waits up to `limit` seconds; returns the exit code, or None."""
        try:
            return self.proc.wait(timeout=limit)
        except subprocess.TimeoutExpired:
            return None


def parse_fields(line, quoted):
    """The NAME=VALUE fields of an `inspect list` line; the last field,
    `quoted`, is the escaped text between single quotes (may hold blanks)."""
    head, sep, tail = line.partition(f" {quoted}='")
    fields = dict(token.split("=", 1) for token in head.split(" ") if "=" in token)
    if sep:
        fields[quoted] = tail[:-1] if tail.endswith("'") else tail
    return fields


class ControlList:
    """A window and its controls as `inspect list` prints them."""

    def __init__(self, text):
        self.text = text
        self.window = {}
        self.controls = {}
        # Split on LF only: a Latin-1 text may hold characters that
        # str.splitlines takes for line ends (0x85, 0x1C...).
        for line in text.split("\n"):
            if line.startswith("window "):
                self.window = parse_fields(line, "caption")
            elif line.startswith("id="):
                fields = parse_fields(line, "text")
                self.controls.setdefault(int(fields["id"]), fields)

    def has(self, control_id):
        """True when the window has a control with this id."""
        return control_id in self.controls

    def field(self, control_id, name):
        """One field of the control ("" when absent); text is escaped."""
        return self.controls.get(control_id, {}).get(name, "")


class Inspector:
    """inspect.exe's commands (see `inspect --help`), each under a time
    limit; their error output goes to the file `log`."""

    LIMIT = 60

    def __init__(self, exe, log):
        self.exe = exe
        self.log = log

    def run(self, *args):
        """Runs one command; returns (exit code, output as text)."""
        proc = run_wine(self.LIMIT, [self.exe, *map(str, args)], self.log)
        return proc.returncode, command_output(proc.stdout)

    def ok(self, *args):
        """True when the command succeeded."""
        return self.run(*args)[0] == 0

    def ids(self):
        """The NAME=VALUE lines of `inspect ids` as a dict (None on failure)."""
        rc, out = self.run("ids")
        if rc != 0:
            return None
        return dict(line.split("=", 1) for line in out.split("\n") if "=" in line)

    def controls(self, caption):
        """The window's controls (an empty list when it has none or is gone)."""
        return ControlList(self.run("list", caption)[1])

    def text(self, caption, control_id):
        """A control's text, CR LF read as LF ("" when it cannot be read)."""
        return self.run("text", caption, control_id)[1]

    def click(self, caption, control_id):
        """Posts BM_CLICK to the control; True when posted."""
        return self.ok("click", caption, control_id)

    def wait(self, caption, seconds):
        """True when a window with the caption is shown within `seconds`."""
        return self.ok("wait", caption, seconds)

    def gone(self, caption, seconds):
        """True when no window has the caption within `seconds`."""
        return self.ok("gone", caption, seconds)

    def box(self, caption):
        """The text of the message box with this caption, or None."""
        rc, out = self.run("box", caption)
        return out if rc == 0 else None

    def press(self, caption, control_id):
        """Posts BM_CLICK to a button of the message box; True when posted."""
        return self.ok("press", caption, control_id)


def xdotool(*args, limit=30):
    """Runs xdotool; returns the CompletedProcess (stdout as bytes)."""
    return run_limited(limit, ["xdotool", *args])


def find_window(name_regex):
    """The X id of the first visible window whose name matches, or None."""
    ids = text_of(xdotool("search", "--onlyvisible", "--name", name_regex).stdout).split()
    return ids[0] if ids else None


def visible_windows():
    """The X ids of every visible window."""
    return text_of(xdotool("search", "--onlyvisible", "--name", "", limit=10).stdout).split()


def window_name(window):
    """The name of the X window, or "window ID" when it cannot be read."""
    proc = xdotool("getwindowname", window, limit=5)
    return command_output(proc.stdout) if proc.returncode == 0 else f"window {window}"


def screenshot(path, log):
    """Writes the whole screen to `path` (PNG); True on success."""
    return run_limited(30, ["import", "-window", "root", path], log, stdout=DEVNULL).returncode == 0
