# shellcheck shell=bash
# Per-run Wine environment for running the win64 programs.
#
# Source this file, then:
#     trap ci_down EXIT
#     ci_up                     # X server, fresh prefix, persistent wineserver
#     ctest --test-dir build/win64 --output-on-failure
#     ci_down                   # optional; safe to call again (the trap does)
#
# ci_up creates everything below one folder made by mktemp (WINE_CI_ROOT):
#   prefix/   the WINEPREFIX, booted with wineboot -i
#   home/     HOME for Wine (the prefix's "My Documents" links point here)
#   tmp/      TMPDIR; the wineserver socket folder lives here
#   *.log     Xvfb, wineserver and wineboot output
# and exports DISPLAY, WINEPREFIX, WINEARCH, WINEDEBUG, WINEDLLOVERRIDES, HOME,
# TMPDIR, LC_ALL and TZ. ci_down stops the wineserver of that prefix (and with
# it every Wine process attached to it), stops Xvfb by its PID, deletes the
# folder and restores the variables as they were before ci_up.
#
# Only /usr/lib/wine/wine64 and /usr/lib/wine/wineserver64 are used: the
# /usr/bin wrappers may pick the 32-bit loader, which cannot run here.

WINE_CI_WINE64=${WINE_CI_WINE64:-/usr/lib/wine/wine64}
WINE_CI_WINESERVER=${WINE_CI_WINESERVER:-/usr/lib/wine/wineserver64}
WINE_CI_VARS=(DISPLAY WINEPREFIX WINEARCH WINEDEBUG WINEDLLOVERRIDES HOME TMPDIR LC_ALL TZ)

_ci_log() { echo "wine-ci: $*" >&2; }

# Saves the variables ci_up overwrites, so ci_down can put them back.
_ci_save_env() {
  local v
  for v in "${WINE_CI_VARS[@]}"; do
    if [ -n "${!v+x}" ]; then
      eval "_WINE_CI_SAVED_$v=\${$v}"
      eval "_WINE_CI_HAD_$v=1"
    else
      eval "_WINE_CI_HAD_$v=0"
    fi
  done
}

_ci_restore_env() {
  local v had
  for v in "${WINE_CI_VARS[@]}"; do
    had="_WINE_CI_HAD_$v"
    [ -n "${!had+x}" ] || continue          # nothing saved (ci_up never ran)
    if [ "${!had}" = 1 ]; then
      eval "export $v=\${_WINE_CI_SAVED_$v}"
    else
      unset "$v"
    fi
    unset "_WINE_CI_SAVED_$v" "_WINE_CI_HAD_$v"
  done
}

