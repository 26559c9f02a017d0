#!/usr/bin/env bash
# End-to-end scenarios of the installer: each builds a package, starts it
# under wine64 in a real window on Xvfb, drives it as a person would (clicks,
# the Enter key) and reads control texts and states back through inspect.exe.
set -euo pipefail

usage() {
  cat <<'EOF'
Usage: tests/e2e/run-e2e.sh [--keep] [--artifacts DIR] [--dist DIR] [--zapack FILE]
                           [--only PATTERN] [--list]

Runs the installer's end-to-end scenarios under wine64 and reports each as
PASS or FAIL with what differed (SKIP for the zapack scenarios when the tool
was not built). Needs the win64 programs in dist/win64/
(scripts/build win64): installer.exe, inspect.exe, runcmd.exe. Packages are
written by tests/e2e/write_package.py, and also by dist/native/zapack when it
exists (scripts/build native); the archives they carry by
tests/e2e/zip_fixture.py, which also checks what the installer extracted.
The signed-* scenarios sign zapack's packages with a throwaway self-signed
certificate (openssl, osslsigncode; scripts/setup installs both).

Uses the Wine environment of the caller when WINE_CI_ROOT is set (ci_up of
scripts/lib/wine-ci.sh already ran); otherwise brings up its own with ci_up
and tears it down at the end.

Options:
  --keep            keep the packages and per-scenario logs (in DIR/work)
  --artifacts DIR   screenshots and logs go here
                    (default build/win64/e2e-artifacts; emptied first)
  --dist DIR        take the win64 programs from DIR (default dist/win64)
  --zapack FILE     the packaging tool (default dist/native/zapack)
  --only PATTERN    run only the scenarios whose name matches the bash glob
  --list            list the scenario names and exit
  -h, --help        show this help

Screenshots (DIR/*.png): started, ready, in-use, not-detected, error-box,
damaged, finished, installing, installed, credentials-dialog, logon-error,
uac-advice, usage.
Exit code: 0 when every scenario passed, 1 when one failed, 2 on bad usage
or when something the scenarios need is missing.
EOF
}

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
here=$root/tests/e2e
keep=0
artifacts=$root/build/win64/e2e-artifacts
only='*'
list_only=0
dist=$root/dist/win64
native_zapack=$root/dist/native/zapack
while [ $# -gt 0 ]; do
  case $1 in
    -h | --help) usage; exit 0 ;;
    --keep) keep=1 ;;
    --artifacts)
      [ $# -ge 2 ] || { echo "run-e2e: --artifacts needs a folder" >&2; exit 2; }
      artifacts=$2; shift ;;
    --artifacts=*) artifacts=${1#--artifacts=} ;;
    --dist)
      [ $# -ge 2 ] || { echo "run-e2e: --dist needs a folder" >&2; exit 2; }
      dist=$2; shift ;;
    --dist=*) dist=${1#--dist=} ;;
    --zapack)
      [ $# -ge 2 ] || { echo "run-e2e: --zapack needs a file" >&2; exit 2; }
      native_zapack=$2; shift ;;
    --zapack=*) native_zapack=${1#--zapack=} ;;
    --only)
      [ $# -ge 2 ] || { echo "run-e2e: --only needs a pattern" >&2; exit 2; }
      only=$2; shift ;;
    --only=*) only=${1#--only=} ;;
    --list) list_only=1 ;;
    *) echo "run-e2e: unknown argument '$1'" >&2; echo "Try 'tests/e2e/run-e2e.sh --help'." >&2; exit 2 ;;
  esac
  shift
done

# Scenario names, in the order they run.
scenarios=(
  description-lines
  enter-presses-check
  watched-program-running
  watched-absent-then-detected
  library-loaded
  detect-system32
  detect-system32-other-case
  detect-registry-32bit-folder
  detect-registry-32bit-file
  detect-registry-64bit-only
  detect-optional-missing
  registry-dword-error-box
  install-finished
  leftover-entries
  leftover-records
  damaged-entry-count
  damaged-description-length
  damaged-record-count
  damaged-bare-program
  elevated-run
  elevated-run-quoted
  elevated-run-damaged
  elevated-argument-other-case
  zapack-description-and-detection
  zapack-watched-program-running
  install-targets
  install-with-argument
  install-deep-paths
  elevated-install-all-folders
  elevated-install-fewer-folders
  elevated-install-no-folder
  install-overwrites
  elevated-rerun-line
  install-folder-blocked
  install-file-blocked
  install-blocked-vista
  install-blocked-consent
  install-damaged-archive
  install-second-of-three-fails
  install-bad-crc-keeps-old-files
  install-slice-beyond-end
  silent-installs
  silent-refusals
  usage-box
  log-window-and-elevated-copy
  signed-installs-window
  signed-installs-silently
  signed-appended-bytes-damaged
  signed-entry-inside-image-damaged
)
if [ $list_only -eq 1 ]; then
  printf '%s\n' "${scenarios[@]}"
  exit 0
fi

for f in installer.exe inspect.exe runcmd.exe; do
  [ -f "$dist/$f" ] || { echo "run-e2e: $dist/$f missing; run scripts/build win64 first" >&2; exit 2; }
done
# Absolute paths: some scenarios run the tools from their own folders.
dist=$(cd "$dist" && pwd)
case $native_zapack in /*) ;; *) native_zapack=$PWD/$native_zapack ;; esac
for tool in python3 xdotool import timeout; do
  command -v "$tool" >/dev/null 2>&1 || { echo "run-e2e: '$tool' not found; run scripts/setup first" >&2; exit 2; }
done

own_env=0
if [ -z "${WINE_CI_ROOT:-}" ]; then
  # shellcheck source-path=SCRIPTDIR/../..
  . "$root/scripts/lib/wine-ci.sh"
  trap ci_down EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  ci_up
  own_env=1
fi
W=${WINE_CI_WINE64:-/usr/lib/wine/wine64}

rm -rf "$artifacts"
mkdir -p "$artifacts/work"
artifacts=$(cd "$artifacts" && pwd)
work=$artifacts/work

# The caption and control ids, as the window's code and the resource header
# name them.
ids_header=$root/installer/Form2Ids.h
res_header=$root/resources/ResourceIds.h
for header in "$ids_header" "$res_header"; do
  [ -f "$header" ] || { echo "run-e2e: $header missing" >&2; exit 2; }
done
# id_in HEADER SED_SCRIPT NAME: the number that SED_SCRIPT prints for NAME.
id_in() {
  local v
  v=$(sed -n "$2" "$1")
  [ -n "$v" ] || { echo "run-e2e: $3 not found in $1" >&2; exit 2; }
  echo "$v"
}
form_id() { id_in "$ids_header" "s/^inline constexpr int $1 = \([0-9][0-9]*\);.*/\1/p" "$1"; }
res_id() { id_in "$res_header" "s/^#define $1 \([0-9][0-9]*\)$/\1/p" "$1"; }
logo_id=$(form_id kIdImage2)
memo_id=$(form_id kIdMemo1)
check_id=$(form_id kIdBitBtnInstall)
exit_id=$(form_id kIdBitBtnExit)
panel_id=$(form_id kIdPanelAnim)
gauge_id=$(form_id kIdGauge)
search_id=$(form_id kIdAnimateSearchingKey)
copy_id=$(form_id kIdAnimateCopyFiles)
dlg_password_id=$(res_id IDC_PASSWORDDLG_EDITPASSWORD)
dlg_user_id=$(res_id IDC_PASSWORDDLG_EDITUSERNAME)
dlg_domain_id=$(res_id IDC_PASSWORDDLG_EDITDOMAIN)
dlg_ok_id=1     # IDOK
dlg_cancel_id=2 # IDCANCEL
CAPTION='Package installation'
DLG='Destination Folder Access Denied'
NEEDS_ADMIN='Needs Administrator permission....'
ABORTED='Upgrading of the current version aborted.'
DETECTED='The software for which this package has been generated has been detected. Click-on the button Install to apply it.'
NOT_DETECTED='The software for which this package has been generated has not been detected. The package installation cannot be performed.'
CHECKING='Checking programs running....'
CANNOT_UPGRADE='The upgrading cannot be performed.'
DONE='Installation done successfully.'
FAILED='An error has occured preventing the current installation to finish properly.'
# Generous limits, only so that nothing hangs: a whole installer run, one
# window to appear or go, one state to be reached.
RUN_LIMIT=120
WINDOW_LIMIT=60
STATE_LIMIT=60

# ---------------------------------------------------------------- helpers
# Each scenario runs in a subshell with these variables of its own:
#   sdir    its folder (packages, rc files, logs)
#   fails   its failure list; a scenario passes when it stays empty

ins() { timeout 60 "$W" "$dist/inspect.exe" "$@" </dev/null 2>>"$sdir/inspect.log"; }

fail() {
  printf '%s\n' "$*" >>"$fails"
}

# expect LABEL EXPECTED ACTUAL
expect() {
  if [ "$2" != "$3" ]; then
    if [[ $2 == *$'\n'* || $3 == *$'\n'* ]]; then
      fail "$1: differs (- expected, + got):"$'\n'"$(diff <(printf '%s\n' "$2") <(printf '%s\n' "$3") | sed -n 's/^[<>]/  &/p' | sed 's/^  </  -/; s/^  >/  +/')"
    else
      fail "$1: expected '$2', got '$3'"
    fi
    return 1
  fi
  return 0
}

win_path() { local p=$1; printf 'Z:%s' "${p//\//\\}"; }

# mkpkg FILE: writes the package FILE (inside sdir) from the JSON on stdin.
mkpkg() {
  python3 "$here/write_package.py" "$dist/installer.exe" - "$sdir/$1"
}

# reg_set VIEW KEY NAME TYPE DATA: a value under HKLM in the 32- or 64-bit view.
reg_set() {
  timeout 60 "$W" reg add "HKLM\\$2" /v "$3" /t "$4" /d "$5" /f "/reg:$1" </dev/null >>"$sdir/reg.log" 2>&1 ||
    { fail "reg add HKLM\\$2 $3 (/reg:$1) failed"; return 1; }
}
reg_drop() {
  timeout 60 "$W" reg delete "HKLM\\$2" /f "/reg:$1" </dev/null >>"$sdir/reg.log" 2>&1 || true
}

# start NAME PROGRAM ARGS...: starts a Wine program in the background. The
# `timeout` process's id goes to NAME.pid (killing it ends the program), the
# exit code to NAME.rc when the program ends.
start() {
  local name=$1
  shift
  (
    timeout "$RUN_LIMIT" "$W" "$@" </dev/null >>"$sdir/$name.log" 2>&1 &
    echo $! >"$sdir/$name.pid"
    wait $! && echo 0 >"$sdir/$name.rc" || echo $? >"$sdir/$name.rc"
  ) &
  echo $! >"$sdir/$name.spid"
}

# stop NAME: ends the program of `start NAME` if it still runs.
stop() {
  local name=$1 pid
  [ ! -f "$sdir/$name.rc" ] || return 0
  pid=$(cat "$sdir/$name.pid" 2>/dev/null || true)
  [ -z "$pid" ] || kill "$pid" 2>/dev/null || true
}

# exit_code NAME: waits until the program of `start NAME` ended (it is
# killed when it outlives the window limit) and prints its exit code.
exit_code() {
  local name=$1 spid i
  spid=$(cat "$sdir/$name.spid")
  for ((i = 0; i < WINDOW_LIMIT * 10; i++)); do
    [ -f "$sdir/$name.rc" ] && break
    sleep 0.1
  done
  if [ ! -f "$sdir/$name.rc" ]; then
    fail "$name did not end within ${WINDOW_LIMIT}s; killed"
    stop "$name"
  fi
  wait "$spid" 2>/dev/null || true
  cat "$sdir/$name.rc" 2>/dev/null || echo none
}

# A scenario starts only when no window of an earlier one is left.
no_leftover_window() {
  ins gone "$CAPTION" 20 || { fail "a '$CAPTION' window of an earlier scenario is still open"; return 1; }
}

# open_window NAME PROGRAM ARGS...: starts the program and waits for the window.
open_window() {
  local name=$1
  shift
  start "$name" "$@"
  if ! ins wait "$CAPTION" "$WINDOW_LIMIT"; then
    fail "the window '$CAPTION' did not appear"
    return 1
  fi
  list >/dev/null
  local id
  for id in "$memo_id" "$check_id" "$exit_id"; do
    LC_ALL=C grep -aq "^id=$id " "$sdir/list.txt" || { fail "the window has no control $id"; return 1; }
  done
}

# list: the window's controls (also kept in sdir/list.txt).
list() {
  ins list "$CAPTION" >"$sdir/list.txt" || true
  cat "$sdir/list.txt"
}

# field ID NAME: one field of a control's line in the last list (text: the
# escaped text between the quotes).
field() {
  local line
  # Texts are ANSI bytes, not UTF-8: match them byte by byte.
  line=$(LC_ALL=C grep -a "^id=$1 " "$sdir/list.txt" | head -n 1)
  if [ "$2" = text ]; then
    LC_ALL=C sed -n "s/.* text='\(.*\)'$/\1/p" <<<"$line"
  else
    LC_ALL=C sed -n "s/.* $2=\([^ ]*\).*/\1/p" <<<"$line"
  fi
}

# Compares a control's fields in the last list: expect_field LABEL ID NAME=VALUE...
expect_field() {
  local label=$1 id=$2 pair
  shift 2
  for pair in "$@"; do
    expect "$label ${pair%%=*}" "${pair#*=}" "$(field "$id" "${pair%%=*}")" || true
  done
}

# The same on a fresh list.
expect_control() {
  list >/dev/null
  expect_field "$@"
}

memo() { ins text "$CAPTION" "$memo_id" || true; }

# wait_memo EXPECTED: waits until the memo holds exactly these lines.
wait_memo() {
  local want=$1 got="" i
  for ((i = 0; i < STATE_LIMIT * 4; i++)); do
    got=$(memo)
    [ "$got" = "$want" ] && return 0
    sleep 0.25
  done
  expect "memo" "$want" "$got"
}

# wait_box CAPTION: waits for a message box and prints its text.
wait_box() {
  ins wait "$1" "$WINDOW_LIMIT" || { fail "no message box '$1' appeared"; return 1; }
  ins box "$1" || { fail "message box '$1' has no text"; return 1; }
}

click() { ins click "$CAPTION" "$1" || fail "click on control $1 failed"; }

# press_enter: the Enter key in the main window (its default button).
press_enter() {
  local wid
  wid=$(timeout 30 xdotool search --onlyvisible --name "^$CAPTION\$" | head -n 1 || true)
  [ -n "$wid" ] || { fail "xdotool does not see the window"; return 1; }
  timeout 30 xdotool windowfocus --sync "$wid" || true
  timeout 30 xdotool key Return || fail "xdotool key Return failed"
}

shot() { timeout 30 import -window root "$artifacts/$1.png" 2>>"$sdir/shot.log" || fail "screenshot $1 failed"; }

# close_with_exit NAME EXPECTED_CODE: clicks "Exit" and checks the exit code.
close_with_exit() {
  click "$exit_id"
  ins gone "$CAPTION" "$WINDOW_LIMIT" || fail "the window stayed after 'Exit'"
  expect "exit code" "$2" "$(exit_code "$1")" || true
}

# The state of a fresh window: the description and "Check".
expect_started() {
  list >/dev/null
  expect_field "logo" "$logo_id" vis=1 at=14,13
  expect_field "button Check" "$check_id" text=Check vis=1 en=1 default=1 at=49,156
  expect_field "button Exit" "$exit_id" text=Exit vis=1 en=1 at=325,157
  expect_field "memo" "$memo_id" vis=1 at=14,53
  expect_field "gauge panel" "$panel_id" vis=0
  expect_field "gauge" "$gauge_id" vis=0 pos=0
  expect_field "search animation" "$search_id" vis=0
  expect_field "copy animation" "$copy_id" vis=0
}

# ---------------------------------------------------------------- scenarios

scenario_description-lines() {
  # CR LF, LF and a lone CR each end a line; a NUL ends the text.
  mkpkg installer.exe <<'JSON'
{"descriptionHex": "4c696e65206f6e650d0a4c696e652074776f0a4c696e65207468726565204772fc7373650d4c696e6520666f75720068696464656e",
 "watched": [], "targets": []}
JSON
  open_window app "$sdir/installer.exe" || return 0
  # The text is ANSI (code page 1252): 0xFC is u with diaeresis.
  wait_memo $'Line one\nLine two\nLine three Gr\xfcsse\nLine four'
  shot started
  expect_started
  expect "window client" 448x190 "$(LC_ALL=C sed -n 's/^window .* client=\([^ ]*\) .*/\1/p' "$sdir/list.txt")" || true
  close_with_exit app 0
}

scenario_enter-presses-check() {
  # No targets: the Check step finds nothing to look for and allows installing.
  mkpkg installer.exe <<'JSON'
{"description": "Enter presses the default button", "watched": [], "targets": []}
JSON
  open_window app "$sdir/installer.exe" || return 0
  press_enter
  wait_memo "$DETECTED"
  expect_control "button" "$check_id" text=Install vis=1 en=1
  expect_field "search animation" "$search_id" vis=0
  shot ready
  close_with_exit app 0
}

scenario_watched-program-running() {
  # Under Wine the process snapshot holds bare names, so a bare entry is
  # found by its name: watched.exe is a copy of inspect.exe that sleeps.
  cp "$dist/inspect.exe" "$sdir/watched.exe"
  start watched "$sdir/watched.exe" sleep 90
  mkpkg installer.exe <<'JSON'
{"description": "Watched program", "watched": ["watched.exe"],
 "targets": [{"name": "System", "required": true, "folder": "System32"}]}
JSON
  open_window app "$sdir/installer.exe" || { stop watched; return 0; }
  sleep 1 # the sleeper's process exists well before this
  local lines=$CHECKING$'\n''The program "watched.exe" is currently running!'$'\n'$CANNOT_UPGRADE$'\n''Please close it first and retry.'
  click "$check_id"
  wait_memo "$lines"
  expect_control "button" "$check_id" text=Check vis=1 en=1
  shot in-use
  # Another click tests again from a cleared memo.
  click "$check_id"
  wait_memo "$lines"
  expect_control "button after the second check" "$check_id" text=Check vis=1 en=1
  close_with_exit app 0
  stop watched
}

scenario_watched-absent-then-detected() {
  # Neither watched module is in use (the program is looked for five times),
  # so detection runs: the system folder target is always found.
  mkpkg installer.exe <<'JSON'
{"description": "Absent modules", "watched": ["absent.exe", "nosuchlib.dll"],
 "targets": [{"name": "System", "required": true, "folder": "System32"}]}
JSON
  open_window app "$sdir/installer.exe" || return 0
  click "$check_id"
  wait_memo "$DETECTED"
  expect_control "button" "$check_id" text=Install vis=1 en=1
  close_with_exit app 0
}

scenario_library-loaded() {
  mkpkg installer.exe <<'JSON'
{"description": "Loaded library", "watched": ["kernel32.dll", "absent.exe"],
 "targets": [{"name": "System", "required": true, "folder": "System32"}]}
JSON
  open_window app "$sdir/installer.exe" || return 0
  click "$check_id"
  wait_memo "$CHECKING"$'\n''The dynamic-link library "kernel32.dll" is currently loaded in memory!'$'\n'"$CANNOT_UPGRADE"$'\n''Please close all applications and retry.'$'\n''If the problem occurs again restart your computer.'
  expect_control "button" "$check_id" text=Check vis=1 en=1
  close_with_exit app 0
}

# detect_case JSON_TARGETS MESSAGE ENABLED [SHOT]: one target detection case.
detect_case() {
  mkpkg installer.exe <<JSON
{"description": "Detection", "watched": [], "targets": $1}
JSON
  open_window app "$sdir/installer.exe" || return 0
  click "$check_id"
  wait_memo "$2"
  expect_control "button" "$check_id" text=Install vis=1 "en=$3"
  [ -z "${4:-}" ] || shot "$4"
  close_with_exit app 0
}

scenario_detect-system32() {
  detect_case '[{"name": "System", "required": true, "folder": "System32"}]' "$DETECTED" 1
}

scenario_detect-system32-other-case() {
  # Only the exact spelling selects the system folder; this one is looked up
  # through its (absent) registry pairs.
  detect_case '[{"name": "System", "required": true, "folder": "system32",
                 "lookups": [["SOFTWARE\\E2E\\OtherCase", "InstallDir"]]}]' "$NOT_DETECTED" 0
}

