#!/usr/bin/env bash
# The Windows build's jobs end to end under Wine. migracao-cli.exe and migracao.exe run the jobs
# over a generated source database on the Firebird server on 127.0.0.1 (scripts/firebird-server.sh)
# through the client bridge of tests/wine, and what they write must equal, field by field, what
# the Linux build writes from the same source; the Linux checker and pxlib read every table.
# The programs, their migracao.ini and the legacy tables are in C:\Loja São João\.
#   - all seven jobs with the Windows user's formats of Portuguese (Brazil), and again with those
#     of English (United States), which the Linux build is given in [Regional]: the Windows
#     formats reach the date texts;
#   - a key violation names its row; --check reports the same rows, changes no byte of the legacy
#     folder and leaves no copy in the Windows temporary folder; pdxtool.exe restore gives back
#     the tables of the first run's backup byte for byte; --keep-going skips the same rows;
#   - the window: a click on CLIENTES, its gauge full on the screen (kept in
#     WINDOWS_BUILD/win32-window-job.png), the table as the Linux build's, and the box of the next
#     press with its key violation.
#   scripts/test-windows-jobs.sh WINDOWS_BUILD LINUX_BUILD
# Runs in the Wine prefix and on the X server of scripts/test-windows.sh (WINEPREFIX, DISPLAY).
# FB_PORT and FB_SYSDBA_PASSWORD as for scripts/firebird-server.sh; MIGRACAO_NO_SERVER=1 skips
# the whole when no server answers.
set -euo pipefail
cd "$(dirname "$0")/.."

win=$(cd "${1:?usage: $0 WINDOWS_BUILD LINUX_BUILD}" && pwd)
linux=$(cd "${2:?usage: $0 WINDOWS_BUILD LINUX_BUILD}" && pwd)
: "${WINEPREFIX:?run it from scripts/test-windows.sh, which makes the prefix}"
port="${FB_PORT:-3050}"
export ISC_PASSWORD="${FB_SYSDBA_PASSWORD:-masterkey}"
rows=300

if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
  if [ "${MIGRACAO_NO_SERVER:-0}" = 1 ]; then
    echo "test-windows-jobs: no Firebird server on 127.0.0.1:$port: skipped (MIGRACAO_NO_SERVER=1)"
    exit 0
  fi
  echo "test-windows-jobs: no Firebird server on 127.0.0.1:$port (scripts/firebird-server.sh start)" >&2
  exit 1
fi
for file in "$win/tests/wine/fbclient.dll.so" "$win/tests/wine/window-driver.exe" \
  "$win/cli/migracao-cli.exe" "$win/app/migracao.exe" "$win/tools/pdxtool/pdxtool.exe" \
  "$win/tools/make-legacy-tables/make-legacy-tables.exe" "$linux/cli/migracao-cli" \
  "$linux/tools/pdxtool/pdxtool" "$linux/tools/make-legacy-tables/make-legacy-tables" \
  "$linux/tests/pxlib-read"; do
  if [ ! -f "$file" ]; then
    echo "test-windows-jobs: $file is missing (scripts/build-windows.sh, and the Linux build)" >&2
    exit 1
  fi
done

# The server's user must reach the source: a folder of our own under /tmp (TMPDIR may lie in a
# folder only we can enter).
dbdir=$(mktemp -d /tmp/migracao-winjobs-db.XXXXXX)
work=$(mktemp -d -t migracao-winjobs.XXXXXX)
shop="$WINEPREFIX/drive_c/Loja São João"
wshop='C:\Loja São João'
window_pid=
cleanup() {
  [ -n "$window_pid" ] && kill "$window_pid" 2>/dev/null
  rm -rf "$dbdir" "$work" "$shop"
}
trap cleanup EXIT

failed=0
problem() {
  echo "test-windows-jobs: $*" >&2
  failed=1
}

