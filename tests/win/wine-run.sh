#!/bin/sh
# Runs a Windows program under wine in the build tree's own prefix, which is
# made on first use (the first start of a fresh prefix takes seconds and must
# not count against a test).  Usage: wine-run.sh PREFIX PROGRAM [ARGS...]
prefix="$1"
shift
export WINEPREFIX="$prefix"
export WINEDEBUG="${WINEDEBUG:--all}"
if [ ! -f "$prefix/.glint-ready" ] && [ ! -f "$prefix/system.reg" ]; then
  mkdir -p "$prefix"
  (
    flock 9
    if [ ! -f "$prefix/.glint-ready" ] && [ ! -f "$prefix/system.reg" ]; then
      wineboot -i >/dev/null 2>&1
      wineserver -w
      touch "$prefix/.glint-ready"
    fi
  ) 9>"$prefix.lock"
fi
exec wine "$@"