scenario_detect-registry-32bit-folder() {
  mkdir -p "$WINEPREFIX/drive_c/e2e/reg32"
  reg_set 32 'Software\E2E\Reg32' InstallDir REG_SZ 'C:\e2e\reg32' || return 0
  detect_case '[{"name": "App", "required": true, "folder": "App",
                 "lookups": [["SOFTWARE\\E2E\\Missing", "InstallDir"], ["\\SOFTWARE\\E2E\\Reg32", "InstallDir"]]}]' \
    "$DETECTED" 1
  reg_drop 32 'Software\E2E\Reg32'
}

scenario_detect-registry-32bit-file() {
  # A value naming a file gives the file's folder.
  mkdir -p "$WINEPREFIX/drive_c/e2e/regfile"
  echo program >"$WINEPREFIX/drive_c/e2e/regfile/app.exe"
  reg_set 32 'Software\E2E\RegFile' ExePath REG_SZ 'C:\e2e\regfile\app.exe' || return 0
  detect_case '[{"name": "App", "required": true, "folder": "App",
                 "lookups": [["SOFTWARE\\E2E\\RegFile", "ExePath"]]}]' "$DETECTED" 1
  reg_drop 32 'Software\E2E\RegFile'
}

scenario_detect-registry-64bit-only() {
  # The installer reads the registry as a 32-bit program does.
  mkdir -p "$WINEPREFIX/drive_c/e2e/reg64"
  reg_set 64 'Software\E2E\Reg64' InstallDir REG_SZ 'C:\e2e\reg64' || return 0
  detect_case '[{"name": "App", "required": true, "folder": "App",
                 "lookups": [["SOFTWARE\\E2E\\Reg64", "InstallDir"]]}]' "$NOT_DETECTED" 0 not-detected
  reg_drop 64 'Software\E2E\Reg64'
}

