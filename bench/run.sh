#!/usr/bin/env bash
# Measures the migration in one run, on data it generates itself:
#   bash bench/run.sh [--large] [--server]
# For each job at 10,000 and 100,000 source rows (and 1,000,000 for clientes and produtos with
# --large): migracao-cli's time, rows per second and peak memory, beside the bare fetch of the
# job's own statement (bench/bare_fetch.cpp over the client library, and isql-fb to /dev/null);
# the engine alone inserting the clients layout (unkeyed, keyed in random key order) beside
# pxlib's writer; the clients job pressed in the window (offscreen) beside the CLI.
# Writes results.md (the table, also printed), rates.dat and rates.png (rows per second
# against rows, one line per job) under BENCH_OUT (default build-bench/results).
#
# The legacy tables are made by make-legacy-tables with 32 KiB blocks (room for 1,000,000
# records of every layout), keyed as the legacy system keys them, except the clients table:
# generated clients may have two address rows, which a table keyed on the code refuses, so it
# is made unkeyed. Each atualiza turn runs on products the produtos job has just written.
# BENCH_SIZES="N M" replaces the default sizes (the first is the base of the growth figures);
# BENCH_REUSE=1 keeps the source databases of an earlier run (the generator makes the same rows).
# BENCH_REPEAT=N (default 3) runs each job and its bare fetch N times in turn below 1,000,000 rows
# (once at 1,000,000), and the window and the CLI as well; the table gives the medians.
# --server reads the source through a Firebird server on 127.0.0.1 (FB_PORT, default 3050;
# FB_SYSDBA_PASSWORD, default masterkey), as shops run it: a server already running is used and
# left running; otherwise scripts/firebird-server.sh starts one and stops it at the end. The
# source databases are copied into a folder of the server's own under /tmp for the run. Results
# then go to build-bench/results-server.
# Rows per second use each program's own clock (the job's seconds as migracao-cli prints them,
# the fetch's seconds as bare_fetch prints them); wall times include starting and attaching.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

large=0
server=0
for arg in "$@"; do
  case "$arg" in
    --large) large=1 ;;
    --server) server=1 ;;
    *) echo "usage: $0 [--large] [--server]" >&2; exit 2 ;;
  esac
done

build=${BENCH_BUILD:-$root/build-bench}
if [ "$server" = 1 ]; then
  out=${BENCH_OUT:-$build/results-server}
else
  out=${BENCH_OUT:-$build/results}
fi
work=${BENCH_WORK:-$build/bench-work}
mkdir -p "$out" "$work"

generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
cmake -S . -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DMIGRACAO_BUILD_BENCH=ON \
  -DMIGRACAO_BUILD_TESTS=OFF >/dev/null
targets=(migracao-cli make-legacy-tables pdxtool bare_fetch engine_insert)
window=0
if grep -q '^MIGRACAO_BUILD_APP:BOOL=ON' "$build/CMakeCache.txt" && [ -d "$build/app" ]; then
  targets+=(window_run)
  window=1
fi
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}" >/dev/null

cli=$build/cli/migracao-cli
mlt=$build/tools/make-legacy-tables/make-legacy-tables
pdxtool=$build/tools/pdxtool/pdxtool
fetch=$build/bench/bare_fetch
engine=$build/bench/engine_insert
export ISC_USER=SYSDBA

# With --server: the server to read through, and a folder it can open the databases in.
server_started=0
server_dir=
finish_server() {
  [ -n "$server_dir" ] && rm -rf "$server_dir"
  if [ "$server_started" = 1 ]; then "$root/scripts/firebird-server.sh" stop || true; fi
}
trap finish_server EXIT
if [ "$server" = 1 ]; then
  if "$root/scripts/firebird-server.sh" status >/dev/null 2>&1; then
    echo "Using the Firebird server already running" >&2
  else
    "$root/scripts/firebird-server.sh" start
    server_started=1
  fi
  export ISC_PASSWORD=${FB_SYSDBA_PASSWORD:-masterkey}
  server_dir=$(mktemp -d /tmp/migracao-bench-server.XXXXXX)
  chmod 0770 "$server_dir"
  chown firebird:firebird "$server_dir"
