#!/usr/bin/env bash
# Makes dist/migracao-windows-x64.zip from the Windows build (scripts/build-windows.sh): the four
# programs, a sample migracao.ini with Windows paths and the operator's guide (Portuguese).
#   scripts/package-windows.sh [WINDOWS_BUILD]
set -euo pipefail
cd "$(dirname "$0")/.."

build="${1:-build-windows}"
[ -f "$build/cli/migracao-cli.exe" ] || scripts/build-windows.sh "$build"

stage=$(mktemp -d -t migracao-package.XXXXXX)
trap 'rm -rf "$stage"' EXIT
dir="$stage/migracao"
mkdir -p "$dir" dist
for exe in app/migracao.exe cli/migracao-cli.exe tools/pdxtool/pdxtool.exe \
  tools/make-legacy-tables/make-legacy-tables.exe; do
  if [ ! -f "$build/$exe" ]; then
    echo "package-windows: $build/$exe is missing" >&2
    exit 1
  fi
  x86_64-w64-mingw32-strip -o "$dir/$(basename "$exe")" "$build/$exe"
done
# Windows line ends for Notepad.
for text in migracao.ini LEIA-ME.txt; do
  sed 's/$/\r/' "packaging/windows/$text" >"$dir/$text"
done
rm -f dist/migracao-windows-x64.zip
(cd "$stage" && zip -q -r -X "$OLDPWD/dist/migracao-windows-x64.zip" migracao)
echo "dist/migracao-windows-x64.zip"