scenario_detect-optional-missing() {
  detect_case '[{"name": "Plug-ins", "required": false, "folder": "Plugins",
                 "lookups": [["SOFTWARE\\E2E\\NoPlugins", "Folder"]]},
                {"name": "System", "required": true, "folder": "System32"}]' "$DETECTED" 1
}

scenario_registry-dword-error-box() {
  # The box's caption is the program's file name up to its first dot, every
  # character after the first in lower case (the folders above hold dots too).
  reg_set 32 'Software\E2E\Dword' InstallDir REG_DWORD 42 || return 0
  mkpkg SETUP.v2.exe <<'JSON'
{"description": "Number in the registry", "watched": [],
 "targets": [{"name": "App", "required": true, "folder": "App",
              "lookups": [["SOFTWARE\\E2E\\Dword", "InstallDir"]]}]}
JSON
  open_window app "$sdir/SETUP.v2.exe" || return 0
  local round
  for round in first second; do
    click "$check_id"
    # No full stop is added: the apostrophe's code is below that of the full stop.
    expect "$round error box text" "Invalid data type for 'InstallDir'" "$(wait_box Setup)" || true
    [ $round = second ] || shot error-box
    # The Check step ended at the error: the button still reads "Check".
    expect_control "$round button behind the box" "$check_id" text=Check vis=1 en=1
    expect_field "$round search animation behind the box" "$search_id" vis=1
    expect "$round memo behind the box" "Number in the registry" "$(memo)" || true
    ins press Setup 1 || fail "pressing OK in the error box failed"
    ins gone Setup "$WINDOW_LIMIT" || fail "the error box stayed after OK"
  done
  close_with_exit app 0
  reg_drop 32 'Software\E2E\Dword'
}

scenario_install-finished() {
  # An optional target that is not found is skipped; with nothing to
  # extract the installation succeeds.
  mkpkg installer.exe <<'JSON'
{"description": "Install", "watched": [],
 "targets": [{"name": "Plug-ins", "required": false, "folder": "Plugins",
              "lookups": [["SOFTWARE\\E2E\\NoPlugins", "Folder"]]}]}
JSON
  open_window app "$sdir/installer.exe" || return 0
  click "$check_id"
  wait_memo "$DETECTED"
  click "$check_id"
  wait_memo "$DONE"
  expect_control "button Install" "$check_id" vis=0
  expect_field "button Exit" "$exit_id" vis=1 en=1 at=187,157
  expect_field "memo" "$memo_id" vis=1
  expect_field "copy animation" "$copy_id" vis=0
  expect_field "gauge panel" "$panel_id" vis=0
  shot finished
  close_with_exit app 255
}

scenario_leftover-entries() {
  # Junk behind every text: a loader that reads it would name a library that
  # is not loaded, or show more of the description.
  mkpkg installer.exe <<'JSON'
{"descriptionHex": "4c6566746f766572206279746573", "leftover": true,
 "watched": ["kernel32.dll"], "targets": []}
JSON
  open_window app "$sdir/installer.exe" || return 0
  wait_memo "Leftover bytes"
  click "$check_id"
  wait_memo "$CHECKING"$'\n''The dynamic-link library "kernel32.dll" is currently loaded in memory!'$'\n'"$CANNOT_UPGRADE"$'\n''Please close all applications and retry.'$'\n''If the problem occurs again restart your computer.'
  close_with_exit app 0
}

scenario_leftover-records() {
  # Junk in every text area and padding of the records; the pair after the
  # empty key path names a number value and must never be read (it would
  # bring up the error box).
  mkdir -p "$WINEPREFIX/drive_c/e2e/leftover"
  reg_set 32 'Software\E2E\Leftover' InstallDir REG_SZ 'C:\e2e\leftover' || return 0
  reg_set 32 'Software\E2E\Trap' Number REG_DWORD 7 || return 0
  mkpkg installer.exe <<'JSON'
{"description": "Leftover records\r\nsecond line", "leftover": true, "watched": [],
 "targets": [{"name": "System", "required": true, "folder": "System32"},
             {"name": "App", "required": true, "folder": "App",
              "lookups": [["SOFTWARE\\E2E\\Missing", "InstallDir"], ["SOFTWARE\\E2E\\Leftover", "InstallDir"],
                          ["", ""], ["SOFTWARE\\E2E\\Trap", "Number"]]}]}
JSON
  open_window app "$sdir/installer.exe" || return 0
  wait_memo $'Leftover records\nsecond line'
  click "$check_id"
  wait_memo "$DETECTED"
  expect_control "button" "$check_id" text=Install vis=1 en=1
  close_with_exit app 0
  reg_drop 32 'Software\E2E\Leftover'
  reg_drop 32 'Software\E2E\Trap'
}

# damaged_case JSON|bare [SHOT]: a refused package shows why and offers only "Exit".
damaged_case() {
  if [ "$1" = bare ]; then
    cp "$dist/installer.exe" "$sdir/installer.exe"
  else
    mkpkg installer.exe <<<"$1"
  fi
  damaged_window installer.exe "${2:-}"
}

# damaged_window FILE [SHOT]: the package sdir/FILE is refused: its window
# says that it is damaged and offers only "Exit", which ends it with 0.
damaged_window() {
  open_window app "$sdir/$1" || return 0
  local text
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    text=$(memo)
    [[ ${text,,} == *damaged* ]] && break
    sleep 0.25
  done
  [[ ${text,,} == *damaged* ]] || fail "memo does not say the package is damaged: '$text'"
  expect_control "button Check" "$check_id" vis=0
  expect_field "button Exit" "$exit_id" vis=1 en=1
  [ -z "${2:-}" ] || shot "$2"
  close_with_exit app 0
}

scenario_damaged-entry-count() {
  damaged_case '{"description": "N is -1", "watched": ["a.exe"], "targets": [], "counts": {"N": -1}}' damaged
}

scenario_damaged-description-length() {
  damaged_case '{"description": "L too large", "watched": [], "targets": [], "counts": {"L": 2147483647}}'
}

scenario_damaged-record-count() {
  damaged_case '{"description": "M too large", "watched": [],
                 "targets": [{"name": "System", "required": true, "folder": "System32"}], "counts": {"M": 100000}}'
}

scenario_damaged-bare-program() {
  damaged_case bare
}

# elevated_case ARGUMENT_TEXT EXPECTED_CODE JSON: the elevated run installs at
# once and ends by itself, without any click.
elevated_case() {
  mkpkg installer.exe <<<"$3"
  start app "$dist/runcmd.exe" "\"$(win_path "$sdir/installer.exe")\" $1"
  expect "exit code" "$2" "$(exit_code app)" || true
  ins gone "$CAPTION" "$WINDOW_LIMIT" || fail "the window stayed"
}

scenario_elevated-run() {
  elevated_case 'withRightAdmin' 255 '{"description": "Elevated", "watched": [], "targets": []}'
}

scenario_elevated-run-quoted() {
  # Quotes are dropped; the second argument is the destination of the only
  # (optional, so not extracted when empty) target.
  elevated_case '"withRight"Admin' 255 \
    '{"description": "Elevated", "watched": [], "targets": [{"name": "P", "required": false, "folder": "P"}]}'
}

scenario_elevated-run-damaged() {
  elevated_case 'withRightAdmin' 0 '{"description": "N is -1", "watched": [], "targets": [], "counts": {"N": -1}}'
}