fi
# source_of FILE: the database string the jobs and the fetch use for FILE.
source_of() {
  if [ "$server" = 1 ]; then
    local copy
    copy="$server_dir/$(basename "$1")"
    if [ ! -e "$copy" ]; then
      cp "$1" "$copy"
      chown firebird:firebird "$copy"
    fi
    echo "127.0.0.1/${FB_PORT:-3050}:$copy"
  else
    echo "$1"
  fi
}

jobs=(grupos vendedor clientes fornecedores tipo produtos atualiza)
read -r -a sizes <<<"${BENCH_SIZES:-10000 100000}"
[ "$large" = 1 ] && sizes+=(1000000)
base=${sizes[0]}
large_jobs=" clientes produtos "
block=32

repeat=${BENCH_REPEAT:-3}

# median NUMBER...: the middle one (the lower middle of an even count).
median() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

# timed OUTFILE CMD...: runs CMD with its stdout in OUTFILE; sets wall (s) and rss (KiB).
timed() {
  local outfile=$1
  shift
  if ! /usr/bin/time -f '%e %M' -o "$work/time.txt" "$@" >"$outfile" 2>"$work/stderr.txt"; then
    echo "failed: $*" >&2
    cat "$outfile" "$work/stderr.txt" >&2
    exit 1
  fi
  read -r wall rss < <(tail -n 1 "$work/time.txt")
}

# legacy FOLDER: empty legacy tables, the clients table unkeyed.
legacy() {
  rm -rf "$1" "$1.unkeyed"
  "$mlt" "$1" --block-size "$block" >/dev/null
  "$mlt" "$1.unkeyed" --block-size "$block" --unkeyed >/dev/null
  rm -f "$1"/Acadclie.*
  cp "$1.unkeyed"/Acadclie.* "$1"/
  rm -rf "$1.unkeyed"
}

# ini FILE DATABASE FOLDER
ini() {
  cat >"$1" <<INI
[SQLConnection1]
Database=$2
User_Name=SYSDBA
RoleName=RoleName
ServerCharSet=
SQLDialect=3
VendorLib=libfbclient.so.2

[Aliases]
AUTOMACAO=$3
AUTOMAC=$3
INI
  chmod 600 "$1"
}

