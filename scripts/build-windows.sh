#!/usr/bin/env bash
# Cross-builds the Windows programs and the tests that need neither pxlib nor a Firebird client
# with MinGW-w64 (x86_64, posix threads, static runtime) into build-windows/ (or $1):
# migracao.exe (the Win32 window), migracao-cli.exe, pdxtool.exe, make-legacy-tables.exe.
# GoogleTest is built from Debian's sources with the same compiler.
set -euo pipefail
cd "$(dirname "$0")/.."

build="${1:-build-windows}"
jobs="${MIGRACAO_JOBS:-$(nproc)}"
generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
launcher=()
command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)

if ! command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1; then
  echo "build-windows: the MinGW-w64 compiler is missing: run scripts/install-deps.sh" >&2
  exit 1
fi

cmake -S . -B "$build" "${generator[@]}" "${launcher[@]}" \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DMIGRACAO_WERROR=ON \
  -DMIGRACAO_BUILD_BENCH=OFF -DMIGRACAO_TEST_PXLIB=OFF -DMIGRACAO_TEST_FIREBIRD=OFF \
  -DMIGRACAO_GTEST_SOURCE_DIR=/usr/src/googletest >/dev/null
cmake --build "$build" -j"$jobs"
