#!/usr/bin/env bash
# Runs the Windows build's tests under Wine in a fresh prefix, then holds the Windows programs
# against the Linux build: pdxtool.exe reads every sample table as the Linux pdxtool does, and
# the tables make-legacy-tables.exe creates and pdxtool.exe appends to pass the Linux checker.
# Then the jobs run end to end under Wine, through the Firebird client bridge, against the server
# on 127.0.0.1, and write the Linux build's tables (scripts/test-windows-jobs.sh).
# Runs on an X server of its own (Xvfb, on a display number it picks free): the window's tests
# show it, and keep a screenshot of it in WINDOWS_BUILD/win32-window.png (and of a job's full
# gauge in WINDOWS_BUILD/win32-window-job.png).
#   scripts/test-windows.sh [WINDOWS_BUILD [LINUX_BUILD]]
set -euo pipefail
cd "$(dirname "$0")/.."

win="${1:-build-windows}"
linux="${2:-build}"
jobs="${MIGRACAO_JOBS:-$(nproc)}"

prefix=$(mktemp -d -t migracao-wine.XXXXXX)
scratch=$(mktemp -d -t migracao-wincheck.XXXXXX)
xvfb=""
cleanup() {
  WINEPREFIX="$prefix" wineserver -k >/dev/null 2>&1 || true
  if [ -n "$xvfb" ]; then
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
  fi
  rm -rf "$prefix" "$scratch"
}
trap cleanup EXIT

# The X server is chosen by Xvfb itself (-displayfd): it takes the first display number whose
# socket it can bind, so a run beside another one (another Xvfb, xvfb-run, another checkout's
# tests) never lands on a display that is in use, as picking a number by its lock file could.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$scratch/display" 2>"$scratch/xvfb.log" &
xvfb=$!
for _ in $(seq 200); do
  [ -s "$scratch/display" ] && break
  kill -0 "$xvfb" 2>/dev/null || break
  sleep 0.05
done
if ! [ -s "$scratch/display" ]; then
  echo "test-windows: Xvfb did not start:" >&2
  cat "$scratch/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$(head -n1 "$scratch/display")"

export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset WAYLAND_DISPLAY
wineboot -i >/dev/null 2>&1
wineserver -w
# One server for the whole run: otherwise each program's start brings up the prefix's services
# anew.
wineserver -p

shot="$(cd "$win" && pwd)/win32-window.bmp"
rm -f "$shot" "${shot%.bmp}.png"
# The tests show what the programs do where no client library is installed: no bridge.
MIGRACAO_WINE_BRIDGE=none MIGRACAO_SCREENSHOT="$shot" ctest --test-dir "$win" --output-on-failure --timeout 1200 -j"$jobs"
if [ -f "$shot" ] && command -v convert >/dev/null 2>&1; then
  convert "$shot" "${shot%.bmp}.png" && rm -f "$shot"
fi

# The same table through both builds.
run() { scripts/wine-run.sh "$@"; }
linux_pdxtool="$linux/tools/pdxtool/pdxtool"
samples="${MIGRACAO_SHARED_DIR:-$PWD/../shared}/paradox-samples"
failed=0
if [ -x "$linux_pdxtool" ] && [ -d "$samples" ]; then
  while IFS= read -r db; do
    for command in info dump; do
      "$linux_pdxtool" "$command" "$db" >"$scratch/linux.txt" 2>&1 || true
      run "$win/tools/pdxtool/pdxtool.exe" "$command" "$db" >"$scratch/windows.txt" 2>&1 || true
      if [ "$command" = info ]; then  # paths in its notes are joined with a backslash there
        sed -i 's|\\|/|g' "$scratch/windows.txt"
      fi
      if ! cmp -s "$scratch/linux.txt" "$scratch/windows.txt"; then
        echo "pdxtool.exe $command $(basename "$db") differs from the Linux build:" >&2
        diff "$scratch/linux.txt" "$scratch/windows.txt" | head -20 >&2
        failed=1
      fi
    done
  done < <(find "$samples" -type f -iname '*.db' | sort)
  run "$win/tools/make-legacy-tables/make-legacy-tables.exe" "$scratch/legado" >/dev/null
  printf 'CODIGO,DESCRICAO\n000001,A\xc3\xa7\xc3\xbacar\n000002,Caf\xc3\xa9\n' >"$scratch/grupos.csv"
  run "$win/tools/pdxtool/pdxtool.exe" append "$scratch/legado/Acadgprd.DB" "$scratch/grupos.csv" >/dev/null
  for db in "$scratch"/legado/*.DB; do
    if ! "$linux_pdxtool" check "$db" >"$scratch/check.txt" 2>&1; then
      echo "a table made by the Windows build fails the Linux checker: $(basename "$db")" >&2
      cat "$scratch/check.txt" >&2
      failed=1
    fi
  done
  # pxlib reads the tables the Windows build made and appended to as it reads the same tables
  # made by the Linux build.
  pxlib_read="$linux/tests/pxlib-read"
  if [ -x "$pxlib_read" ]; then
    "$linux/tools/make-legacy-tables/make-legacy-tables" "$scratch/legado-linux" >/dev/null
    "$linux_pdxtool" append "$scratch/legado-linux/Acadgprd.DB" "$scratch/grupos.csv" >/dev/null
    for db in "$scratch"/legado/*.DB; do
      name=$(basename "$db")
      if ! "$pxlib_read" "$db" >"$scratch/pxlib-windows.txt" 2>&1 ||
        ! "$pxlib_read" "$scratch/legado-linux/$name" >"$scratch/pxlib-linux.txt" 2>&1 ||
        ! cmp -s "$scratch/pxlib-windows.txt" "$scratch/pxlib-linux.txt"; then
        echo "pxlib reads $name made by the Windows build otherwise than the Linux build's:" >&2
        diff "$scratch/pxlib-linux.txt" "$scratch/pxlib-windows.txt" | head -20 >&2
        failed=1
      fi
    done
  else
    echo "test-windows: no $pxlib_read (pxlib): the tables are not read with pxlib" >&2
    failed=1
  fi
  "$linux_pdxtool" dump "$scratch/legado/Acadgprd.DB" >"$scratch/dump.txt"
  if ! grep -q 'Café' "$scratch/dump.txt"; then
    echo "the rows pdxtool.exe appended do not read back on Linux" >&2
    failed=1
  fi
else
  echo "test-windows: no Linux build at $linux or no sample tables: the cross-checks are skipped" >&2
  cross_checked=0
fi
if [ "$failed" = 0 ] && [ "${cross_checked:-1}" = 1 ]; then
  echo "Windows build: the samples read alike on both builds; its tables pass the Linux checker and read in pxlib as the Linux build's"
fi

scripts/test-windows-jobs.sh "$win" "$linux" || failed=1
exit "$failed"
