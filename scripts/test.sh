#!/usr/bin/env bash
# Checks the format of the C++ files (MIGRACAO_NO_FORMAT_CHECK=1 skips that), builds everything
# warnings-clean, runs every test (the Firebird server tests against a server started on
# 127.0.0.1 for the run), then builds and runs the tests again under AddressSanitizer and
# UndefinedBehaviorSanitizer, then the tests that run jobs under ThreadSanitizer (a run's source
# is read ahead on a thread of its own), then fuzzes the Paradox reader for 180 s (MIGRACAO_NO_FUZZ=1
# skips that; an input that crashes the reader fails the run). Before those, the Windows build
# (MinGW-w64) is made, its tests run under Wine in a fresh prefix, and its package is made
# (MIGRACAO_NO_WINDOWS=1 skips that).
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${MIGRACAO_NO_FORMAT_CHECK:-0}" != 1 ]; then
  scripts/check-format.sh
fi

jobs=$(nproc)
generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)

cmake -S . -B build "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMIGRACAO_WERROR=ON
cmake --build build -j"$jobs"

server_started=0
if [ "${MIGRACAO_NO_SERVER:-0}" != 1 ]; then
  scripts/firebird-server.sh start
  server_started=1
fi
stop_server() { [ "$server_started" = 1 ] && scripts/firebird-server.sh stop || true; }
trap stop_server EXIT

export QT_QPA_PLATFORM=offscreen
# Each test has its own time-out (tests/CMakeLists.txt); --timeout is the one for any test that
# would lack it.
ctest --test-dir build --output-on-failure --timeout 1200 -j"$jobs"

if [ "${MIGRACAO_NO_WINDOWS:-0}" != 1 ]; then
  scripts/build-windows.sh build-windows
  scripts/test-windows.sh build-windows build
  scripts/package-windows.sh build-windows
fi

if [ "${MIGRACAO_SKIP_SANITIZERS:-0}" != 1 ]; then
  cmake -S . -B build-asan "${generator[@]}" -DCMAKE_BUILD_TYPE=Debug -DMIGRACAO_SANITIZE=ON \
    -DMIGRACAO_BUILD_APP=OFF -DMIGRACAO_BUILD_BENCH=OFF -DMIGRACAO_WERROR=ON
  cmake --build build-asan -j"$jobs"
  export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
  export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  firebird_labels='^(run|source|cli|server)$'
  # The engine's tests that ask Firebird's collations for the legacy drivers' orders.
  firebird_tests='^SortOrderOracle\.'
  ctest --test-dir build-asan --output-on-failure --timeout 1200 -j"$jobs" -LE "$firebird_labels" \
    -E "$firebird_tests"
  # These tests keep the embedded Firebird engine's threads running to the end of the program,
  # where LeakSanitizer's stop-the-world tracer has crashed now and then on a busy machine; they
  # keep AddressSanitizer and UndefinedBehaviorSanitizer, without the leak check.
  ASAN_OPTIONS="detect_leaks=0:abort_on_error=1" \
    ctest --test-dir build-asan --output-on-failure --timeout 1200 -j"$jobs" -L "$firebird_labels"
  ASAN_OPTIONS="detect_leaks=0:abort_on_error=1" \
    ctest --test-dir build-asan --output-on-failure --timeout 1200 -j"$jobs" -R "$firebird_tests"
fi

if [ "${MIGRACAO_SKIP_SANITIZERS:-0}" != 1 ]; then
  # Only the test programs of the source and the run layers: they run the read-ahead and the jobs.
  # Races inside the Firebird client library and its engine (not built with the sanitizer) are
  # suppressed by library in tests/tsan.supp; none in our own code is.
  cmake -S . -B build-tsan "${generator[@]}" -DCMAKE_BUILD_TYPE=Debug -DMIGRACAO_TSAN=ON \
    -DMIGRACAO_BUILD_APP=OFF -DMIGRACAO_BUILD_BENCH=OFF -DMIGRACAO_WERROR=ON
  cmake --build build-tsan -j"$jobs" --target tests_source tests_run pdxtool
  TSAN_OPTIONS="suppressions=$PWD/tests/tsan.supp:halt_on_error=1" \
    ctest --test-dir build-tsan --output-on-failure --timeout 1200 -j"$jobs" -L '^(source|run)$'
fi

if [ "${MIGRACAO_NO_FUZZ:-0}" != 1 ]; then
  # Fails (set -e) when the fuzzer finds an input that crashes or hangs the reader; the input is
  # left in build-fuzz/findings. The sanitizer stage's options are not the fuzzer's.
  env -u ASAN_OPTIONS -u LSAN_OPTIONS -u UBSAN_OPTIONS scripts/fuzz.sh "${MIGRACAO_FUZZ_SECONDS:-180}" "$PWD/build-fuzz"
fi
