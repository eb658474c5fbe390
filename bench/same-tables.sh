#!/usr/bin/env bash
# Runs every job on one source database twice, with [Performance] ReadAhead=0 and =1, each into
# fresh legacy tables, and compares the files they leave byte for byte (the creation stamp at
# 0x60 of each .DB header aside, which says when the empty tables were made):
#   bash bench/same-tables.sh DATABASE [BUILD]       (BUILD: default build-bench)
# With OTHER (a second build folder, or a folder holding cli/migracao-cli), the second run is
# OTHER's migracao-cli, both reading ahead: a change to the engine must leave the same bytes.
#   bash bench/same-tables.sh DATABASE BUILD OTHER
# Exit status 0 when every file is the same.
set -euo pipefail
cd "$(dirname "$0")/.."
db=$1
build=${2:-build-bench}
second=${3:-}
clis=("$build/cli/migracao-cli" "${second:-$build}/cli/migracao-cli")
ahead=(0 1)
[ -n "$second" ] && ahead=(1 1)
mlt=$build/tools/make-legacy-tables/make-legacy-tables
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export ISC_USER=SYSDBA

for run in 0 1; do
  ra=${ahead[$run]}
  cli=${clis[$run]}
  folder=$work/legacy-$run
  "$mlt" "$folder" --block-size 32 >/dev/null
  # Generated clients may have two address rows: the clients table is unkeyed, as in bench/run.sh.
  "$mlt" "$work/unkeyed" --block-size 32 --unkeyed >/dev/null
  rm -f "$folder"/Acadclie.*
  cp "$work/unkeyed"/Acadclie.* "$folder"/
  rm -rf "$work/unkeyed"
  cat >"$work/migracao-$run.ini" <<INI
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
  chmod 600 "$work/migracao-$run.ini"
  "$cli" --config "$work/migracao-$run.ini" all | awk -v p="$cli, ReadAhead=$ra: " '{ print p $0 }'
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
if [ "$status" = 0 ]; then
  if [ -n "$second" ]; then
    echo "the same: every file of the $(ls "$work/legacy-0" | wc -l) written by both builds"
  else
    echo "the same: every file of the $(ls "$work/legacy-0" | wc -l) written with and without the read-ahead"
  fi
fi
exit "$status"
