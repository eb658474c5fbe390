#!/usr/bin/env bash
# Runs every job on one source database twice, with [Performance] ReadAhead=0 and =1, each into
# fresh legacy tables, and compares the files they leave byte for byte (the creation stamp at
# 0x60 of each .DB header aside, which says when the empty tables were made):
#   bash bench/same-tables.sh DATABASE [BUILD]       (BUILD: default build-bench)
# Exit status 0 when every file is the same.
set -euo pipefail
cd "$(dirname "$0")/.."
db=$1
build=${2:-build-bench}
cli=$build/cli/migracao-cli
mlt=$build/tools/make-legacy-tables/make-legacy-tables
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export ISC_USER=SYSDBA

for ra in 0 1; do
  folder=$work/legacy-$ra
  "$mlt" "$folder" --block-size 32 >/dev/null
  # Generated clients may have two address rows: the clients table is unkeyed, as in bench/run.sh.
  "$mlt" "$work/unkeyed" --block-size 32 --unkeyed >/dev/null
  rm -f "$folder"/Acadclie.*
  cp "$work/unkeyed"/Acadclie.* "$folder"/
  rm -rf "$work/unkeyed"
  cat >"$work/migracao-$ra.ini" <<INI
[SQLConnection1]
Database=$db
User_Name=SYSDBA
RoleName=RoleName
ServerCharSet=
SQLDialect=3

[Aliases]
AUTOMACAO=$folder
AUTOMAC=$folder

[Performance]
ReadAhead=$ra
INI
  chmod 600 "$work/migracao-$ra.ini"
  "$cli" --config "$work/migracao-$ra.ini" all | sed "s/^/ReadAhead=$ra: /"
done

status=0
for file in "$work"/legacy-0/*; do
  [ -f "$file" ] || continue
  name=$(basename "$file")
  other=$work/legacy-1/$name
  # cmp -l numbers bytes from 1: the stamp is bytes 97 to 100.
  if ! diff=$({ cmp -l "$file" "$other" 2>&1 || true; } | awk -v db="${name##*.}" \
    'db == "DB" && $1 >= 97 && $1 <= 100 { next } { print; exit 1 }'); then
    echo "differs: $name: $diff" >&2
    status=1
  fi
done
[ "$(ls "$work/legacy-0" | wc -l)" = "$(ls "$work/legacy-1" | wc -l)" ] || { echo "the files differ in number" >&2; status=1; }
[ "$status" = 0 ] && echo "the same: every file of the $(ls "$work/legacy-0" | wc -l) written with and without the read-ahead"
exit "$status"