scenario_elevated-argument-other-case() {
  # Another spelling works interactively, but after the installation the
  # window hides and closes by itself, with the installation's exit code.
  mkpkg installer.exe <<'JSON'
{"description": "Other case", "watched": [], "targets": []}
JSON
  open_window app "$dist/runcmd.exe" "\"$(win_path "$sdir/installer.exe")\" WITHRIGHTADMIN" || return 0
  wait_memo "Other case"
  expect_control "button" "$check_id" text=Check vis=1 en=1
  click "$check_id"
  wait_memo "$DETECTED"
  click "$check_id"
  ins gone "$CAPTION" "$WINDOW_LIMIT" || fail "the window did not close by itself after installing"
  expect "exit code" 255 "$(exit_code app)" || true
}

# zapack_pkg FILE: builds the package FILE (inside sdir) with the packaging
# tool from the manifest on stdin; every target folder it names is made with
# one file in it. Prints SKIP and fails when the tool was not built.
zapack_pkg() {
  if [ ! -x "$native_zapack" ]; then
    echo "SKIP: $native_zapack not built (scripts/build native)"
    return 1
  fi
  cat >"$sdir/manifest.json"
  local folder
  for folder in $(python3 -c 'import json, sys; [print(t["folder"]) for t in json.load(open(sys.argv[1])).get("targets", [])]' \
    "$sdir/manifest.json"); do
    mkdir -p "$sdir/$folder"
    echo "payload of $folder" >"$sdir/$folder/readme.txt"
  done
  "$native_zapack" build "$sdir/manifest.json" -o "$sdir/$1" --stub "$dist/installer.exe" >>"$sdir/zapack.log" 2>&1 ||
    { fail "zapack build failed: $(tail -n 1 "$sdir/zapack.log")"; return 1; }
  "$native_zapack" inspect "$sdir/$1" >>"$sdir/zapack.log" 2>&1 || fail "zapack inspect refused its own package"
}

scenario_zapack-description-and-detection() {
  mkdir -p "$WINEPREFIX/drive_c/e2e/zapack"
  reg_set 32 'Software\E2E\Zapack' InstallDir REG_SZ 'C:\e2e\zapack' || return 0
  zapack_pkg Update.exe <<'JSON' || return 0
{
  "description": "Packed by the tool\nLF line\r\nCR LF line",
  "targets": [
    {"name": "Program", "required": true, "folder": "payload/program",
     "lookups": [{"key": "SOFTWARE\\E2E\\ZapackMissing", "value": "InstallDir"},
                 {"key": "SOFTWARE\\E2E\\Zapack", "value": "InstallDir"}]},
    {"name": "Shared", "required": false, "folder": "payload/shared", "system32": true}
  ]
}
JSON
  open_window app "$sdir/Update.exe" || return 0
  wait_memo $'Packed by the tool\nLF line\nCR LF line'
  expect_started
  click "$check_id"
  wait_memo "$DETECTED"
  expect_control "button" "$check_id" text=Install vis=1 en=1
  close_with_exit app 0
  reg_drop 32 'Software\E2E\Zapack'
}

scenario_zapack-watched-program-running() {
  cp "$dist/inspect.exe" "$sdir/watched.exe"
  start watched "$sdir/watched.exe" sleep 90
  zapack_pkg Update.exe <<'JSON' || { stop watched; return 0; }
{
  "description": "Watched program",
  "watched": ["absent.dll", "watched.exe"],
  "targets": [{"name": "Shared", "required": true, "folder": "payload/shared", "system32": true}]
}
JSON
  open_window app "$sdir/Update.exe" || { stop watched; return 0; }
  click "$check_id"
  wait_memo "$CHECKING"$'\n''The program "watched.exe" is currently running!'$'\n'"$CANNOT_UPGRADE"$'\n''Please close it first and retry.'
  expect_control "button" "$check_id" text=Check vis=1 en=1
  close_with_exit app 0
  stop watched
}

# ------------------------------------------------ installation scenarios
# Destinations lie under C:\e2e\<scenario>\ of the prefix; the archives are
# written by zip_fixture.py, which also checks what was extracted.

# dest NAME: the Linux path of the destination C:\e2e\<scenario>\NAME.
dest() { printf '%s/drive_c/e2e/%s/%s' "$WINEPREFIX" "$name" "$1"; }
# win_dest NAME: the same as Windows sees it.
win_dest() { printf 'C:\\e2e\\%s\\%s' "$name" "${1//\//\\}"; }

# mkzip NAME: writes sdir/NAME.zip from the archive description on stdin
# (kept as sdir/NAME.json for check_tree).
mkzip() {
  cat >"$sdir/$1.json"
  python3 "$here/zip_fixture.py" make "$sdir/$1.json" "$sdir/$1.zip" 2>>"$sdir/zip.log" ||
    { fail "zip_fixture could not write $1.zip: $(tail -n 1 "$sdir/zip.log")"; return 1; }
}

# mkpkg_here FILE: mkpkg with the archives ("zip": "NAME.zip") taken from sdir.
mkpkg_here() { (cd "$sdir" && mkpkg "$1"); }

# check_tree NAME FOLDER: every item of sdir/NAME.zip is in FOLDER (a Linux
# path) with its content and last-write time.
check_tree() {
  local problems
  if ! problems=$(python3 "$here/zip_fixture.py" check "$sdir/$1.json" "$2" 2>&1); then
    fail "$1.zip extracted into $2:"$'\n'"$(head -n 20 <<<"$problems" | sed 's/^/  /')"
  fi
}

# expect_entries LABEL FOLDER NAMES: the folder holds exactly these entries
# (names sorted, one space between); "" for an empty folder.
expect_entries() {
  local got
  if [ -d "$2" ]; then
    got=$(find "$2" -mindepth 1 -maxdepth 1 -printf '%f\n' | LC_ALL=C sort | paste -sd ' ')
  else
    got="(no folder $2)"
  fi
  expect "$1" "$3" "$got" || true
}

# attr_letters WINDOWS_PATH: which of R (read-only), H (hidden) and S
# (system) the file has, as Windows reports them (Wine always adds A).
attr_letters() {
  local line
  line=$(timeout 60 "$W" cmd /c attrib "$1" </dev/null 2>>"$sdir/attrib.log" | tr -d '\r' | head -n 1)
  line=${line%%[A-Za-z]:\\*}
  tr -cd 'RHS' <<<"$line" | fold -w1 | LC_ALL=C sort | tr -d '\n'
}

expect_attr() {
  expect "$1 attributes (R, H, S)" "$3" "$(attr_letters "$2")" || true
}

# start_install NAME ARGS...: opens the package sdir/installer.exe with these
# arguments, clicks "Check" and then "Install".
start_install() {
  open_window "$@" || return 1
  click "$check_id"
  wait_memo "$DETECTED" || return 1
  click "$check_id"
}

# catch_installing FILES: waits for the Installing state, checks it and
# keeps its screenshot. The packages that call it hold some hundred files,
# which keep the worker busy for seconds; should it finish first anyway,
# that is noted, not failed.
catch_installing() {
  local i
  for ((i = 0; i < STATE_LIMIT * 4; i++)); do
    list >/dev/null
    [ "$(field "$panel_id" vis)" = 1 ] && break
    if [ "$(field "$exit_id" vis)" = 1 ] && [ "$(field "$check_id" vis)" = 0 ]; then
      # A fast machine may finish first; the unit tests cover the state.
      echo "  note: the installation finished before its Installing state was seen"
      return 0
    fi
    sleep 0.1
  done
  shot installing
  expect_field "installing: button Install" "$check_id" vis=0
  expect_field "installing: button Exit" "$exit_id" vis=0
  expect_field "installing: memo" "$memo_id" vis=0
  expect_field "installing: copy animation" "$copy_id" vis=1
  expect_field "installing: gauge" "$gauge_id" vis=1 "range=0..$1"
}

# expect_finished MEMO: the Finished state.
expect_finished() {
  wait_memo "$1"
  expect_control "finished: button Install" "$check_id" vis=0
  expect_field "finished: button Exit" "$exit_id" vis=1 en=1 at=187,157
  expect_field "finished: memo" "$memo_id" vis=1
  expect_field "finished: copy animation" "$copy_id" vis=0
  expect_field "finished: gauge panel" "$panel_id" vis=0
}

# The registry value that lets the Check step find the destination NAME.
detect_at() {
  mkdir -p "$(dest "$1")"
  reg_set 32 "Software\\E2E\\$name\\$1" InstallDir REG_SZ "$(win_dest "$1")"
}
undetect() { reg_drop 32 "Software\\E2E\\$name"; }

scenario_install-targets() {
  # Times with an odd second (stored as the even one below), read-only,
  # hidden and system items, a folder item, and enough files to watch the
  # gauge move; a second target with a compressed file of its own.
  mkzip app <<'JSON' || return 0
{"entries": [
  {"name": "readme.txt", "text": "Read me\r\nsecond line\r\n", "date": [2021, 7, 15, 13, 45, 31], "method": "deflate"},
  {"name": "readonly.txt", "text": "kept read-only", "date": [1999, 12, 31, 23, 59, 58], "attr": 33},
  {"name": "hidden.dat", "text": "hidden and system", "date": [2010, 1, 1, 0, 0, 0], "attr": 38},
  {"name": "docs/", "date": [2018, 3, 4, 5, 6, 8]},
  {"name": "docs/guide.txt", "text": "A guide. A guide. A guide. A guide.", "date": [2022, 2, 28, 12, 0, 2], "method": "deflate"},
  {"name": "docs/deep/er/leaf.txt", "text": "folders made on the way", "date": [2023, 10, 1, 8, 30, 0]}
 ],
 "bulk": {"prefix": "many/f", "count": 600}}
JSON
  mkzip data <<'JSON' || return 0
{"entries": [{"name": "data.bin", "zeros": 1048576, "date": [2024, 2, 29, 23, 59, 59], "method": "deflate"}]}
JSON
  detect_at app || return 0
  detect_at data || return 0
  mkpkg_here installer.exe <<JSON
{"description": "Two targets", "watched": [],
 "targets": [{"name": "App", "required": true, "folder": "App", "zip": "app.zip",
              "lookups": [["SOFTWARE\\\\E2E\\\\$name\\\\app", "InstallDir"]]},
             {"name": "Data", "required": true, "folder": "Data", "zip": "data.zip",
              "lookups": [["SOFTWARE\\\\E2E\\\\$name\\\\data", "InstallDir"]]}]}
JSON
  start_install app "$sdir/installer.exe" || return 0
  catch_installing 606
  expect_finished "$DONE"
  expect_field "finished: gauge at 100 %" "$gauge_id" pos=606 range=0..606
  shot installed
  check_tree app "$(dest app)"
  check_tree data "$(dest data)"
  expect_attr readme.txt "$(win_dest app/readme.txt)" ""
  expect_attr readonly.txt "$(win_dest app/readonly.txt)" R
  expect_attr hidden.dat "$(win_dest app/hidden.dat)" HS
  close_with_exit app 255
  undetect
}

