#!/usr/bin/env bash
# Runs a Windows program of the cross build under Wine, quietly and without dialogs: no debug
# output, no Mono or Gecko installer, no menu entries. The caller chooses the prefix
# (WINEPREFIX); scripts/test-windows.sh makes a fresh one for each run.
#
# The Firebird client bridge of the build (tests/wine, fbclient.dll for Wine over the Linux
# client library) is put in place, so that a program reaches a Firebird server as it would on
# Windows, e.g. with Database=127.0.0.1:/path/source.fdb in its migracao.ini:
#   scripts/wine-run.sh build-windows/cli/migracao-cli.exe --config m.ini all
# The bridge is the one of the build the program belongs to, or the folder in
# MIGRACAO_WINE_BRIDGE (MIGRACAO_WINE_BRIDGE=none: no bridge). The build's test programs run
# without it: they show what the programs do where no client library is installed.
#
# The program's output goes through files: Wine's own services (started by the first program
# that needs them, and kept by a persistent server) inherit the program's standard streams, and
# a pipe they hold open would keep a reader such as ctest waiting for its end.
set -uo pipefail
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=;winemenubuilder.exe=d}"

# The bridge of the build that holds the program (the folder with its CMakeCache.txt).
bridge_of() {
  local dir
  dir=$(cd "$(dirname "$1")" 2>/dev/null && pwd) || return 0
  while [ "$dir" != / ] && [ -n "$dir" ]; do
    if [ -f "$dir/CMakeCache.txt" ]; then
      case "$(cd "$(dirname "$1")" && pwd)/" in "$dir/tests/"*) return 0 ;; esac
      [ -f "$dir/tests/wine/fbclient.dll.so" ] && echo "$dir/tests/wine"
      return 0
    fi
    dir=$(dirname "$dir")
  done
}

bridge="${MIGRACAO_WINE_BRIDGE:-}"
[ -z "$bridge" ] && bridge=$(bridge_of "${1:-}")
if [ -n "$bridge" ] && [ "$bridge" != none ]; then
  if [ ! -f "$bridge/fbclient.dll.so" ] || [ ! -f "$bridge/system32/fbclient.dll" ]; then
    echo "wine-run: no client bridge in $bridge (scripts/build-windows.sh builds it)" >&2
    exit 1
  fi
  # Wine looks for a DLL it does not ship in WINEDLLPATH only when the prefix holds a
  # placeholder of it.
  system32="${WINEPREFIX:-$HOME/.wine}/drive_c/windows/system32"
  if [ ! -d "$system32" ]; then
    wineboot -i >/dev/null 2>&1
    wineserver -w
  fi
  cmp -s "$bridge/system32/fbclient.dll" "$system32/fbclient.dll" ||
    cp "$bridge/system32/fbclient.dll" "$system32/fbclient.dll"
  bridge=$(cd "$bridge" && pwd)
  export WINEDLLPATH="$bridge${WINEDLLPATH:+:$WINEDLLPATH}"
  export WINEDLLOVERRIDES="$WINEDLLOVERRIDES;fbclient=b"
fi

scratch=$(mktemp -d -t migracao-wine-run.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
wine "$@" </dev/null >"$scratch/out" 2>"$scratch/err"
status=$?
cat "$scratch/out"
cat "$scratch/err" >&2
exit "$status"
