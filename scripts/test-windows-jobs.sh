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
# The operator's path in the operator's language: the package (scripts/package-windows.sh) is
# unpacked and its migracao.ini configured, with no Language= in it. Under the Windows user's
# language of Portuguese (Brazil) (LC_ALL=pt_BR.UTF-8) every step reads in Portuguese, accents
# and all: a settings error, the runs and their summaries, a key violation, a table another
# program holds, --report-excel, pdxtool.exe restore, the window's box, and the console's text;
# under English (LC_ALL=C.UTF-8: plain C gives Wine no way to pass "São João" in an argument)
# the same steps read in English. The Linux build runs beside it under LANG=pt_BR.UTF-8 and
# LANG=C.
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
  "$win/tools/make-legacy-tables/make-legacy-tables.exe" "$win/tests/wine/table-holder.exe" \
  "$linux/cli/migracao-cli" \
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
holder_pid=
cleanup() {
  [ -n "$window_pid" ] && kill "$window_pid" 2>/dev/null
  [ -n "$holder_pid" ] && kill "$holder_pid" 2>/dev/null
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
# exit status in OUT.status. Brazilian formats; the messages in the language of linux_lang.
linux_lang=pt_BR.UTF-8
linux_cli() {
  local name=$1 out=$2 status=0
  shift 2
  env -u LC_ALL -u LC_MESSAGES LC_TIME=pt_BR.UTF-8 LC_NUMERIC=pt_BR.UTF-8 LANG="$linux_lang" \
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
# WHAT FILE TEXT: FILE holds TEXT (a fixed string, in UTF-8).
says() {
  grep -qF -- "$3" "$2" || problem "$1: no '$3' in: $(head -5 "$2")"
}
# A settings error, in the language of LOCALE: LOCALE WHAT EXPECTED
settings_error() {
  windows_cli "$1" "$work/settings-$1" --config "$wshop\\quebrado.ini" grupos
  [ "$(cat "$work/settings-$1.status")" = 1 ] ||
    problem "$2: a broken migracao.ini ended with status $(cat "$work/settings-$1.status"), 1 expected"
  says "$2" "$work/settings-$1.err" "$3"
}

# The package as the operator unpacks it; the test tools beside its programs.
scripts/package-windows.sh "$win" >/dev/null
unzip -q dist/migracao-windows-x64.zip -d "$work/package"
mkdir -p "$shop"
cp "$work/package/migracao/"* "$win/tests/wine/window-driver.exe" \
  "$win/tests/wine/table-holder.exe" "$shop/"
says "LEIA-ME.txt" "$shop/LEIA-ME.txt" $'cópia de segurança'
grep -q $'\r$' "$shop/LEIA-ME.txt" || problem "LEIA-ME.txt has no Windows line ends"
# Its migracao.ini, configured as the operator would: the database and the legacy folder. The
# password comes from ISC_PASSWORD; no Language=: the Windows user's language.
while IFS= read -r line; do
  case "$line" in
    Database=*) line="Database=$database"$'\r' ;;
    AUTOMACAO=* | AUTOMAC=*) line="${line%%=*}=$wshop\\AUTOMACAO"$'\r' ;;
  esac
  printf '%s\n' "$line"
done <"$work/package/migracao/migracao.ini" >"$shop/migracao.ini"
if grep -q '^Language=' "$shop/migracao.ini"; then problem "the packaged migracao.ini names a language"; fi
# A settings error: a line that is neither Key=Value, a section nor a comment.
{ cat "$shop/migracao.ini"; printf 'isto não é uma configuração\r\n'; } >"$shop/quebrado.ini"
settings_error pt_BR.UTF-8 "settings error, Portuguese" 'a linha não é Chave=Valor, nem [Seção], nem comentário'
settings_error C.UTF-8 "settings error, English" 'not a Key=Value line, a [Section] or a comment'

# The console: a console program's text reaches a console (here a pseudo-terminal Wine makes
# into one) with its accents, as it reaches a file.
if command -v script >/dev/null 2>&1; then
  LC_ALL=pt_BR.UTF-8 MIGRACAO_WINE_BRIDGE=none timeout 120 \
    script -qec "wine '$wshop\\migracao-cli.exe' nada" /dev/null </dev/null >"$work/console.raw" 2>&1 || true
  # The console draws a blank as a cursor move: the words are read without their blanks.
  sed -e 's/\x1b\[[0-9;?]*[a-zA-Z]//g' "$work/console.raw" | tr -d '\r' >"$work/console.txt"
  says "the console" "$work/console.txt" 'cópias'
