#!/usr/bin/env bash
# Starts, stops or reports a Firebird 3 server for the tests, on 127.0.0.1 only, without systemd:
#   firebird-server.sh start|stop|status
# Environment: FB_SYSDBA_PASSWORD (default masterkey), FB_PORT (default 3050).
# Needs root and the Debian packages firebird3.0-server and firebird3.0-utils
# (scripts/install-deps.sh). start and stop may be run again; status exits 0 when the server is
# running and answers on its port, and 3 when it is not.
#
# Each port has a server of its own, with its own pidfile, configuration and lock folder: the
# configuration is a copy of the system's (/etc/firebird/3.0, never changed) in
# /run/firebird3.0/ci-PORT, with its own security database, found by the server through FIREBIRD;
# the lock folder is FIREBIRD_LOCK, /tmp/firebird-PORT (the engine's own /tmp/firebird for 3050,
# which the embedded engine of the tests and tools shares). A server counts as this script's for a
# port only when the pidfile names it, it runs the server program, and its environment names that
# port's configuration; stop stops that process, by its pid, and nothing else.
set -euo pipefail

action=${1:-}
port=${FB_PORT:-3050}
password=${FB_SYSDBA_PASSWORD:-masterkey}

die() { echo "firebird-server.sh: $*" >&2; exit 1; }

case "$action" in
  start | stop | status) ;;
  *) echo "usage: $0 start|stop|status" >&2; exit 2 ;;
esac
[[ "$port" =~ ^[0-9]+$ ]] && [ "$port" -ge 1 ] && [ "$port" -le 65535 ] ||
  die "FB_PORT must be a port number, not '$port'"

server=/usr/sbin/firebird
sysconf=/etc/firebird/3.0
security=/var/lib/firebird/3.0/system/security3.fdb
rundir=/run/firebird3.0
confdir=$rundir/ci-$port
pidfile=$rundir/firebird-ci-$port.pid
if [ "$port" = 3050 ]; then lockdir=/tmp/firebird; else lockdir=/tmp/firebird-$port; fi
logdir=/var/log/firebird
out=$logdir/firebird-ci-$port.out

[ "$(id -u)" -eq 0 ] || die "must run as root (it configures and starts the system's Firebird server)"
if [ ! -x "$server" ] || [ ! -f "$sysconf/firebird.conf" ] || ! command -v isql-fb >/dev/null 2>&1 ||
  ! getent passwd firebird >/dev/null; then
  die "the Firebird server is not installed (firebird3.0-server, firebird3.0-utils): run scripts/install-deps.sh"
fi

# The pid written in the pidfile when that process still runs, or nothing. Right after
# start-stop-daemon --background returns, it may still be the forked helper that is about to
# exec the server.
pidfile_pid() {
  [ -f "$pidfile" ] || return 0
  local pid
  pid=$(cat "$pidfile" 2>/dev/null || true)
  [[ "$pid" =~ ^[0-9]+$ ]] || return 0
  [ -d "/proc/$pid" ] || return 0
  echo "$pid"
}

# True when process pid was started by this script for this port: its environment names this
# port's configuration (the server, or start-stop-daemon's helper before it has exec'd it).
is_ours() {
  { tr '\0' '\n' <"/proc/$1/environ"; } 2>/dev/null | grep -qxF "FIREBIRD=$confdir"
}

# True when process pid is the server program started with this port's configuration.
is_our_server() {
  [ "$(readlink "/proc/$1/exe" 2>/dev/null || true)" = "$server" ] && is_ours "$1"
}

# The pid of this port's server, or nothing.
server_pid() {
  local pid
  pid=$(pidfile_pid)
  [ -n "$pid" ] || return 0
  is_our_server "$pid" || return 0
  echo "$pid"
}

# Waits until the pidfile's process has become the server (prints its pid) or is gone (prints
# nothing); gives up after about 10 s and prints nothing.
await_server_exec() {
  local pid
  for _ in $(seq 1 200); do
    pid=$(pidfile_pid)
    [ -n "$pid" ] || return 0
    if is_our_server "$pid"; then
      echo "$pid"
      return 0
    fi
    sleep 0.05
  done
}

# Stops what a failed start of this port left running: the pidfile's process, server or helper,
# when it is ours (a pid reused by another program, or another port's server, is left alone).
abandon_start() {
  local pid
  pid=$(pidfile_pid)
  if [ -n "$pid" ] && is_ours "$pid"; then
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 1 100); do
      [ -d "/proc/$pid" ] || break
      sleep 0.1
    done
    is_ours "$pid" && kill -KILL "$pid" 2>/dev/null || true
  fi
  rm -f "$pidfile"
}

