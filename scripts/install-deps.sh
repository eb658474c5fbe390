#!/usr/bin/env bash
# Installs every Debian package that the build, the tests, the demo and the benchmarks need.
# Run as root (or through sudo). Safe to run again.
set -euo pipefail

if [ "$(id -u)" -ne 0 ]; then
  exec sudo -E "$0" "$@"
fi

export DEBIAN_FRONTEND=noninteractive

# The Firebird server package would start its service and pick a random SYSDBA password;
# the tests start their own server (scripts/firebird-server.sh), so keep the packaged one down.
policy=/usr/sbin/policy-rc.d
made_policy=0
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' >"$policy"
  chmod 755 "$policy"
  made_policy=1
fi
trap '[ "$made_policy" = 1 ] && rm -f "$policy"' EXIT

if command -v debconf-set-selections >/dev/null 2>&1; then
  pw="${FB_SYSDBA_PASSWORD:-masterkey}"
  printf 'firebird3.0-server shared/firebird/sysdba_password/first_install password %s\n' "$pw" |
    debconf-set-selections
  printf 'firebird3.0-server shared/firebird/sysdba_password/new_password password %s\n' "$pw" |
    debconf-set-selections
fi

apt-get update
apt-get install -y --no-install-recommends \
  build-essential cmake ninja-build pkg-config git ca-certificates \
  googletest libgtest-dev \
  clang-format \
  clang libclang-rt-dev \
  qt6-base-dev libgl-dev \
  pxlib-dev \
  firebird-dev libfbclient2 firebird3.0-common firebird3.0-server-core firebird3.0-utils \
  firebird3.0-server \
  xvfb xauth x11-utils imagemagick \
  time procps locales \
  gnuplot-nox \
  g++-mingw-w64-x86-64-posix wine wine64 zip unzip \
  wine64-tools python3

# The regional-format tests read real locales: Brazilian (the operators' own) and US English
# (another date order and decimal separator).
for name in pt_BR en_US; do
  if ! locale -a 2>/dev/null | grep -qix "$name.utf8"; then
    localedef -i "$name" -c -f UTF-8 -A /usr/share/locale/locale.alias "$name.UTF-8"
  fi
done