fi

# All jobs, Portuguese (Brazil): dd/MM/yyyy, decimal comma.
fresh_legacy
cp -a "$shop/AUTOMACAO" "$work/pristine"
# pdxtool's lines reach a console the same way (its table description, line by line).
if command -v script >/dev/null 2>&1; then
  LC_ALL=pt_BR.UTF-8 MIGRACAO_WINE_BRIDGE=none timeout 120 \
    script -qec "wine '$wshop\\pdxtool.exe' info '$wshop\\AUTOMACAO\\Acadclie.DB'" /dev/null \
    </dev/null >"$work/console-pdxtool.raw" 2>&1 || true
  sed -e 's/\x1b\[[0-9;?]*[a-zA-Z]//g' "$work/console-pdxtool.raw" | tr -d '\r' >"$work/console-pdxtool.txt"
  says "pdxtool on the console" "$work/console-pdxtool.txt" 'página'
  says "pdxtool on the console" "$work/console-pdxtool.txt" 'nível'
fi
linux_ini linux-pt
linux_cli linux-pt "$work/all-pt.linux" all
windows_cli pt_BR.UTF-8 "$work/all-pt.windows" all
same_runs "all jobs, pt-BR" "$work/all-pt.linux" "$work/all-pt.windows" 0
says "all jobs, pt-BR" "$work/all-pt.windows" 'clientes: 300 linhas lidas, 300 registros gravados, '
same_tables "all jobs, pt-BR" "$shop/AUTOMACAO" "$work/linux-pt"
mapfile -t backups < <(find "$shop/AUTOMACAO" -maxdepth 1 -type d -name 'migracao-backup-*')
[ "${#backups[@]}" = 1 ] || problem "the first run made ${#backups[@]} backup folders, not 1"

# A key violation names its row, and changes nothing.
before=$(snapshot "$shop/AUTOMACAO")
linux_cli linux-pt "$work/again.linux" clientes
windows_cli pt_BR.UTF-8 "$work/again.windows" clientes
same_runs "clientes again" "$work/again.linux" "$work/again.windows" 1
says "the key violation" "$work/again.windows.err" \
  'clientes: Chave duplicada em Acadclie: CODIGO 000001 já existe (linha 1 da origem, cliente 1)'
says "the key violation" "$work/again.windows" \
  'clientes: falhou na linha 1 da origem, cliente 1; 0 registros mantidos' 
same_tables "clientes again" "$shop/AUTOMACAO" "$work/linux-pt"

# --check: every row that would fail, not a byte changed, no copy left in the temporary folder.
before=$(snapshot "$shop/AUTOMACAO")
temp=$(MIGRACAO_WINE_BRIDGE=none scripts/wine-run.sh cmd.exe /c 'echo %TEMP%' | tr -d '\r')
temp=$(winepath -u "$temp" 2>/dev/null || true)
[ -d "$temp" ] || problem "no Windows temporary folder in the prefix ($temp)"
temp_before=$(ls -A "$temp" 2>/dev/null || true)
linux_cli linux-pt "$work/check.linux" --check --report "$work/report-linux.csv" grupos clientes
windows_cli pt_BR.UTF-8 "$work/check.windows" --check --report "$wshop\\report.csv" \
  --report-excel "$wshop\\relatório.csv" grupos clientes
same_runs "--check" "$work/check.linux" "$work/check.windows" 1
says "--check" "$work/check.windows" "Linhas que falhariam: $((2 * rows)) ($((2 * rows)) chaves duplicadas)"
# The report for Excel: a byte order mark, ';' between cells, the findings in Portuguese.
[ "$(head -c 3 "$shop/relatório.csv" | od -An -tx1 | tr -d ' ')" = efbbbf ] ||
  problem "--report-excel: no UTF-8 byte order mark"
says "--report-excel" "$shop/relatório.csv" $'\xef\xbb\xbfjob;source_row;source_key;table;field;kind;detail\r'
says "--report-excel" "$shop/relatório.csv" \
  'clientes;1;"=""1""";Acadclie;CODIGO;key_violation;Chave duplicada em Acadclie: CODIGO 000001 já existe' 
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
  says "pdxtool.exe restore" "$work/restore.out" "$wshop\\AUTOMACAO\\Acadclie.DB restaurado"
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
says "--keep-going" "$work/kg.windows" 'Linhas puladas: 2 (2 chaves duplicadas)' 
same_tables "--keep-going" "$shop/AUTOMACAO" "$work/linux-kg"

