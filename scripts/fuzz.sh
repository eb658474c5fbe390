#!/bin/sh
# Runs the Paradox reader's fuzz target for a while (default 180 s).
#   scripts/fuzz.sh [SECONDS] [BUILD_DIR] [LIBFUZZER_FLAG...]     e.g. 1800 "" -jobs=1
# Exit status 0 when the time ran out without a finding; otherwise the fuzzer's (non-zero).
# The corpus starts from the sample tables and tests/safety/corpus; inputs that crash are kept
# in BUILD_DIR/findings (copy them to tests/safety/corpus with the fix).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-180}
build=${2:-$root/build-fuzz}
shift $(($# < 2 ? $# : 2))
shared=${MIGRACAO_SHARED_DIR:-$root/../shared}

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DMIGRACAO_FUZZ=ON -DMIGRACAO_BUILD_TESTS=OFF -DMIGRACAO_BUILD_APP=OFF \
    -DMIGRACAO_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target fuzz_reader

corpus=$build/corpus
mkdir -p "$corpus" "$build/findings"
cp "$root"/tests/safety/corpus/* "$corpus"/ 2>/dev/null || true
# One input per sample family: T.DB, T.PX, T.X02, T.Y02 as the target expects them (no T.MJ).
if [ -d "$shared/paradox-samples" ]; then
    python3 - "$shared/paradox-samples" "$corpus" <<'PY'
import os, sys, struct, zlib
src, out = sys.argv[1], sys.argv[2]
for dirpath, _, names in os.walk(src):
    lower = {n.lower(): n for n in names}
    for n in names:
        if not n.lower().endswith('.db'):
            continue
        stem = n[:-3].lower()
        blob = b''
        for ext in ('.db', '.px', '.x02', '.y02'):
            f = lower.get(stem + ext)
            if not f:
                blob += b'\xff\xff\xff\xff'  # no such file
                continue
            data = open(os.path.join(dirpath, f), 'rb').read()
            blob += struct.pack('<I', len(data)) + data
        if len(blob) <= 1 << 20:
            open(os.path.join(out, 'sample-' + stem + '-' + str(zlib.crc32(dirpath.encode()) % 10000)), 'wb').write(blob)
PY
fi

# The target writes each input as files under TMPDIR; keep them in the build folder, gone after.
export TMPDIR="$build/tmp"
rm -rf "$TMPDIR"
mkdir -p "$TMPDIR"
trap 'rm -rf "$TMPDIR"' EXIT
cd "$build/findings"
status=0
"$build/fuzz/fuzz_reader" -max_total_time="$seconds" -max_len=262144 -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 "$@" "$corpus" || status=$?
if [ "$status" != 0 ]; then
    echo "fuzz.sh: the fuzzer stopped with status $status; the input is in $build/findings" >&2
    exit "$status"
fi
