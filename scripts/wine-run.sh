#!/usr/bin/env bash
# Runs a Windows program of the cross build under Wine, quietly and without dialogs: no debug
# output, no Mono or Gecko installer, no crash dialog. The caller chooses the prefix
# (WINEPREFIX); scripts/test-windows.sh makes a fresh one for each run.
set -euo pipefail
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=;winemenubuilder.exe=d}"
exec wine "$@"
