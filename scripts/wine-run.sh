#!/usr/bin/env bash
# Runs a Windows program of the cross build under Wine, quietly and without dialogs: no debug
# output, no Mono or Gecko installer, no menu entries. The caller chooses the prefix
# (WINEPREFIX); scripts/test-windows.sh makes a fresh one for each run.
#
# The program's output goes through files: Wine's own services (started by the first program
# that needs them, and kept by a persistent server) inherit the program's standard streams, and
# a pipe they hold open would keep a reader such as ctest waiting for its end.
set -uo pipefail
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=;winemenubuilder.exe=d}"
scratch=$(mktemp -d -t migracao-wine-run.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
wine "$@" </dev/null >"$scratch/out" 2>"$scratch/err"
status=$?
cat "$scratch/out"
cat "$scratch/err" >&2
exit "$status"
