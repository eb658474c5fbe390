#!/usr/bin/env bash
# Builds a source database with isql-fb through the embedded engine (no server needed):
#   make-source-db.sh DBFILE        schema + the fixed test rows (tests/fixtures/rows.sql)
#   make-source-db.sh DBFILE N      schema + N generated rows per table (the same rows each time)
# An existing DBFILE is replaced. Options (environment): SQL_DIALECT=1 makes a dialect-1 database.
set -euo pipefail

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: $0 DBFILE [ROWS]" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")/.." && pwd)
fixtures="$here/tests/fixtures"
db=$1
rows=${2:-}
if [ -n "$rows" ] && ! [[ "$rows" =~ ^[0-9]+$ ]]; then
  echo "$0: ROWS must be a whole number, not '$rows'" >&2
  exit 2
fi
isql=$(command -v isql-fb || true)
if [ -z "$isql" ]; then
  echo "$0: isql-fb not found (Debian package firebird3.0-utils; see scripts/install-deps.sh)" >&2
  exit 1
fi

dir=$(cd "$(dirname "$db")" && pwd)
db="$dir/$(basename "$db")"
case "$db" in *"'"*) echo "$0: the path must not contain a quote" >&2; exit 2 ;; esac
rm -f "$db"

export ISC_USER=SYSDBA
script=$(mktemp)
trap 'rm -f "$script"' EXIT
echo "SET SQL DIALECT ${SQL_DIALECT:-3};
CREATE DATABASE '$db' USER 'SYSDBA' PAGE_SIZE 8192 DEFAULT CHARACTER SET NONE;" >"$script"
"$isql" -q -bail -i "$script"
# Test and demo data need no forced writes; without them the rows go in several times faster.
gfix=$(command -v gfix || true)
[ -n "$gfix" ] && "$gfix" -write async "$db"

{
  echo "SET SQL DIALECT ${SQL_DIALECT:-3};"
  echo "CONNECT '$db';"
  echo "INPUT '$fixtures/schema.sql';"
  if [ -n "$rows" ]; then
    sed "s/@ROWS@/$rows/g" "$fixtures/generate.sql"
  else
    echo "INPUT '$fixtures/rows.sql';"
  fi
} >"$script"

"$isql" -q -bail -i "$script"
