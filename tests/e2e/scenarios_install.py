"""Installation scenarios that succeed: through the window, with an argument,
past MAX_PATH, by the elevated run with its folder arguments, over existing
files, and with the re-run's command line as the installer builds it.
"""

import os
import shutil
import stat

from texts import DONE
from harness import Abort, read_text, scenario, win_path, write_text
from steps import (
    app_package, catch_installing, check_then_install, check_tree, close_with_exit, detect_at, elevated_to_end,
    expect_attr, expect_control, expect_entries, expect_field, expect_finished, expect_gone, last_line, lookups,
    mkpkg, mkzip, open_window, package_line, run_elevated, run_silent, shot, silent_package, start_install,
    three_targets, undetect, wait_memo)


# ------------------------------------------------ installation scenarios
# Destinations lie under C:\e2e\<scenario>\ of the prefix; the archives are
# written by zip_fixture.py, which also checks what was extracted.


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
    """Any argument that is not an option: interactive until the installation, which then ends the program by
    itself. ("/quiet", which this scenario once used, now means /S.)"""
    mkzip(s, "app", {"entries": [{"name": "bin/tool.exe", "text": "MZ not really", "date": [2020, 5, 6, 7, 8, 10]}]})
    detect_at(s, "app")
    app_package(s, "Quiet")
    open_window(s, "app", s.path("installer.exe"), "unattended")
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


def elevated_install(s, folders, listing):
    """The three targets installed by the elevated run with these folder
    arguments after "withRightAdmin"; C:\\e2e\\<scenario> must then hold
    exactly LISTING."""
    three_targets(s)
    elevated_to_end(s, package_line(s, "installer.exe", f"withRightAdmin {folders}"), 255)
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
    elevated_to_end(s, line, 255)
    expect_entries(s, "destinations", s.dest(""), "three two words")
    check_tree(s, "two", s.dest("two words"))
    check_tree(s, "three", s.dest("three"))