scenario_install-with-argument() {
  # Any argument: interactive until the installation, which then ends the
  # program by itself.
  mkzip app <<'JSON' || return 0
{"entries": [{"name": "bin/tool.exe", "text": "MZ not really", "date": [2020, 5, 6, 7, 8, 10]}]}
JSON
  detect_at app || return 0
  mkpkg_here installer.exe <<JSON
{"description": "Quiet", "watched": [],
 "targets": [{"name": "App", "required": true, "folder": "App", "zip": "app.zip",
              "lookups": [["SOFTWARE\\\\E2E\\\\$name\\\\app", "InstallDir"]]}]}
JSON
  open_window app "$sdir/installer.exe" /quiet || return 0
  wait_memo "Quiet"
  expect_control "button" "$check_id" text=Check vis=1 en=1
  click "$check_id"
  wait_memo "$DETECTED"
  click "$check_id"
  ins gone "$CAPTION" "$WINDOW_LIMIT" || fail "the window did not close by itself after installing"
  expect "exit code" 255 "$(exit_code app)" || true
  check_tree app "$(dest app)"
  undetect
}

scenario_install-deep-paths() {
  # Items nested so deep that their full paths pass MAX_PATH (260): the
  # folders and files must be made, filled and given their times there too.
  local deep="" i
  for ((i = 0; i < 8; i++)); do deep+="a-folder-of-thirty-characters/"; done
  mkzip app <<JSON || return 0
{"entries": [
  {"name": "top.txt", "text": "at the top", "date": [2021, 7, 15, 13, 45, 30]},
  {"name": "${deep}", "date": [2018, 3, 4, 5, 6, 8]},
  {"name": "${deep}deep.txt", "text": "past MAX_PATH", "date": [2022, 2, 28, 12, 0, 2], "method": "deflate"},
  {"name": "${deep}${deep}deeper.txt", "text": "far past MAX_PATH", "date": [2020, 5, 6, 7, 8, 10], "attr": 33}
]}
JSON
  detect_at app || return 0
  silent_package '[]'
  expect "exit code" 255 "$(run_silent app "$sdir/installer.exe" /S)" || true
  check_tree app "$(dest app)"
  # cmd's attrib does not take paths past MAX_PATH; Wine keeps the
  # read-only attribute as a mode without any write permission.
  local mode
  mode=$(stat -c %A "$(dest "app/$deep$deep")deeper.txt" 2>/dev/null || echo missing)
  expect "deeper.txt read-only (mode $mode)" no "$([[ $mode == missing ]] && echo missing || { [[ $mode == *w* ]] && echo yes || echo no; })" || true
  undetect
}

# elevated_install FOLDER_ARGUMENTS LISTING: three targets (one, two,
# three), each with an archive of one file, installed by the elevated run
# with these folder arguments after "withRightAdmin"; C:\e2e\<scenario> must
# then hold exactly LISTING.
# three_targets: sdir/installer.exe with three targets One, Two and Three,
# each an archive of one file (one.txt, two.txt, three.txt).
three_targets() {
  local t
  for t in one two three; do
    mkzip "$t" <<<"{\"entries\": [{\"name\": \"$t.txt\", \"text\": \"target $t\", \"date\": [2021, 1, 2, 3, 4, 6]}]}" || return 1
  done
  mkpkg_here installer.exe <<'JSON'
{"description": "Three targets", "watched": [],
 "targets": [{"name": "One", "folder": "One", "zip": "one.zip"},
             {"name": "Two", "folder": "Two", "zip": "two.zip"},
             {"name": "Three", "folder": "Three", "zip": "three.zip"}]}
JSON
  mkdir -p "$(dest '')"
}

elevated_install() {
  three_targets || return 1
  start app "$dist/runcmd.exe" "\"$(win_path "$sdir/installer.exe")\" withRightAdmin $1"
  expect "exit code" 255 "$(exit_code app)" || true
  ins gone "$CAPTION" "$WINDOW_LIMIT" || fail "the window stayed"
  expect_entries "destinations" "$(dest '')" "$2"
}

scenario_elevated-install-all-folders() {
  # A quoted folder argument may hold blanks.
  elevated_install "$(win_dest one) \"$(win_dest 'two words')\" $(win_dest three)" "one three two words" || return 0
  check_tree one "$(dest one)"
  check_tree two "$(dest 'two words')"
  check_tree three "$(dest three)"
}

scenario_elevated-install-fewer-folders() {
  # Targets without a folder argument are skipped.
  elevated_install "$(win_dest one)" one || return 0
  check_tree one "$(dest one)"
}

scenario_elevated-install-no-folder() {
  elevated_install "" ""
}

scenario_elevated-rerun-line() {
  # The child's side of the re-run: the command line that the parent builds
  # (rerunline: the installer's own code), run as it is. The program's path
  # and a folder hold blanks, that folder ends with a backslash inside its
  # quotes, and the first target has no destination: every folder still
  # reaches its own target.
  three_targets || return 0
  cp "$sdir/installer.exe" "$sdir/my setup.exe"
  local line want
  line=$(timeout 60 "$W" "$dist/rerunline.exe" "$(win_path "$sdir/my setup.exe")" "" \
    "$(win_dest 'two words')\\" "$(win_dest three)" </dev/null 2>>"$sdir/rerunline.log") ||
    { fail "rerunline failed: $(tail -n 1 "$sdir/rerunline.log")"; return 0; }
  want="\"$(win_path "$sdir/my setup.exe")\" withRightAdmin * \"$(win_dest 'two words')\\\" $(win_dest three)"
  expect "command line" "$want" "$line" || true
  start app "$dist/runcmd.exe" "$line"
  expect "exit code" 255 "$(exit_code app)" || true
  ins gone "$CAPTION" "$WINDOW_LIMIT" || fail "the window stayed"
  expect_entries "destinations" "$(dest '')" "three two words"
  check_tree two "$(dest 'two words')"
  check_tree three "$(dest three)"
}

scenario_install-overwrites() {
  # Existing files are replaced, a read-only one included; files that the
  # archive does not name stay.
  local app
  app=$(dest app)
  mkdir -p "$app"
  printf 'an older and much longer readme of the earlier version\r\n' >"$app/readme.txt"
  printf 'older read-only file\r\n' >"$app/locked.txt"
  printf 'not in the archive\r\n' >"$app/keep.txt"
  chmod a-w "$app/locked.txt" # Wine shows a file without write permission as read-only
  expect_attr "locked.txt before" "$(win_dest app/locked.txt)" R
  mkzip app <<'JSON' || return 0
{"entries": [
  {"name": "readme.txt", "text": "new readme", "date": [2022, 6, 7, 8, 9, 10], "method": "deflate"},
  {"name": "locked.txt", "text": "new content", "date": [2022, 6, 7, 8, 9, 12]}
]}
JSON
  mkpkg_here installer.exe <<'JSON'
{"description": "Overwrite", "watched": [],
 "targets": [{"name": "App", "required": true, "folder": "App", "zip": "app.zip"}]}
JSON
  start app "$dist/runcmd.exe" "\"$(win_path "$sdir/installer.exe")\" withRightAdmin $(win_dest app)"
  expect "exit code" 255 "$(exit_code app)" || true
  check_tree app "$app"
  expect_attr "locked.txt after" "$(win_dest app/locked.txt)" ""
  expect "keep.txt" $'not in the archive\r' "$(cat "$app/keep.txt" 2>&1)" || true
}

# blocked_package SETUP [PACKAGE]: sdir/PACKAGE (default installer.exe),
# whose second item cannot be written because of SETUP (run in the
# destination folder).
blocked_package() {
  mkzip app <<'JSON' || return 1
{"entries": [
  {"name": "first.txt", "text": "written before the failure"},
  {"name": "blocked/inner.txt", "text": "cannot be written"},
  {"name": "third.txt", "text": "never reached"}
]}
JSON
  detect_at app || return 1
  (cd "$(dest app)" && eval "$1")
  mkpkg_here "${2:-installer.exe}" <<JSON
{"description": "Blocked", "watched": [],
 "targets": [{"name": "App", "required": true, "folder": "App", "zip": "app.zip",
              "lookups": [["SOFTWARE\\\\E2E\\\\$name\\\\app", "InstallDir"]]}]}
JSON
}

# blocked_install SETUP [PACKAGE]: that package's interactive installation,
# started up to "Install".
blocked_install() {
  blocked_package "$@" || return 1
  start_install app "$sdir/${2:-installer.exe}"
}

# The first item stays, the third is not extracted.
expect_blocked_items() {
  expect "first.txt" "written before the failure" "$(cat "$(dest app)/first.txt" 2>&1)" || true
  [ ! -e "$(dest app)/third.txt" ] || fail "third.txt was extracted after the failure"
}

# dlg_list: the credentials dialog's controls (also in sdir/list.txt).
dlg_list() {
  ins list "$DLG" >"$sdir/list.txt" || true
  cat "$sdir/list.txt"
}

