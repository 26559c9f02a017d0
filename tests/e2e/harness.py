"""The frame every end-to-end scenario runs in: the time limits, the ids that
inspect.exe reports (Ids), the programs and folders of the run (Config), a
scenario's own state and checks (Scenario, Abort, Skip), the registry of
scenarios (@scenario) and small file helpers.
"""

import difflib
import os
import shutil
import stat

import wine_ui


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


# The scenarios by name, in the order they run and --list shows them.
SCENARIOS = {}


def scenario(name):
    """Registers a scenario function under its name. They run in the order
    they are registered: as defined within a module, and the modules in the
    order e2e.py imports them."""
    def register(function):
        SCENARIOS[name] = function
        return function
    return register
