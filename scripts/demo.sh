#!/usr/bin/env bash
# Builds the program and runs it on embedded demo data: a Firebird source database with a few
# hundred generated rows per table, empty legacy tables for every layout, and a migracao.ini
# that names them. Starts the window; with no display it runs every job with migracao-cli.
#   DEMO_ROWS=N to change the number of generated rows; DEMO_DIR to put the demo elsewhere.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
demo=${DEMO_DIR:-$root/demo}
rows=${DEMO_ROWS:-300}

generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
cmake -S . -B build "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo
targets=(migracao-cli make-legacy-tables pdxtool)
grep -q '^MIGRACAO_BUILD_APP:BOOL=ON' build/CMakeCache.txt && [ -d build/app ] && targets+=(migracao)
cmake --build build -j"$(nproc)" --target "${targets[@]}"

mkdir -p "$demo/legacy"
rm -f "$demo/source.fdb"
scripts/make-source-db.sh "$demo/source.fdb" "$rows"
build/tools/make-legacy-tables/make-legacy-tables "$demo/legacy" --replace

cat >"$demo/migracao.ini" <<INI
; Demo settings written by scripts/demo.sh
[SQLConnection1]
Database=$demo/source.fdb
User_Name=SYSDBA
RoleName=RoleName
ServerCharSet=
SQLDialect=3
VendorLib=libfbclient.so.2

[Aliases]
AUTOMACAO=$demo/legacy
AUTOMAC=$demo/legacy
INI
chmod 600 "$demo/migracao.ini"
export MIGRACAO_INI="$demo/migracao.ini"

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -x build/app/migracao ]; then
  echo "Starting the window; the demo legacy tables are in $demo/legacy"
  exec build/app/migracao
fi
echo "No display: running every job with migracao-cli"
status=0
build/cli/migracao-cli all || status=$?
for table in "$demo"/legacy/*.DB; do
  if build/tools/pdxtool/pdxtool check "$table" >/dev/null; then
    echo "checked: $(basename "$table")"
  else
    echo "BROKEN: $(basename "$table")"
    status=1
  fi
done
exit "$status"