pdxtool="$linux/tools/pdxtool/pdxtool"
# Made through the embedded engine, then copied: the server opens a file of its own, which no
# lock the embedded engine left in the shared lock folder refers to.
# Its path has accents too: the Windows client takes a database name in the program's code page
# unless told it is UTF-8, and so does the bridge. The Linux programs reach the same file through
# a second name without accents: their client converts the name to the process's locale, which
# is C (ASCII).
source="$dbdir/Dados São João/source.fdb"
mkdir "$(dirname "$source")"
scripts/make-source-db.sh "$dbdir/made.fdb" "$rows" >/dev/null
cp "$dbdir/made.fdb" "$source"
rm -f "$dbdir/made.fdb"
ln "$source" "$dbdir/source.fdb"
if [ "$(id -u)" = 0 ] && id firebird >/dev/null 2>&1; then
  chown -R firebird:firebird "$dbdir"
else
  chmod 0777 "$dbdir" "$(dirname "$source")"
  chmod 0666 "$source"
fi
database="127.0.0.1/$port:$source"
linux_database="127.0.0.1/$port:$dbdir/source.fdb"

# The Linux build's runs, each in a folder of fresh tables. [Regional] there holds what the
# Windows user's formats of English (United States) give.
linux_ini() {  # NAME [REGIONAL]
  mkdir -p "$work/$1"
  "$linux/tools/make-legacy-tables/make-legacy-tables" "$work/$1" >/dev/null
  {
    printf '[SQLConnection1]\nDatabase=%s\nUser_Name=SYSDBA\nRoleName=RoleName\nServerCharSet=\nSQLDialect=3\n' "$linux_database"
    printf '[Aliases]\nAUTOMACAO=%s\nAUTOMAC=%s\n' "$work/$1" "$work/$1"
    if [ "${2:-}" = us ]; then
      printf '[Regional]\nShortDateFormat=M/d/yyyy\nDateSeparator=/\nLongTimeFormat=h:mm:ss tt\nDecimalSeparator="."\n'
    fi
  } >"$work/$1.ini"
}
# Runs migracao-cli of the Linux build: NAME OUT ARGS...; the standard error in OUT.err, the
# exit status in OUT.status.
linux_cli() {
  local name=$1 out=$2 status=0
  shift 2
  # Brazilian formats, English messages (as the Windows side's migracao.ini pins them).
  env -u LC_ALL LC_TIME=pt_BR.UTF-8 LC_NUMERIC=pt_BR.UTF-8 LC_MESSAGES=C LANG=pt_BR.UTF-8 \
    "$linux/cli/migracao-cli" --config "$work/$name.ini" "$@" >"$out" 2>"$out.err" || status=$?
  echo "$status" >"$out.status"
}
# Runs a program in C:\Loja São João\ under Wine with the Windows user's formats of a locale:
# LOCALE PROGRAM ARGS...
wine_in() {
  local locale=$1 program=$2
  shift 2
  LC_ALL="$locale" MIGRACAO_WINE_BRIDGE="$win/tests/wine" scripts/wine-run.sh "$wshop\\$program" "$@"
}
windows_cli() {  # LOCALE OUT ARGS...
  local locale=$1 out=$2 status=0
  shift 2
  wine_in "$locale" migracao-cli.exe "$@" >"$out" 2>"$out.err" || status=$?
  echo "$status" >"$out.status"
}
# A run's output with the parts that differ by nature taken out: seconds, line ends, the folders.
normalized() {
  sed -E -e 's/\r$//' -e 's/, [0-9]+\.[0-9]+ s$//' -e "s|$work/[a-z-]+|LEGACY|g" \
    -e 's|C:\\Loja São João\\AUTOMACAO|LEGACY|g' "$1"
}
# WHAT LINUX_OUT WINDOWS_OUT EXPECTED_STATUS: both runs ended alike and said the same on each
# stream.
same_runs() {
  local what=$1 l=$2 w=$3 expected=$4 stream
  if [ "$(cat "$l.status")" != "$expected" ] || [ "$(cat "$w.status")" != "$expected" ]; then
    problem "$what: exit status $(cat "$w.status") under Wine, $(cat "$l.status") on Linux, $expected expected"
    cat "$w" "$w.err" | sed 's/^/  windows: /' | head -20 >&2
    cat "$l" "$l.err" | sed 's/^/  linux:   /' | head -20 >&2
    return
  fi
  for stream in "" .err; do
    if ! cmp -s <(normalized "$l$stream") <(normalized "$w$stream"); then
      problem "$what: migracao-cli.exe says otherwise than the Linux build's:"
      diff <(normalized "$l$stream") <(normalized "$w$stream") | head -20 >&2 || true
    fi
  done
}
# WHAT WINDOWS_FOLDER LINUX_FOLDER: every table of the Linux run read alike in both folders, field
# by field and through pxlib, and whole for the Linux checker.
same_tables() {
  local what=$1 w=$2 l=$3 db name
  for db in "$l"/*.DB; do
    name=$(basename "$db")
    if [ ! -f "$w/$name" ]; then
      problem "$what: no $name under Wine"
      continue
    fi
    "$pdxtool" dump "$l/$name" >"$work/linux.csv" 2>&1 || true
    "$pdxtool" dump "$w/$name" >"$work/windows.csv" 2>&1 || true
    if ! cmp -s "$work/linux.csv" "$work/windows.csv"; then
      problem "$what: $name differs from the Linux build's:"
      diff "$work/linux.csv" "$work/windows.csv" | head -10 >&2 || true
    fi
    if ! "$pdxtool" check "$w/$name" >"$work/check.txt" 2>&1; then
      problem "$what: $name fails the Linux checker:"
      head -10 "$work/check.txt" >&2
    fi
    if ! "$linux/tests/pxlib-read" "$w/$name" >"$work/pxlib-windows.txt" 2>&1 ||
      ! "$linux/tests/pxlib-read" "$l/$name" >"$work/pxlib-linux.txt" 2>&1 ||
      ! cmp -s "$work/pxlib-windows.txt" "$work/pxlib-linux.txt"; then
      problem "$what: pxlib reads $name otherwise than the Linux build's:"
      diff "$work/pxlib-linux.txt" "$work/pxlib-windows.txt" | head -10 >&2 || true
    fi
  done
}
fresh_legacy() {
  rm -rf "$shop/AUTOMACAO"
  wine_in pt_BR.UTF-8 make-legacy-tables.exe "$wshop\\AUTOMACAO" >/dev/null
}
snapshot() {  # every file under a folder with its checksum
  (cd "$1" && find . -type f -exec sha1sum {} + | sort)
}

mkdir -p "$shop"
cp "$win/cli/migracao-cli.exe" "$win/app/migracao.exe" "$win/tools/pdxtool/pdxtool.exe" \
  "$win/tools/make-legacy-tables/make-legacy-tables.exe" "$win/tests/wine/window-driver.exe" \
  "$shop/"
# Found beside the programs; the password comes from ISC_PASSWORD. The messages are pinned to
# English, which the checks below read, whatever language Wine gives the user.
printf '[SQLConnection1]\r\nDatabase=%s\r\nUser_Name=SYSDBA\r\nRoleName=RoleName\r\nServerCharSet=\r\nSQLDialect=3\r\nVendorLib=fbclient.dll\r\n[Aliases]\r\nAUTOMACAO=%s\r\nAUTOMAC=%s\r\n[Regional]\r\nLanguage=en\r\n' \
  "$database" "$wshop\\AUTOMACAO" "$wshop\\AUTOMACAO" >"$shop/migracao.ini"

# All jobs, Portuguese (Brazil): dd/MM/yyyy, decimal comma.
fresh_legacy
cp -a "$shop/AUTOMACAO" "$work/pristine"
linux_ini linux-pt
linux_cli linux-pt "$work/all-pt.linux" all
windows_cli pt_BR.UTF-8 "$work/all-pt.windows" all
same_runs "all jobs, pt-BR" "$work/all-pt.linux" "$work/all-pt.windows" 0
same_tables "all jobs, pt-BR" "$shop/AUTOMACAO" "$work/linux-pt"
mapfile -t backups < <(find "$shop/AUTOMACAO" -maxdepth 1 -type d -name 'migracao-backup-*')
[ "${#backups[@]}" = 1 ] || problem "the first run made ${#backups[@]} backup folders, not 1"

# A key violation names its row, and changes nothing.
before=$(snapshot "$shop/AUTOMACAO")
linux_cli linux-pt "$work/again.linux" clientes
windows_cli pt_BR.UTF-8 "$work/again.windows" clientes
same_runs "clientes again" "$work/again.linux" "$work/again.windows" 1
grep -q 'Key violation in Acadclie: CODIGO 000001 is already there (source row 1, client 1)' \
  "$work/again.windows.err" ||
  problem "the key violation does not name its row: $(head -3 "$work/again.windows.err")"
same_tables "clientes again" "$shop/AUTOMACAO" "$work/linux-pt"

# --check: every row that would fail, not a byte changed, no copy left in the temporary folder.
before=$(snapshot "$shop/AUTOMACAO")
temp=$(MIGRACAO_WINE_BRIDGE=none scripts/wine-run.sh cmd.exe /c 'echo %TEMP%' | tr -d '\r')
temp=$(winepath -u "$temp" 2>/dev/null || true)
[ -d "$temp" ] || problem "no Windows temporary folder in the prefix ($temp)"
temp_before=$(ls -A "$temp" 2>/dev/null || true)
linux_cli linux-pt "$work/check.linux" --check --report "$work/report-linux.csv" grupos clientes
windows_cli pt_BR.UTF-8 "$work/check.windows" --check --report "$wshop\\report.csv" grupos clientes
same_runs "--check" "$work/check.linux" "$work/check.windows" 1
if ! cmp -s <(sed 's/\r$//' "$work/report-linux.csv") <(sed 's/\r$//' "$shop/report.csv"); then
  problem "--check: the report differs from the Linux build's:"
  diff "$work/report-linux.csv" "$shop/report.csv" | head -10 >&2 || true
fi
[ "$(grep -c ',key_violation,' "$shop/report.csv")" = $((2 * rows)) ] ||
  problem "--check: $(grep -c ',key_violation,' "$shop/report.csv") key violations reported, $((2 * rows)) expected"
[ "$(snapshot "$shop/AUTOMACAO")" = "$before" ] || problem "--check changed the legacy folder"
[ "$(ls -A "$temp" 2>/dev/null || true)" = "$temp_before" ] ||
  problem "--check left files in the Windows temporary folder: $(ls -A "$temp")"

# The first run's backup put back: the tables as they were before it, byte for byte.
if [ "${#backups[@]}" -ge 1 ]; then
  wine_in pt_BR.UTF-8 pdxtool.exe restore "$wshop\\AUTOMACAO\\$(basename "${backups[0]}")" \
    >"$work/restore.out" 2>&1 || problem "pdxtool.exe restore failed: $(cat "$work/restore.out")"
  for file in "$work/pristine"/*; do
    cmp -s "$file" "$shop/AUTOMACAO/$(basename "$file")" ||
      problem "restore: $(basename "$file") is not as before the first run"
  done
fi

# --keep-going over two clients already there (appended by pdxtool.exe under Wine).
printf 'CODIGO,NOME\n000007,Cliente já cadastrado\n000150,Outro cliente\n' >"$shop/existing.csv"
wine_in pt_BR.UTF-8 pdxtool.exe append "$wshop\\AUTOMACAO\\Acadclie.DB" "$wshop\\existing.csv" \
  >/dev/null || problem "pdxtool.exe append failed"
linux_ini linux-kg
"$pdxtool" append "$work/linux-kg/Acadclie.DB" "$shop/existing.csv" >/dev/null
linux_cli linux-kg "$work/kg.linux" --keep-going clientes
windows_cli pt_BR.UTF-8 "$work/kg.windows" --keep-going clientes
same_runs "--keep-going" "$work/kg.linux" "$work/kg.windows" 3
same_tables "--keep-going" "$shop/AUTOMACAO" "$work/linux-kg"

# All jobs, English (United States): M/d/yyyy, decimal point.
fresh_legacy
linux_ini linux-us us
linux_cli linux-us "$work/all-us.linux" all
windows_cli en_US.UTF-8 "$work/all-us.windows" all
same_runs "all jobs, en-US" "$work/all-us.linux" "$work/all-us.windows" 0
same_tables "all jobs, en-US" "$shop/AUTOMACAO" "$work/linux-us"
"$pdxtool" dump "$shop/AUTOMACAO/Acadclie.DB" >"$work/clients-us.csv"
"$pdxtool" dump "$work/linux-pt/Acadclie.DB" >"$work/clients-pt.csv"
if ! grep -q ',28/07/2020,' "$work/clients-pt.csv" || ! grep -q ',7/28/2020,' "$work/clients-us.csv"; then
  problem "the Windows regional formats did not reach the date texts (28/07/2020 and 7/28/2020 expected)"
fi

# The window: a click on CLIENTES, the gauge full, the table; the next press's key violation.
fresh_legacy
driver() { LC_ALL=pt_BR.UTF-8 MIGRACAO_WINE_BRIDGE=none scripts/wine-run.sh "$wshop\\window-driver.exe" "$@"; }
LC_ALL=pt_BR.UTF-8 MIGRACAO_WINE_BRIDGE="$win/tests/wine" \
  scripts/wine-run.sh "$wshop\\migracao.exe" >"$work/window.out" 2>&1 &
window_pid=$!
if driver press CLIENTES && driver wait-gauge 3 120 >/dev/null; then
  driver shot "$wshop\\window.bmp" || problem "no screenshot of the window"
  if [ -f "$shop/window.bmp" ] && command -v convert >/dev/null 2>&1; then
    convert "$shop/window.bmp" "$win/win32-window-job.png"
  fi
  "$pdxtool" dump "$shop/AUTOMACAO/Acadclie.DB" >"$work/window.csv" 2>&1 || true
  cmp -s "$work/window.csv" "$work/clients-pt.csv" ||
    problem "the window's CLIENTES table differs from the Linux build's: $(diff "$work/clients-pt.csv" "$work/window.csv" | head -5)"
  "$pdxtool" check "$shop/AUTOMACAO/Acadclie.DB" >/dev/null || problem "the window's CLIENTES table fails the checker"
  if driver press CLIENTES && driver box 60 >"$work/box.txt"; then
    grep -q 'Key violation in Acadclie: CODIGO 000001 is already there (source row 1, client 1)' \
      "$work/box.txt" || problem "the window's error box says: $(cat "$work/box.txt")"
  else
    problem "the window showed no error box for the second CLIENTES"
  fi
else
  problem "the window did not run CLIENTES to a full gauge"
fi
driver close 30 || problem "the window did not close"
for _ in $(seq 1 100); do
  kill -0 "$window_pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$window_pid" 2>/dev/null; then
  problem "migracao.exe did not end after its window closed"
else
  wait "$window_pid" || problem "migracao.exe ended with status $?: $(cat "$work/window.out")"
  window_pid=
fi

if [ "$failed" = 0 ]; then
  echo "Windows jobs under Wine: migracao-cli.exe (pt-BR and en-US formats, a key violation, --check, a backup restored, --keep-going) and migracao.exe (CLIENTES) write the Linux build's tables"
fi
exit "$failed"