port_open() { (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; }

fix_ownership() {
  install -d -o firebird -g firebird -m 0770 "$rundir" "$lockdir" "$confdir"
  install -d -o firebird -g adm -m 2750 "$logdir" 2>/dev/null || install -d -o firebird -m 0750 "$logdir"
  # Embedded tools run as root leave root-owned lock files that the server cannot use.
  find "$lockdir" -mindepth 1 -maxdepth 1 ! -user firebird -exec chown firebird:firebird {} + 2>/dev/null || true
  chown firebird:firebird "$confdir/security3.fdb"
}

# Sets key = value in this port's firebird.conf.
conf_set() {
  local file=$confdir/firebird.conf
  if grep -Eq "^[#[:space:]]*$1[[:space:]]*=" "$file"; then
    sed -i -E "s|^[#[:space:]]*$1[[:space:]]*=.*|$1 = $2|" "$file"
  else
    echo "$1 = $2" >>"$file"
  fi
}

# This port's configuration, made afresh from the system's: loopback only, the port, its own
# security database. The messages file is looked up beside the configuration.
configure() {
  rm -rf "$confdir"
  install -d -o firebird -g firebird -m 0770 "$confdir"
  local file
  for file in "$sysconf"/*.conf; do
    install -o root -g firebird -m 0640 "$file" "$confdir/"
  done
  # The rest of the server's root folder (messages, intl, plugins, UDF, lib) as it is installed.
  local root entry
  root=$(dirname "$(ls /usr/lib/*/firebird/3.0/firebird.msg 2>/dev/null | head -n 1)")
  [ -f "$root/firebird.msg" ] || die "the Firebird server's folder was not found (no firebird.msg)"
  for entry in "$root"/*; do
    case "$entry" in *.conf) continue ;; esac
    ln -s "$entry" "$confdir/$(basename "$entry")"
  done
  install -o firebird -g firebird -m 0660 "$security" "$confdir/security3.fdb"
  # Listen on loopback only. Never start the server with -p: that binds every interface.
  conf_set RemoteBindAddress 127.0.0.1
  conf_set RemoteServicePort "$port"
  conf_set SecurityDatabase "$confdir/security3.fdb"
  sed -i -E "s|^[[:space:]]*security\.db[[:space:]]*=.*|security.db = $confdir/security3.fdb|" \
    "$confdir/databases.conf"
}

set_password() {
  # Before the server starts, through the embedded engine on this port's security database. The
  # password goes through stdin, never on a command line.
  local quoted=${password//\'/\'\'}
  printf "create or alter user SYSDBA password '%s' using plugin Srp;\ncommit;\n" "$quoted" |
    FIREBIRD=$confdir FIREBIRD_LOCK=$lockdir ISC_USER=SYSDBA isql-fb -q -bail "$confdir/security3.fdb" >/dev/null ||
    die "could not set the SYSDBA password in $confdir/security3.fdb"
}

start() {
  local pid
  pid=$(server_pid)
  if [ -n "$pid" ]; then
    port_open || die "this script's server for port $port (pid $pid) runs but does not answer on 127.0.0.1:$port; stop it first"
    echo "Firebird server already running (pid $pid, 127.0.0.1:$port)"
    return 0
  fi
  port_open && die "something else listens on 127.0.0.1:$port (the packaged service, or a server this script did not start for this port); stop it first"
  rm -f "$pidfile"
  configure
  fix_ownership
  set_password
  fix_ownership
  # The server's environment names this port's configuration and lock folder; it is how stop and
  # status know the process for this port.
  FIREBIRD=$confdir FIREBIRD_LOCK=$lockdir start-stop-daemon --start --background \
    --make-pidfile --pidfile "$pidfile" --chuid firebird:firebird --output "$out" --exec "$server"
  pid=$(await_server_exec)
  if [ -z "$pid" ]; then
    tail -n 20 "$out" >&2 || true
    abandon_start
    die "the server stopped at start (see $out)"
  fi
  for _ in $(seq 1 200); do
    port_open && break
    if [ -z "$(server_pid)" ]; then
      tail -n 20 "$out" >&2 || true
      abandon_start
      die "the server stopped at start (see $out)"
    fi
    sleep 0.1
  done
  if ! port_open; then
    abandon_start
    die "the server does not accept connections on 127.0.0.1:$port (see $out)"
  fi
  # A login over TCP proves the password.
  local smoke
  smoke=$(mktemp -d)
  chown firebird:firebird "$smoke"
  local sql="create database 'localhost/$port:$smoke/smoke.fdb'; select 1 from rdb\$database; drop database;"
  if ! echo "$sql" | ISC_USER=SYSDBA ISC_PASSWORD="$password" isql-fb -q -bail >/dev/null 2>&1; then
    rm -rf "$smoke"
    abandon_start
    die "the server runs but SYSDBA cannot log in over TCP"
  fi
  rm -rf "$smoke"
  echo "Firebird server started (pid $(server_pid), 127.0.0.1:$port)"
}

stop() {
  local pid
  pid=$(server_pid)
  # A start still in its helper's exec: wait for the server, or stop the helper. A pidfile that
  # names a process that is not ours is only removed.
  local pending
  pending=$(pidfile_pid)
  if [ -z "$pid" ] && [ -n "$pending" ] && is_ours "$pending"; then
    pid=$(await_server_exec)
    [ -n "$pid" ] || abandon_start
  fi
  if [ -z "$pid" ]; then
    rm -f "$pidfile"
    echo "Firebird server not running on 127.0.0.1:$port"
    return 0
  fi
  start-stop-daemon --stop --quiet --pid "$pid" --exec "$server" --retry TERM/20/KILL/5 || true
  # start-stop-daemon may return while the process is still going away.
  for _ in $(seq 1 300); do
    [ -d "/proc/$pid" ] || break
    sleep 0.1
  done
  [ -d "/proc/$pid" ] && die "the server (pid $pid) did not stop"
  rm -f "$pidfile"
  echo "Firebird server stopped"
}

status() {
  local pid
  pid=$(server_pid)
  if [ -n "$pid" ] && port_open; then
    echo "Firebird server running (pid $pid, 127.0.0.1:$port)"
    exit 0
  fi
  if [ -n "$pid" ]; then
    echo "Firebird server running (pid $pid) but not answering on 127.0.0.1:$port"
  else
    echo "Firebird server not running on 127.0.0.1:$port"
  fi
  exit 3
}

"$action"
