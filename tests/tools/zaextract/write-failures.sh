#!/usr/bin/env bash
# Extraction onto real file systems that refuse writes: a 1 MiB tmpfs that
# fills up in the middle of an item, and a read-only one. Each time an
# installed file is in the way: it must stay byte for byte with its time,
# no temporary file may be left, and zaextract must end with exit code 3
# ("some items failed"). Runs the native zaextract, or zaextract.exe under
# Wine (in the prefix of the environment) with --wine.
#
# Mounting needs root; without it the test reports itself skipped (77).
set -euo pipefail

usage() {
  cat <<'EOF2'
Usage: tests/tools/zaextract/write-failures.sh [--wine] ZAEXTRACT

  ZAEXTRACT   the zaextract program to run (zaextract.exe with --wine)
  --wine      run it under wine64, with Z: paths
  -h, --help  show this text
Exit code: 0 passed, 1 failed, 77 skipped (no tmpfs can be mounted here).
EOF2
}

wine=0
program=
while [ $# -gt 0 ]; do
  case $1 in
    -h | --help) usage; exit 0 ;;
    --wine) wine=1 ;;
    -*) echo "write-failures: unknown option '$1'" >&2; usage >&2; exit 2 ;;
    *) program=$1 ;;
  esac
  shift
done
[ -n "$program" ] || { usage >&2; exit 2; }

work=$(mktemp -d)
mnt=$work/mnt
mkdir "$mnt"
cleanup() {
  umount "$mnt" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
if ! mount -t tmpfs -o size=1m tmpfs "$mnt" 2>/dev/null; then
  echo "write-failures: no tmpfs can be mounted here (needs root): skipped"
  exit 77
fi
umount "$mnt"

# The update: a small file, then 3 MB that cannot be compressed (so that
# they really reach the disk), then another small file.
python3 - "$work/update.zip" <<'PY'
import os, random, sys, zipfile
random.seed(7)
with zipfile.ZipFile(sys.argv[1], "w") as z:
    z.writestr("small.txt", "a small new file\n")
    z.writestr(zipfile.ZipInfo("app.dll", (2024, 1, 2, 3, 4, 6)), random.randbytes(3_000_000), zipfile.ZIP_DEFLATED)
    z.writestr("later.txt", "after the big one\n")
PY

failures=0
fail() {
  echo "write-failures: FAIL: $*" >&2
  failures=$((failures + 1))
}

host_path() { if [ $wine -eq 1 ]; then echo "Z:${1//\//\\}"; else echo "$1"; fi; }

extract() {
  local rc=0
  if [ $wine -eq 1 ]; then
    WINEDEBUG=-all "${WINE:-/usr/lib/wine/wine64}" "$program" -x "$(host_path "$work/update.zip")" -d "$(host_path "$mnt")" \
      -o always >"$work/out" 2>"$work/err" </dev/null || rc=$?
  else
    "$program" -x "$work/update.zip" -d "$mnt" -o always >"$work/out" 2>"$work/err" </dev/null || rc=$?
  fi
  echo "$rc"
}

# place_old_file: the installed app.dll with its content and time.
place_old_file() {
  printf 'the installed library\n' >"$mnt/app.dll"
  touch -d '2019-05-06 07:08:10' "$mnt/app.dll"
  stat -c '%s %Y %a' "$mnt/app.dll"
}

check_old_file() {
  local label=$1 before=$2
  [ "$(cat "$mnt/app.dll" 2>&1)" = "the installed library" ] || fail "$label: app.dll changed: $(head -c 80 "$mnt/app.dll" | od -c | head -2)"
  [ "$(stat -c '%s %Y %a' "$mnt/app.dll")" = "$before" ] || fail "$label: app.dll's size, time or mode changed"
  if ls -a "$mnt" | grep -q '^~za.*\.tmp$'; then fail "$label: a temporary file was left: $(ls -a "$mnt")"; fi
}

# 1. The disk fills up in the middle of app.dll.
mount -t tmpfs -o size=1m tmpfs "$mnt"
before=$(place_old_file)
rc=$(extract)
[ "$rc" = 3 ] || fail "full disk: exit code $rc, expected 3; $(cat "$work/err")"
grep -q "disk is full" "$work/err" || fail "full disk: no disk-full message: $(cat "$work/err")"
check_old_file "full disk" "$before"
[ -f "$mnt/small.txt" ] || fail "full disk: small.txt, written before, is missing"
umount "$mnt"

# 2. A read-only file system: nothing can be created, nothing is lost.
mount -t tmpfs -o size=8m tmpfs "$mnt"
before=$(place_old_file)
mount -o remount,ro "$mnt"
rc=$(extract)
[ "$rc" = 3 ] || fail "read-only: exit code $rc, expected 3; $(cat "$work/err")"
check_old_file "read-only" "$before"
[ ! -e "$mnt/small.txt" ] || fail "read-only: small.txt was created"
umount "$mnt"

if [ $failures -ne 0 ]; then
  echo "write-failures: $failures check(s) failed" >&2
  exit 1
fi
echo "write-failures: full disk and read-only file system: old file kept, no temporary file (${program##*/})"