# checked FOLDER: every table the engine's checker accepts.
checked() {
  local t
  for t in "$1"/*.DB; do
    "$pdxtool" check "$t" >/dev/null || { echo "BROKEN: $t" >&2; return 1; }
  done
}

data=$out/rates.dat
: >"$data"
rows_md=()
window_md=()
declare -A rps rss_of

echo "Benchmarks on $(nproc) cores; results in $out" >&2
for size in "${sizes[@]}"; do
  src=$work/source-$size.fdb
  if [ "${BENCH_REUSE:-0}" = 1 ] && [ -s "$src" ]; then
    echo "== $size rows: the source database of an earlier run" >&2
  else
    echo "== $size rows: source database" >&2
    "$root/scripts/make-source-db.sh" "$src" "$size"
  fi
  db=$(source_of "$src")
  for job in "${jobs[@]}"; do
    if [ "$size" -ge 1000000 ] && [[ "$large_jobs" != *" $job "* ]]; then continue; fi
    case "$job" in atualiza) folder=$work/legacy-$size-produtos ;; *) folder=$work/legacy-$size-$job ;; esac
    config=$work/migracao-$size-$job.ini
    ini "$config" "$db" "$folder"
    echo "-- $job at $size" >&2
    # The job and the bare fetch take turns, each on fresh tables; the figures are the medians,
    # and the ratio the median of each turn's own ratio (the machine's speed drifts).
    turns=$repeat
    [ "$size" -ge 1000000 ] && turns=1
    job_list=() fetch_list=() ratio_list=()
    for ((turn = 0; turn < turns; turn++)); do
      legacy "$folder"
      # The update works on products as the products job writes them, not on its own output:
      # a second update writes nothing new.
      [ "$job" = atualiza ] && "$cli" --config "$config" produtos >/dev/null 2>&1
      timed "$work/cli.txt" "$cli" --config "$config" "$job"
      cli_wall=$wall cli_rss=$rss
      line=$(grep "^$job: " "$work/cli.txt")
      read -r rows written secs < <(sed -E 's/^[a-z]+: ([0-9]+) rows read, ([0-9]+) records written, ([0-9.]+) s$/\1 \2 \3/' <<<"$line")
      checked "$folder"
      timed "$work/fetch.txt" "$fetch" "$db" "$job"
      fetch_wall=$wall fetch_rss=$rss
      fetch_rows=$(sed -E 's/.*rows=([0-9]+).*/\1/' "$work/fetch.txt")
      fetch_secs=$(sed -E 's/.*seconds=([0-9.]+).*/\1/' "$work/fetch.txt")
      job_list+=("$secs") fetch_list+=("$fetch_secs")
      ratio_list+=("$(awk -v s="$secs" -v fs="$fetch_secs" 'BEGIN { printf "%.4f", (s > 0 ? fs / s : 0) }')")
    done
    secs=$(median "${job_list[@]}")
    fetch_secs=$(median "${fetch_list[@]}")
    ratio=$(median "${ratio_list[@]}")
    { "$fetch" --sql "$job"; echo ";"; } >"$work/fetch.sql"
    isql_login=()
    [ "$server" = 1 ] && isql_login=(-user SYSDBA -password "$ISC_PASSWORD")
    /usr/bin/time -f '%e' -o "$work/time.txt" isql-fb -q "${isql_login[@]}" -i "$work/fetch.sql" "$db" >/dev/null
    isql_wall=$(cat "$work/time.txt")
    [ "$fetch_rows" = "$rows" ] || echo "note: $job read $rows rows, the fetch $fetch_rows" >&2
    read -r job_rps fetch_rps ratio <<<"$(awk -v r="$rows" -v s="$secs" -v fs="$fetch_secs" -v q="$ratio" \
      'BEGIN { j = s > 0 ? r / s : 0; f = fs > 0 ? r / fs : 0; printf "%.0f %.0f %.2f\n", j, f, q }')"
    rps[$job,$size]=$job_rps
    rss_of[$job,$size]=$cli_rss
    echo "$job $size $job_rps" >>"$data"
    echo "   $job: $rows rows, job ${secs} s, ${job_rps} rows/s, fetch ${fetch_rps} rows/s, peak $((cli_rss / 1024)) MiB" >&2
    rows_md+=("| $job | $size | $rows | $written | $secs | $cli_wall | $job_rps | $fetch_secs | $fetch_wall | $fetch_rps | $isql_wall | $ratio | $((cli_rss / 1024)) | $((fetch_rss / 1024)) |")
  done

  if [ "$window" = 1 ] && [ "$size" -lt 1000000 ]; then
    folder=$work/legacy-$size-window
    config=$work/migracao-$size-window.ini
    ini "$config" "$db" "$folder"
    echo "-- window clientes at $size" >&2
    # The press and migracao-cli take turns on fresh tables, as above.
    window_list=() cli_list=() ratio_list=()
    for ((turn = 0; turn < repeat; turn++)); do
      legacy "$folder"
      timed "$work/window.txt" "$build/bench/window_run" "$config"
      window_rss=$rss
      checked "$folder"
      window_secs=$(sed -E 's/.*seconds=([0-9.]+).*/\1/' "$work/window.txt")
      legacy "$folder"
      timed "$work/cli.txt" "$cli" --config "$config" clientes
      secs=$(sed -nE 's/^clientes: .* ([0-9.]+) s$/\1/p' "$work/cli.txt")
      window_list+=("$window_secs") cli_list+=("$secs")
      ratio_list+=("$(awk -v w="$window_secs" -v c="$secs" 'BEGIN { printf "%.4f", (c > 0 ? w / c : 0) }')")
    done
    window_md+=("| $size | $(median "${cli_list[@]}") | $(median "${window_list[@]}") | $(awk -v q="$(median "${ratio_list[@]}")" 'BEGIN { printf "%.2f", q }') | $((window_rss / 1024)) |")
  fi
done

# The engine alone. pxlib's writer takes milliseconds a record, so it runs at 10,000 only.
engine_md=()
engine_sizes=("${sizes[@]}")
[ "$server" = 1 ] && engine_sizes=()  # the engine alone does not read the source
for size in "${engine_sizes[@]}"; do
  echo "-- engine at $size" >&2
  line="| $size"
  for mode in unkeyed keyed pxlib; do
    if [ "$mode" = pxlib ] && [ "$size" -gt 10000 ]; then line+=" | - | -"; continue; fi
    # Keys in random order journal about half a block per record at every commit: at
    # 1,000,000 records that is hours of writes, and no job posts that way.
    if [ "$mode" = keyed ] && [ "$size" -gt 100000 ]; then line+=" | - | -"; continue; fi
    timed "$work/engine.txt" "$engine" "$mode" "$size" "$work/engine-$mode" "$block"
    "$pdxtool" check "$work/engine-$mode/Acadclie.DB" >/dev/null || echo "BROKEN: engine $mode" >&2
    s=$(sed -E 's/.*seconds=([0-9.]+).*/\1/' "$work/engine.txt")
    r=$(awk -v n="$size" -v s="$s" 'BEGIN { printf "%.0f", n / s }')
    eval "engine_$mode=$r"
    echo "   engine $mode: $size records, $s s, $r records/s, peak $((rss / 1024)) MiB" >&2
    line+=" | $s | $r"
  done
  if [ "$size" -le 10000 ]; then
    # shellcheck disable=SC2154
    line+=" | $(awk -v a="$engine_unkeyed" -v b="$engine_pxlib" 'BEGIN { printf "%.1f", a / b }') |"
  else
    line+=" | - |"
  fi
  engine_md+=("$line")
  rm -rf "$work"/engine-*
done

{
  if [ "$server" = 1 ]; then where="source through a server on 127.0.0.1"; else where="embedded source"; fi
  echo "### Jobs (migracao-cli, $where, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg) at the end)"
  echo
  echo "| job | source rows | rows read | records written | job s | job wall s | job rows/s | fetch s | fetch wall s | fetch rows/s | isql-fb wall s | job ÷ fetch | job peak RSS MiB | fetch peak RSS MiB |"
  echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
  printf '%s\n' "${rows_md[@]}"
  echo
  echo "### Growth (largest size against $base rows)"
  echo
  echo "| job | rows | per-row cost × | peak RSS × |"
  echo "|---|---:|---:|---:|"
  for job in "${jobs[@]}"; do
    top=$base
    for size in "${sizes[@]}"; do [ -n "${rps[$job,$size]:-}" ] && top=$size; done
    [ "$top" = "$base" ] && continue
    awk -v j="$job" -v n="$top" -v a="${rps[$job,$base]}" -v b="${rps[$job,$top]}" \
      -v ra="${rss_of[$job,$base]}" -v rb="${rss_of[$job,$top]}" \
      'BEGIN { printf "| %s | %d | %.2f | %.2f |\n", j, n, a / b, rb / ra }'
  done
  echo
  if [ "$server" = 0 ]; then
    echo "### Engine alone: the clients layout (1,348-byte records, ${block} KiB blocks)"
    echo
    echo "| records | unkeyed s | unkeyed rec/s | keyed (random order) s | keyed rec/s | pxlib unkeyed s | pxlib rec/s | engine ÷ pxlib |"
    echo "|---:|---:|---:|---:|---:|---:|---:|---:|"
    printf '%s\n' "${engine_md[@]}"
  fi
  if [ "$window" = 1 ]; then
    echo
    echo "### Window (clientes pressed offscreen) against migracao-cli"
    echo
    echo "| rows | CLI s | window s | window ÷ CLI | window peak RSS MiB |"
    echo "|---:|---:|---:|---:|---:|"
    printf '%s\n' "${window_md[@]}"
  fi
} >"$out/results.md"
cat "$out/results.md"

if command -v gnuplot >/dev/null 2>&1; then
  plot="set terminal pngcairo size 900,600; set output '$out/rates.png';"
  plot+="set title 'migracao-cli: rows per second against source rows'; set logscale x;"
  plot+="set xlabel 'source rows'; set ylabel 'rows per second'; set key outside right;"
  plot+="set grid; set yrange [0:*]; set offsets graph 0.05, graph 0.05, 0, 0; plot"
  sep=""
  for job in "${jobs[@]}"; do
    [ "$job" = tipo ] && continue  # ESPECIE holds at most 100 rows
    plot+="$sep '< grep \"^$job \" $data' using 2:3 with linespoints lw 2 title '$job'"
    sep=","
  done
  gnuplot -e "$plot" && echo "plot: $out/rates.png"
else
  echo "gnuplot not found (scripts/install-deps.sh installs it): no plot; data in $data" >&2
fi