# wait_dialog: waits for the credentials dialog, which asks as soon as the
# installation failed, while the main window tells why.
wait_dialog() {
  ins wait "$DLG" "$WINDOW_LIMIT" || { fail "the dialog '$DLG' did not appear"; return 1; }
  wait_memo "$NEEDS_ADMIN"
}

# keys KEY...: xdotool keys to the credentials dialog, as a person types them.
keys() {
  local wid='' try
  # The dialog may be on screen for Windows before the X server maps it:
  # one search can miss it, so look again for a few seconds.
  for try in 1 2 3 4 5 6 7 8 9 10; do
    wid=$(timeout 30 xdotool search --onlyvisible --name "^$DLG\$" | head -n 1 || true)
    [ -z "$wid" ] || break
    sleep 0.5
  done
  [ -n "$wid" ] || { fail "xdotool does not see the dialog"; return 1; }
  timeout 30 xdotool windowactivate --sync "$wid" >/dev/null 2>&1 || timeout 30 xdotool windowfocus --sync "$wid" || true
  timeout 30 xdotool "$@" || fail "xdotool $* failed"
  sleep 0.3
}

# The dialog's settled state after activation: the domain holds the
# computer's name, the other fields are empty and OK waits for a user name.
expect_dialog_started() {
  local computer
  computer=$(timeout 60 "$W" cmd /c echo %COMPUTERNAME% </dev/null 2>/dev/null | tr -d '\r')
  dlg_list >/dev/null
  expect "dialog client area" 352x229 "$(sed -n 's/^window .* client=\([0-9]*x[0-9]*\) .*/\1/p' "$sdir/list.txt")" || true
  expect_field "dialog domain" "$dlg_domain_id" "text=$computer" at=64,71 size=217x21 en=1
  expect_field "dialog user name" "$dlg_user_id" text= at=64,117 size=217x21
  expect_field "dialog password" "$dlg_password_id" text= at=64,160 size=217x21
  expect_field "dialog OK" "$dlg_ok_id" text=OK at=178,196 size=75x25 en=0 default=1
  expect_field "dialog Cancel" "$dlg_cancel_id" text=Cancel at=259,196 size=75x25 en=1
}

# The end of a re-run that did not happen: the main window tells that the
# upgrade was aborted and offers "Exit" in the middle, which ends the
# program with the engine's error code.
expect_aborted() {
  ins gone "$DLG" "$WINDOW_LIMIT" || fail "the dialog stayed"
  # No error box comes up.
  ! ins wait ERROR 1 || fail "an error box came up"
  expect_finished "$NEEDS_ADMIN"$'\n'"$ABORTED"
  expect_blocked_items
  close_with_exit app "$1"
}

scenario_install-folder-blocked() {
  # A file stands where the item's folder must be made: error 10. The
  # dialog asks for an administrator; OK follows the user name; Escape
  # gives up.
  blocked_install 'echo a file >blocked' || return 0
  wait_dialog || return 0
  expect_dialog_started
  shot credentials-dialog
  # The focus is on the first empty field: the user name.
  keys type --delay 50 admin
  dlg_list >/dev/null
  expect_field "typed user name" "$dlg_user_id" text=admin
  expect_field "OK after typing a user name" "$dlg_ok_id" en=1
  keys key --delay 50 BackSpace BackSpace BackSpace BackSpace BackSpace
  dlg_list >/dev/null
  expect_field "cleared user name" "$dlg_user_id" text=
  expect_field "OK after clearing the user name" "$dlg_ok_id" en=0
  keys type a
  dlg_list >/dev/null
  expect_field "OK after typing again" "$dlg_ok_id" en=1
  keys key Escape
  expect_aborted 10
  [ -f "$(dest app)/blocked" ] || fail "the file 'blocked' is gone"
  undetect
}

scenario_install-file-blocked() {
  # A folder stands where the item's file must be created: error 9. Wine
  # accepts any logon but gives no environment for it: OK shows the error
  # box and the dialog stays as it was; Cancel then gives up.
  blocked_install 'mkdir -p blocked/inner.txt' || return 0
  wait_dialog || return 0
  keys type --delay 50 admin
  keys key Tab
  keys type --delay 50 s3cret
  keys key Return
  local box
  box=$(wait_box ERROR) || return 0
  expect "error box, first line" "Could not access user environment" "$(head -n 1 <<<"$box" | tr -d '\r')" || true
  [[ $(sed -n 2p <<<"$box") == [A-Za-z]*[!.] ]] || fail "error box: no system text without its full stop: '$box'"
  shot logon-error
  ins press ERROR 1 || fail "pressing OK in the error box failed"
  ins gone ERROR "$WINDOW_LIMIT" || fail "the error box stayed after OK"
  ins wait "$DLG" 5 || { fail "the dialog closed after the failed logon"; return 0; }
  dlg_list >/dev/null
  expect_field "user name after the failed logon" "$dlg_user_id" text=admin
  expect_field "OK after the failed logon" "$dlg_ok_id" en=1
  ins click "$DLG" "$dlg_cancel_id" || fail "click on Cancel failed"
  expect_aborted 9
  [ -d "$(dest app)/blocked/inner.txt" ] || fail "the folder 'blocked\\inner.txt' is gone"
  undetect
}

scenario_install-blocked-consent() {
  # With User Account Control on (EnableLUA = 1) the re-run goes through the
  # consent prompt, never through the credentials dialog. Wine's "runas"
  # starts the copy at once; it meets the same file in the way and ends
  # with 10, which the box "ExitCode10" shows. The copy appends to the log.
  local policies='HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Policies\System' log box
  timeout 60 "$W" reg add "$policies" /v EnableLUA /t REG_DWORD /d 1 /f </dev/null >>"$sdir/reg.log" 2>&1 ||
    { fail "reg add EnableLUA failed"; return 0; }
  blocked_package 'echo a file >blocked' || return 0
  # In a folder whose name the ANSI code page (1252) cannot hold: the copy
  # is started by the program's wide path.
  mkdir -p "$sdir/日本 パッケージ"
  mv "$sdir/installer.exe" "$sdir/日本 パッケージ/installer.exe"
  mkdir -p "$(dest logs)"
  log="$(dest logs)/setup.log"
  start_install app "$sdir/日本 パッケージ/installer.exe" "/LOG=$(win_dest logs)\\setup.log" || return 0
  box=$(wait_box Error) || return 0
  expect "exit code box" ExitCode10 "$(tr -d '\r' <<<"$box")" || true
  ! ins wait "$DLG" 1 || fail "the credentials dialog came up"
  ins press Error 1 || fail "pressing OK in the exit code box failed"
  expect_finished "$NEEDS_ADMIN"$'\n'"$FAILED"
  expect_blocked_items
  close_with_exit app 10
  LC_ALL=C grep -qF "withRightAdmin $(win_dest app) /LOG=$(win_dest logs)\\setup.log" "$log" ||
    fail "log: no consent re-run with the folders and the log"
  LC_ALL=C grep -qF "日本 パッケージ\\installer.exe\" withRightAdmin" "$log" ||
    fail "log: the copy was not started by the package's wide path"
  expect_logged "$log" 'Re-running through the consent prompt: ' \
    'Elevated copy: installing into the folders of its command line' \
    'The re-run through the consent prompt gave exit code 10'
  timeout 60 "$W" reg delete "$policies" /v EnableLUA /f </dev/null >>"$sdir/reg.log" 2>&1 || true
  undetect
}

scenario_install-blocked-vista() {
  # On Windows Vista an administrator whose writes fail is held back by User
  # Account Control: the installer advises to switch it off instead of
  # asking for credentials. Wine reports Vista to this program only.
  local exe=vista-setup.exe key
  key="HKCU\\Software\\Wine\\AppDefaults\\$exe"
  timeout 60 "$W" reg add "$key" /v Version /d vista /f </dev/null >>"$sdir/reg.log" 2>&1 ||
    { fail "reg add $key failed"; return 0; }
  blocked_install 'echo a file >blocked' "$exe" || return 0
  local box want
  box=$(wait_box Error) || return 0
  want=$(cat <<'TEXT'
Please check that the UAC "User Account Control" is disabled.
Otherwise the program cannot manage the installation of the release.
Method - Using Control Panel
1. Click Start and then open Control Panel.
2. In the Control Panel, click User Accounts and Family Safety.
3. Click User Account.
4. Click Turn User Account Control on or off.
5. Clear the tick or check mark on the box beside the Use User Account Contol(UAC).
6. Restart the computer and try again.
To enable UAC, simply tick or select the checkbox again.
TEXT
)
  expect "UAC advice" "$want" "$(tr '\r' '\n' <<<"$box")" || true
  expect "memo behind the advice" "$ABORTED" "$(memo)" || true
  ins gone "$DLG" 0 || fail "the credentials dialog came up on Vista"
  shot uac-advice
  ins press Error 1 || fail "pressing OK in the advice box failed"
  ins gone Error "$WINDOW_LIMIT" || fail "the advice box stayed after OK"
  wait_memo "$ABORTED"
  expect_control "finished: button Exit" "$exit_id" vis=1 en=1 at=325,157
  expect_control "finished: button Install" "$check_id" vis=0
  expect_blocked_items
  close_with_exit app 10
  timeout 60 "$W" reg delete "$key" /f </dev/null >>"$sdir/reg.log" 2>&1 || true
  undetect
}

scenario_install-damaged-archive() {
  # An archive that cannot be opened raises no failure event: the exit
  # code is the code it raised, 18 ("Invalid archive file.").
  mkzip app <<'JSON' || return 0
{"entries": [{"name": "readme.txt", "text": "unreachable"}, {"name": "other.txt", "text": "unreachable"}],
 "damage": "signatures"}
JSON
  detect_at app || return 0
  mkpkg_here installer.exe <<JSON
{"description": "Damaged archive", "watched": [],
 "targets": [{"name": "App", "required": true, "folder": "App", "zip": "app.zip", "fileCount": 2,
              "lookups": [["SOFTWARE\\\\E2E\\\\$name\\\\app", "InstallDir"]]}]}
JSON
  start_install app "$sdir/installer.exe" || return 0
  expect_finished "$FAILED"
  expect_entries "destination" "$(dest app)" ""
  close_with_exit app 18
  undetect
}

