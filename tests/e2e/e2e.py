#!/usr/bin/env python3
"""End-to-end scenarios of the installer: each builds a package, starts it
under wine64 in a real window on Xvfb, drives it as a person would (clicks,
the Enter key) and reads control texts and states back through inspect.exe.

This file is the command line and the runner: the options, the Wine
environment, one PASS, FAIL or SKIP line per scenario and the exit code. The
scenarios live in the scenarios_*.py modules beside it, registered by name
with @scenario (harness.py) in the order they run; the steps they share are
in steps.py. A failed check is noted (expected and got) and the scenario
goes on; a step that leaves nothing sensible to check after it raises Abort.
"""

import fnmatch
import os
import shutil
import signal
import sys
import time
import traceback

# The helper modules beside this script are imported from the checkout,
# which must not gain __pycache__ folders.
sys.dont_write_bytecode = True

import wine_ui  # noqa: E402  (after the line above on purpose)
from harness import SCENARIOS, Abort, Config, Ids, Scenario, Skip  # noqa: E402
from steps import no_leftover_window  # noqa: E402

# Imported for their @scenario registrations, in the order the scenarios run.
import scenarios_detect  # noqa: E402,F401
import scenarios_damaged  # noqa: E402,F401
import scenarios_elevated  # noqa: E402,F401
import scenarios_zapack  # noqa: E402,F401
import scenarios_install  # noqa: E402,F401
import scenarios_blocked  # noqa: E402,F401
import scenarios_silent  # noqa: E402,F401
import scenarios_signed  # noqa: E402,F401
import scenarios_deploy  # noqa: E402,F401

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

# A hidden window of inspect.exe stands for the whole run (the e2e stage's
# own limit is 30 minutes); its first start may take a while.
RESIDENT_SECONDS = 1800
RESIDENT_START_LIMIT = 180

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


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


def start_resident(config):
    """Starts `inspect.exe resident` and waits until its window stands (the
    first window of a fresh prefix brings up Wine's desktop and display
    driver, which can take long); returns the Program, to be stopped after
    the last scenario."""
    log = os.path.join(config.artifacts, "resident.log")
    program = wine_ui.Program([config.program("inspect.exe"), "resident", str(RESIDENT_SECONDS)],
                              RESIDENT_SECONDS + 10, log)
    t0 = time.monotonic()
    while time.monotonic() - t0 < RESIDENT_START_LIMIT and not program.ended():
        with open(log, "rb") as f:
            if b"resident" in f.read():
                return program
        time.sleep(0.2)
    print(f"e2e: warning: Wine's desktop did not come up within {RESIDENT_START_LIMIT}s "
          f"(see {log}); the scenarios start anyway", file=sys.stderr)
    return program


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
    resident = start_resident(config)
    try:
        failed = run_all(config, options["only"])
    finally:
        resident.stop()
        resident.wait(10)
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
