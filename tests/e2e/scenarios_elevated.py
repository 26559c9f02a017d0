"""Scenarios of the elevated run ("withRightAdmin"), which installs at once
and ends by itself, and of another spelling of that argument.
"""

from harness import scenario
from steps import (
    check_then_install, elevated_to_end, expect_control, expect_gone, mkpkg, open_window, package_line, wait_memo)


def elevated_case(s, arguments, code, package):
    """The elevated run installs at once and ends by itself, without any click."""
    mkpkg(s, "installer.exe", package)
    elevated_to_end(s, package_line(s, "installer.exe", arguments), code)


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