scenario_install-second-of-three-fails() {
  # The second target's folder cannot be made (a file has its name): the
  # first stays installed, the third is not touched, and the exit code is
  # the second's error.
  three_targets || return 0
  echo 'a file' >"$(dest two)"
  start app "$dist/runcmd.exe" "\"$(win_path "$sdir/installer.exe")\" withRightAdmin $(win_dest one) $(win_dest two) $(win_dest three)"
  expect "exit code" 10 "$(exit_code app)" || true
  ins gone "$CAPTION" "$WINDOW_LIMIT" || fail "the window stayed"
  check_tree one "$(dest one)"
  expect_entries "destinations" "$(dest '')" "one two"
}

scenario_install-bad-crc-keeps-old-files() {
  # The second target's archive holds a damaged item over an installed
  # file: the first target stays installed, the item before the damaged one
  # is written, the old file stays byte for byte and no temporary file is
  # left; the exit code is the engine's (4).
  mkzip one <<<'{"entries": [{"name": "one.txt", "text": "target one", "date": [2021, 1, 2, 3, 4, 6]}]}' || return 0
  mkzip two <<'JSON' || return 0
{"entries": [
  {"name": "first.txt", "text": "written before the damaged item"},
  {"name": "app.dll", "zeros": 3000000, "method": "deflate"},
  {"name": "last.txt", "text": "never reached"}
], "damage": "crc:app.dll"}
JSON
  mkpkg_here installer.exe <<'JSON'
{"description": "Damaged update", "watched": [],
 "targets": [{"name": "One", "folder": "One", "zip": "one.zip"},
             {"name": "Two", "folder": "Two", "zip": "two.zip"}]}
JSON
  mkdir -p "$(dest two)"
  printf 'the installed library\r\n' >"$(dest two)/app.dll"
  touch -d '2019-05-06 07:08:10' "$(dest two)/app.dll"
  local before
  before=$(stat -c '%s %Y %a' "$(dest two)/app.dll")
  start app "$dist/runcmd.exe" "\"$(win_path "$sdir/installer.exe")\" withRightAdmin $(win_dest one) $(win_dest two)"
  expect "exit code" 4 "$(exit_code app)" || true
  ins gone "$CAPTION" "$WINDOW_LIMIT" || fail "the window stayed"
  check_tree one "$(dest one)"
  expect "old app.dll" $'the installed library\r' "$(cat "$(dest two)/app.dll" 2>&1)" || true
  expect "old app.dll size, time and mode" "$before" "$(stat -c '%s %Y %a' "$(dest two)/app.dll")" || true
  expect_entries "second target" "$(dest two)" "app.dll first.txt"
}

scenario_install-slice-beyond-end() {
  # The record's archive size reaches past the end of the package.
  mkzip app <<'JSON' || return 0
{"entries": [{"name": "readme.txt", "text": "cut short"}]}
JSON
  detect_at app || return 0
  mkpkg_here installer.exe <<JSON
{"description": "Slice beyond the end", "watched": [],
 "targets": [{"name": "App", "required": true, "folder": "App", "zip": "app.zip", "size": 1000000000,
              "lookups": [["SOFTWARE\\\\E2E\\\\$name\\\\app", "InstallDir"]]}]}
JSON
  start_install app "$sdir/installer.exe" || return 0
  expect_finished "$FAILED"
  expect_entries "destination" "$(dest app)" ""
  close_with_exit app 27
  undetect
}

# ------------------------------------------------------ signed packages
# A code-signing tool appends a certificate table behind the package and
# records it in the program's security entry; the installer reads the
# trailer in front of it. zapack's packages are a multiple of 8 bytes, so
# the tool adds no padding.

# signed_pkg: builds sdir/Setup.exe with zapack from the manifest on stdin
# (see zapack_pkg), signs it with a throwaway self-signed certificate into
# sdir/Signed.exe and checks the signature and what zapack inspect reads.
signed_pkg() {
  zapack_pkg Setup.exe || return 1
  local tool
  for tool in openssl osslsigncode; do
    command -v "$tool" >/dev/null 2>&1 || { fail "'$tool' not found; run scripts/setup first"; return 1; }
  done
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$sdir/key.pem" -out "$sdir/cert.pem" -days 2 \
    -subj '/CN=E2E Test Signer' </dev/null >>"$sdir/sign.log" 2>&1 ||
    { fail "openssl could not make a certificate: $(tail -n 1 "$sdir/sign.log")"; return 1; }
  osslsigncode sign -h sha256 -certs "$sdir/cert.pem" -key "$sdir/key.pem" \
    -in "$sdir/Setup.exe" -out "$sdir/Signed.exe" </dev/null >>"$sdir/sign.log" 2>&1 ||
    { fail "osslsigncode sign failed: $(tail -n 1 "$sdir/sign.log")"; return 1; }
  osslsigncode verify -CAfile "$sdir/cert.pem" -in "$sdir/Signed.exe" </dev/null >>"$sdir/sign.log" 2>&1 ||
    { fail "osslsigncode verify refused Signed.exe: $(tail -n 1 "$sdir/sign.log")"; return 1; }
  # The table follows the trailer directly.
  local unsigned_size got
  unsigned_size=$(stat -c %s "$sdir/Setup.exe")
  got=$("$native_zapack" inspect "$sdir/Signed.exe" 2>>"$sdir/zapack.log" |
    python3 -c 'import json, sys; s = json.load(sys.stdin)["signature"]; print(s["certificateTable"]["offset"], s["trailerEnd"])' 2>&1) ||
    { fail "zapack inspect did not read Signed.exe: $got"; return 1; }
  expect "zapack inspect: certificate table offset and trailer end" "$unsigned_size $unsigned_size" "$got"
}

# The package of the signed scenarios: one required target found through
# the registry.
signed_manifest() {
  cat <<JSON
{"description": "Signed package\nread in front of its signature",
 "targets": [{"name": "App", "required": true, "folder": "payload/app",
              "lookups": [{"key": "SOFTWARE\\\\E2E\\\\$name\\\\app", "value": "InstallDir"}]}]}
JSON
}
SIGNED_DESCRIPTION=$'Signed package\nread in front of its signature'

# expect_signed_installed: the target's one file is in its folder.
expect_signed_installed() {
  expect "installed readme.txt" "payload of payload/app" "$(cat "$(dest app)/readme.txt" 2>&1)" || true
}

scenario_signed-installs-window() {
  detect_at app || return 0
  signed_manifest | signed_pkg || return 0
  open_window app "$sdir/Signed.exe" || return 0
  wait_memo "$SIGNED_DESCRIPTION"
  expect_started
  click "$check_id"
  wait_memo "$DETECTED"
  expect_control "button" "$check_id" text=Install vis=1 en=1
  click "$check_id"
  expect_finished "$DONE"
  expect_signed_installed
  close_with_exit app 255
  undetect
}

scenario_signed-installs-silently() {
  # Silently, as a deployment tool installs it: no window, and the log tells
  # where the signed bytes end.
  detect_at app || return 0
  signed_manifest | signed_pkg || return 0
  mkdir -p "$(dest logs)"
  expect "exit code" 255 "$(run_silent app "$sdir/Signed.exe" /S "/LOG=$(win_dest logs)\\setup.log")" || true
  expect_signed_installed
  expect_logged "$(dest logs)/setup.log" 'Signed package: certificate table of ' "$DONE"
  undetect
}

# expect_inspect_damaged FILE: zapack inspect refuses sdir/FILE for its
# security entry.
expect_inspect_damaged() {
  local err
  if err=$("$native_zapack" inspect "$sdir/$1" 2>&1 >/dev/null); then
    fail "zapack inspect accepted $1"
  elif [[ $err != *"certificate table"* ]]; then
    fail "zapack inspect refused $1 for another reason: $err"
  fi
}

scenario_signed-appended-bytes-damaged() {
  # Bytes behind the certificate table are not covered by the signature:
  # the package is refused, not read.
  signed_manifest | signed_pkg || return 0
  printf 'appended behind the signature' >>"$sdir/Signed.exe"
  expect_inspect_damaged Signed.exe
  damaged_window Signed.exe
}

scenario_signed-entry-inside-image-damaged() {
  # A security entry whose table would begin inside the program image (and
  # still end at the end of the file).
  signed_manifest | signed_pkg || return 0
  python3 - "$sdir/Signed.exe" <<'PY' 2>>"$sdir/patch.log" || { fail "could not patch the security entry"; return 0; }
import struct, sys
path = sys.argv[1]
data = bytearray(open(path, "rb").read())
optional = struct.unpack_from("<I", data, 0x3C)[0] + 24
plus = struct.unpack_from("<H", data, optional)[0] == 0x20B
entry = optional + (112 if plus else 96) + 4 * 8  # data directory 4
struct.pack_into("<II", data, entry, 0x400, len(data) - 0x400)
open(path, "wb").write(data)
PY
  expect_inspect_damaged Signed.exe
  damaged_window Signed.exe
}

# ---------------------------------------------------------------- silent runs

visible_windows() { timeout 10 xdotool search --onlyvisible --name '' 2>/dev/null || true; }

# run_silent NAME PROGRAM ARGS...: runs the program to its end while
# watching the virtual display; any top-level window that gets mapped
# meanwhile fails the scenario (a silent run shows none, not even for a
# moment). Prints the exit code.
run_silent() {
  local name=$1 seen="" w i before
  shift
  # The display's own windows (Wine's desktop window) are there before.
  before=" $(visible_windows | paste -sd ' ') "
  start "$name" "$@"
  for ((i = 0; i < RUN_LIMIT * 10; i++)); do
    [ -f "$sdir/$name.rc" ] && break
    for w in $(visible_windows); do
      [[ $before == *" $w "* ]] && continue
      seen+="$(timeout 5 xdotool getwindowname "$w" 2>/dev/null || echo "window $w") ($w)"$'\n'
    done
    sleep 0.1
  done
  [ -z "$seen" ] || fail "$name: windows appeared: $(sort -u <<<"$seen" | sed '/^$/d' | paste -sd ',')"
  exit_code "$name"
}