# A table another program holds open for writing: the run stops, naming it, in both languages.
rm -f "$shop/held"
wine_in pt_BR.UTF-8 table-holder.exe "$wshop\\AUTOMACAO\\Acadgprd.DB" "$wshop\\held" 600 \
  >"$work/holder.out" 2>&1 &
holder_pid=$!
while [ ! -e "$shop/held" ] && kill -0 "$holder_pid" 2>/dev/null; do sleep 0.2; done
if [ -e "$shop/held" ]; then
  windows_cli pt_BR.UTF-8 "$work/in-use-pt" grupos
  windows_cli C.UTF-8 "$work/in-use-en" grupos
  rm -f "$shop/held"
  wait "$holder_pid" || problem "table-holder.exe: $(cat "$work/holder.out")"
  holder_pid=
  says "a table in use, Portuguese" "$work/in-use-pt.err" \
    "$wshop\\AUTOMACAO\\Acadgprd.DB: a tabela está em uso por outro programa"
  says "a table in use, English" "$work/in-use-en.err" \
    "$wshop\\AUTOMACAO\\Acadgprd.DB: the table is in use by another program"
else
  problem "table-holder.exe did not hold the table: $(cat "$work/holder.out")"
  holder_pid=
fi

# All jobs, English (United States): M/d/yyyy, decimal point; English messages.
fresh_legacy
linux_ini linux-us us
linux_lang=C
linux_cli linux-us "$work/all-us.linux" all
windows_cli C.UTF-8 "$work/all-us.windows" all
same_runs "all jobs, en-US" "$work/all-us.linux" "$work/all-us.windows" 0
says "all jobs, en-US" "$work/all-us.windows" 'clientes: 300 rows read, 300 records written, '
same_tables "all jobs, en-US" "$shop/AUTOMACAO" "$work/linux-us"
"$pdxtool" dump "$shop/AUTOMACAO/Acadclie.DB" >"$work/clients-us.csv"
"$pdxtool" dump "$work/linux-pt/Acadclie.DB" >"$work/clients-pt.csv"
if ! grep -q ',28/07/2020,' "$work/clients-pt.csv" || ! grep -q ',7/28/2020,' "$work/clients-us.csv"; then
  problem "the Windows regional formats did not reach the date texts (28/07/2020 and 7/28/2020 expected)"
fi
# In English: a key violation, and the backup put back.
windows_cli C.UTF-8 "$work/again-en.windows" clientes
says "the key violation, English" "$work/again-en.windows.err" \
  'clientes: Key violation in Acadclie: CODIGO 000001 is already there (source row 1, client 1)'
mapfile -t backups < <(find "$shop/AUTOMACAO" -maxdepth 1 -type d -name 'migracao-backup-*')
if [ "${#backups[@]}" -ge 1 ]; then
  wine_in C.UTF-8 pdxtool.exe restore "$wshop\\AUTOMACAO\\$(basename "${backups[0]}")" \
    >"$work/restore-en.out" 2>&1 || problem "pdxtool.exe restore failed: $(cat "$work/restore-en.out")"
  says "pdxtool.exe restore, English" "$work/restore-en.out" "restored $wshop\\AUTOMACAO\\Acadclie.DB"
else
  problem "the English run made no backup folder"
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
    says "the window's error box" "$work/box.txt" \
      'Chave duplicada em Acadclie: CODIGO 000001 já existe (linha 1 da origem, cliente 1)' 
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

# The window in English: the next press's key violation.
LC_ALL=C.UTF-8 MIGRACAO_WINE_BRIDGE="$win/tests/wine" \
  scripts/wine-run.sh "$wshop\\migracao.exe" >"$work/window-en.out" 2>&1 &
window_pid=$!
if driver press CLIENTES && driver box 60 >"$work/box-en.txt"; then
  says "the window's error box, English" "$work/box-en.txt" \
    'Key violation in Acadclie: CODIGO 000001 is already there (source row 1, client 1)'
else
  problem "the English window showed no error box for CLIENTES"
fi
driver close 30 || problem "the English window did not close"
wait "$window_pid" || problem "migracao.exe (English) ended with status $?: $(cat "$work/window-en.out")"
window_pid=

if [ "$failed" = 0 ]; then
  echo "Windows jobs under Wine: migracao-cli.exe (pt-BR and en-US formats, a key violation, --check, a backup restored, --keep-going) and migracao.exe (CLIENTES) write the Linux build's tables; the operator's path from the package reads in Portuguese and in English"
fi
exit "$failed"