# ci_up: start Xvfb, create a fresh prefix served by a persistent wineserver.
# Returns non-zero (after printing why) if a step fails; call ci_down then.
ci_up() {
  local t0=$SECONDS tool
  if [ -n "${WINE_CI_ROOT:-}" ]; then
    _ci_log "an earlier environment is still up ($WINE_CI_ROOT); tearing it down first"
    ci_down
  fi
  for tool in "$WINE_CI_WINE64" "$WINE_CI_WINESERVER"; do
    [ -x "$tool" ] || { _ci_log "$tool not found; run scripts/setup first"; return 1; }
  done
  command -v Xvfb >/dev/null 2>&1 || { _ci_log "Xvfb not found; run scripts/setup first"; return 1; }

  _ci_save_env
  WINE_CI_ROOT=$(mktemp -d "${TMPDIR:-/tmp}/wineci.XXXXXX") || { _ci_log "mktemp failed"; return 1; }
  export WINE_CI_ROOT
  mkdir -p "$WINE_CI_ROOT/home" "$WINE_CI_ROOT/tmp" "$WINE_CI_ROOT/prefix" || return 1

  # 1. X server first: a prefix booted without a display can make its first
  #    GUI process hang later. -displayfd lets Xvfb pick a free display number
  #    itself and write it to fd 3, so parallel runs never race for one.
  local fifo=$WINE_CI_ROOT/displayfd n=""
  mkfifo "$fifo" || return 1
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$fifo" </dev/null >"$WINE_CI_ROOT/xvfb.log" 2>&1 &
  WINE_CI_XVFB_PID=$!
  export WINE_CI_XVFB_PID
  read -r -t 30 n <"$fifo" || true
  rm -f "$fifo"
  if ! [[ $n =~ ^[0-9]+$ ]]; then
    _ci_log "Xvfb did not report a display number; its log:"
    cat "$WINE_CI_ROOT/xvfb.log" >&2 || true
    return 1
  fi
  export DISPLAY=:$n

  # 2. An isolated, deterministic Wine environment.
  export WINEPREFIX=$WINE_CI_ROOT/prefix
  export WINEARCH=win64
  export WINEDEBUG=-all
  # No Mono/Gecko lookup, no menu entries or .desktop files.
  export WINEDLLOVERRIDES='mscoree,mshtml=;winemenubuilder.exe=d'
  export HOME=$WINE_CI_ROOT/home
  # The server's socket folder is created under TMPDIR; ci_down must use the
  # same TMPDIR, or `wineserver -k` finds no server and silently does nothing.
  export TMPDIR=$WINE_CI_ROOT/tmp
  export LC_ALL=C.UTF-8   # ANSI code page 1252, OEM 437
  export TZ=UTC

  # 3. A persistent server, started before the first Wine process: "-p" given
  #    to a server that already runs is ignored, and a non-persistent server
  #    exits a few seconds after wineboot, so the next Wine process (inside
  #    ctest) would start a new one together with Wine's service processes.
  #    Those inherit the caller's output pipes and keep them open, which makes
  #    ctest's test discovery time out. Hence every descriptor goes to a log.
  #    WINE_CI_SERVER_DEBUG=1 has the server trace every request into that log
  #    (bench/install-syscalls counts them).
  local debug=()
  [ "${WINE_CI_SERVER_DEBUG:-0}" = 1 ] && debug=(-d1)
  "$WINE_CI_WINESERVER" -p "${debug[@]}" </dev/null >"$WINE_CI_ROOT/wineserver.log" 2>&1 || {
    _ci_log "wineserver -p failed"; return 1; }
  if ! timeout 300 "$WINE_CI_WINE64" wineboot -i </dev/null >"$WINE_CI_ROOT/wineboot.log" 2>&1; then
    _ci_log "wineboot -i failed; its log:"
    cat "$WINE_CI_ROOT/wineboot.log" >&2 || true
    return 1
  fi

  # 4. No window manager runs: without Managed=N every hide or destroy of a
  #    top-level window waits 2 s for a WM answer that never comes.
  "$WINE_CI_WINE64" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f </dev/null >>"$WINE_CI_ROOT/wineboot.log" 2>&1 || {
    _ci_log "reg add Managed=N failed"; return 1; }
  "$WINE_CI_WINE64" reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /d N /f </dev/null >>"$WINE_CI_ROOT/wineboot.log" 2>&1 || {
    _ci_log "reg add Decorated=N failed"; return 1; }

  # 5. Wine's own fonts (Tahoma, MS Sans Serif) instead of DejaVu fallbacks.
  local fonts=$WINEPREFIX/drive_c/windows/Fonts f
  mkdir -p "$fonts"
  for f in /usr/share/wine/fonts/*.ttf /usr/share/wine/fonts/*.fon; do
    [ -e "$f" ] && cp "$f" "$fonts/"
  done

  _ci_log "up in $((SECONDS - t0))s: DISPLAY=$DISPLAY WINEPREFIX=$WINEPREFIX"
  return 0
}

# ci_down: tear down what ci_up made. Idempotent and always returns 0, so it is
# safe under `set -e`, called directly or as an EXIT trap (bash keeps the
# script's exit status across an EXIT trap).
ci_down() {
  local root=${WINE_CI_ROOT:-} pid=${WINE_CI_XVFB_PID:-}
  if [ -n "$root" ] && [ -d "$root/prefix" ]; then
    # Same WINEPREFIX and TMPDIR as at start-up, whatever the caller changed.
    WINEPREFIX=$root/prefix TMPDIR=$root/tmp timeout 60 "$WINE_CI_WINESERVER" -k </dev/null >/dev/null 2>&1 || true
    WINEPREFIX=$root/prefix TMPDIR=$root/tmp timeout 60 "$WINE_CI_WINESERVER" -w </dev/null >/dev/null 2>&1 || true
  fi
  if [ -n "$pid" ]; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  # Delete only a folder that ci_up made.
  case $root in
    */wineci.??????) rm -rf -- "$root" 2>/dev/null || true ;;
  esac
  unset WINE_CI_ROOT WINE_CI_XVFB_PID
  _ci_restore_env
  return 0
}