# expect_logged LOG LINE...: each LINE begins the text of a line of the log
# (a Linux path), behind its time and process tag.
expect_logged() {
  local log=$1 line
  shift
  [ -f "$log" ] || { fail "no log $log"; return 1; }
  for line in "$@"; do
    LC_ALL=C grep -qF -- "] $line" "$log" || fail "log: no line '$line'"
  done
}

# silent_package WATCHED_JSON: sdir/installer.exe with one required target
# App (sdir/app.zip, found through the registry) and these watched modules.
silent_package() {
  mkpkg_here installer.exe <<JSON
{"description": "Silent", "watched": $1,
 "targets": [{"name": "App", "required": true, "folder": "App", "zip": "app.zip",
              "lookups": [["SOFTWARE\\\\E2E\\\\$name\\\\app", "InstallDir"]]}]}
JSON
}

scenario_silent-installs() {
  # /S with a log in a folder whose name holds a blank: no window at any
  # time, every file installed and logged with its size, exit code 255.
  mkzip app <<'JSON' || return 0
{"entries": [
  {"name": "readme.txt", "text": "Read me\r\n", "date": [2021, 7, 15, 13, 45, 30], "method": "deflate"},
  {"name": "docs/", "date": [2018, 3, 4, 5, 6, 8]},
  {"name": "docs/guide.txt", "text": "A guide. A guide. A guide.", "date": [2022, 2, 28, 12, 0, 2]},
  {"name": "bin/tool.exe", "text": "MZ not really", "date": [2020, 5, 6, 7, 8, 10], "attr": 33}
]}
JSON
  detect_at app || return 0
  # An absent library costs no time, unlike an absent program.
  silent_package '["absent-e2e.dll"]'
  mkdir -p "$(dest 'logs dir')"
  expect "exit code" 255 "$(run_silent app "$sdir/installer.exe" /S "/LOG=$(win_dest 'logs dir')\\setup.log")" || true
  check_tree app "$(dest app)"
  local log
  log="$(dest 'logs dir')/setup.log"
  expect_logged "$log" 'Watched library "absent-e2e.dll": not loaded' \
    "Target 1 \"App\": HKLM\\SOFTWARE\\E2E\\$name\\app \"InstallDir\" gives the folder $(win_dest app)" \
    "$DETECTED" "Target 1: installing into $(win_dest app)" \
    'Written: readme.txt (9 bytes)' 'Written: docs\guide.txt (26 bytes)' 'Written: bin\tool.exe (13 bytes)' \
    "$DONE" 'Exit code 255: the package was installed'
  expect "files in the log" 3 "$(LC_ALL=C grep -c '] Written: ' "$log")" || true
  undetect
}

# silent_refused LABEL CODE LOG_LINE [ARGS...]: runs sdir/installer.exe /S
# with a log and expects CODE, the log line that says why, and nothing
# installed.
silent_refused() {
  local label=$1 code=$2 why=$3 log
  shift 3
  log="$(dest logs)/$label.log"
  mkdir -p "$(dest logs)"
  expect "$label: exit code" "$code" "$(run_silent "$label" "$sdir/installer.exe" /S "/LOG=$(win_dest logs)\\$label.log" "$@")" || true
  expect_logged "$log" "$why"
  expect_entries "$label: destination" "$(dest app)" ""
}

scenario_silent-refusals() {
  # Each refusal of the Check step ends a silent run with a code of its own
  # and a line of the log that says why; no window, no box waits.
  mkzip app <<'JSON' || return 0
{"entries": [{"name": "app.exe", "text": "MZ program"}]}
JSON
  detect_at app || return 0
  cp "$dist/inspect.exe" "$sdir/watched.exe"
  start watched "$sdir/watched.exe" sleep 90
  silent_package '["watched.exe"]'
  sleep 1 # the sleeper's process exists well before the check
  silent_refused running 241 'The program "watched.exe" is currently running!'
  stop watched

  silent_package '[]'
  reg_set 32 "Software\\E2E\\$name\\app" InstallDir REG_DWORD 42 || return 0
  silent_refused dword 244 "Error: Invalid data type for 'InstallDir'"
  undetect
  silent_refused missing 243 'Target 1 "App": not found, and it is required'

  detect_at app || return 0
  silent_package '[]'
  head -c -3 "$sdir/installer.exe" >"$sdir/damaged.exe"
  mv "$sdir/damaged.exe" "$sdir/installer.exe"
  silent_refused damaged 245 'The package is damaged: '

  # A log that cannot be written: nowhere to say why, so the code alone.
  silent_package '[]'
  expect "unwritable log: exit code" 246 \
    "$(run_silent nolog "$sdir/installer.exe" /S '/LOG=C:\e2e\no such folder\setup.log')" || true
  expect_entries "unwritable log: destination" "$(dest app)" ""
  undetect
}

scenario_usage-box() {
  # /? explains the options and the exit codes in a box, as Windows
  # installers do, and installs nothing. The box's caption is the error
  # box's: the file name up to its first dot.
  mkpkg installer.exe <<'JSON'
{"description": "Usage", "watched": [], "targets": []}
JSON
  start app "$sdir/installer.exe" '/?'
  local box
  box=$(wait_box installer) || return 0
  expect "usage, first line" 'Usage: installer.exe [/S] [/LOG=FILE] [/?]' "$(head -n 1 <<<"$box" | tr -d '\r')" || true
  [[ $box == *$'241\ta watched program is running'* ]] || fail "usage: no exit code 241 in '$box'"
  shot usage
  ins press installer 1 || fail "pressing OK in the usage box failed"
  expect "exit code" 0 "$(exit_code app)" || true
}

scenario_log-window-and-elevated-copy() {
  # /LOG in a window: the run is logged and the window stays until "Exit"
  # (an option is not an argument that makes the run close itself). The
  # elevated copy appends to the same log; a log that cannot be opened is
  # said in the memo and the window goes on.
  mkzip app <<'JSON' || return 0
{"entries": [{"name": "app.exe", "text": "MZ program"}]}
JSON
  detect_at app || return 0
  silent_package '[]'
  local log_win log
  log_win="$(win_dest logs)\\setup.log"
  log="$(dest logs)/setup.log"
  mkdir -p "$(dest logs)"
  open_window app "$sdir/installer.exe" "/LOG=$log_win" || return 0
  wait_memo "Silent"
  click "$check_id"
  wait_memo "$DETECTED"
  click "$check_id"
  wait_memo "$DONE"
  expect_control "button Exit" "$exit_id" vis=1
  close_with_exit app 255
  expect_logged "$log" "$DETECTED" 'Written: app.exe (10 bytes)' "$DONE" 'Exit code 255: the package was installed'

  rm -rf "$(dest app)"/*
  # The copy shows its window while it installs, then closes by itself.
  start child "$sdir/installer.exe" withRightAdmin "$(win_dest app)" "/LOG=$log_win"
  expect "elevated copy: exit code" 255 "$(exit_code child)" || true
  expect_logged "$log" 'Elevated copy: installing into the folders of its command line' \
    "Target 1: installing into $(win_dest app)"
  expect "log lines of both runs" 2 "$(LC_ALL=C grep -c '] Exit code 255: ' "$log")" || true
  expect_entries "elevated copy: destination" "$(dest app)" "app.exe"

  open_window bad "$sdir/installer.exe" '/LOG=C:\e2e\no such folder\setup.log' || return 0
  local memo_text
  memo_text=$(memo)
  [[ $memo_text == $'Silent\nCannot open the log file "C:\\e2e\\no such folder\\setup.log". '* ]] ||
    fail "memo without the log's problem: '$memo_text'"
  close_with_exit bad 0
  undetect
}

# ---------------------------------------------------------------- runner

passed=0
failed=0
skipped=0
failed_names=()
for name in "${scenarios[@]}"; do
  # shellcheck disable=SC2254
  case $name in $only) ;; *) continue ;; esac
  sdir=$work/$name
  fails=$sdir/failures
  mkdir -p "$sdir"
  : >"$fails"
  # Destinations of an earlier run in the same prefix must not count.
  rm -rf "$WINEPREFIX/drive_c/e2e/$name"
  t0=$SECONDS
  set +e
  (
    set -e
    no_leftover_window
    "scenario_$name"
  ) >"$sdir/output.log" 2>&1
  rc=$?
  set -e
  [ $rc -eq 0 ] || fail "the scenario stopped early (exit code $rc); see $sdir/output.log"
  # Whatever a scenario left running ends here, by the ids it recorded.
  for pidfile in "$sdir"/*.pid; do
    [ -e "$pidfile" ] || continue
    stop "$(basename "$pidfile" .pid)"
  done
  if [ -s "$fails" ]; then
    echo "FAIL $name ($((SECONDS - t0))s)"
    sed 's/^/    /' "$fails"
    failed=$((failed + 1))
    failed_names+=("$name")
  else
    if grep -q '^SKIP' "$sdir/output.log"; then
      echo "SKIP $name ($(grep -m1 '^SKIP' "$sdir/output.log" | sed 's/^SKIP: *//'))"
      skipped=$((skipped + 1))
      continue
    else
      echo "PASS $name ($((SECONDS - t0))s)"
    fi
    passed=$((passed + 1))
  fi
done

echo "e2e: $passed passed, $failed failed, $skipped skipped; screenshots in $artifacts"
if [ $failed -gt 0 ]; then
  echo "e2e: failed: ${failed_names[*]}"
fi
if [ $keep -eq 0 ]; then
  rm -rf "$work"
else
  echo "e2e: packages and logs kept in $work"
fi
[ $own_env -eq 0 ] || ci_down
[ $failed -eq 0 ]
