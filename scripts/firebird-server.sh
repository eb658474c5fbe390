#!/usr/bin/env bash
# Starts, stops or reports a Firebird 3 server for the tests, on 127.0.0.1 only, without systemd:
#   firebird-server.sh start|stop|status
# Environment: FB_SYSDBA_PASSWORD (default masterkey), FB_PORT (default 3050).
# Needs root and the Debian packages firebird3.0-server and firebird3.0-utils
# (scripts/install-deps.sh). start and stop may be run again; status exits 0 when the server is
# running and 3 when it is not. The server is stopped by its pid only, never by name.
set -euo pipefail

action=${1:-}
port=${FB_PORT:-3050}
password=${FB_SYSDBA_PASSWORD:-masterkey}

server=/usr/sbin/firebird
conf=/etc/firebird/3.0/firebird.conf
security=/var/lib/firebird/3.0/system/security3.fdb
rundir=/run/firebird3.0
lockdir=/tmp/firebird
pidfile=$rundir/firebird-ci.pid
logdir=/var/log/firebird
out=$logdir/firebird-ci.out

die() { echo "firebird-server.sh: $*" >&2; exit 1; }

case "$action" in
  start | stop | status) ;;
  *) echo "usage: $0 start|stop|status" >&2; exit 2 ;;
esac
[[ "$port" =~ ^[0-9]+$ ]] || die "FB_PORT must be a port number, not '$port'"
[ "$(id -u)" -eq 0 ] || die "must run as root (it configures and starts the system's Firebird server)"
if [ ! -x "$server" ] || [ ! -f "$conf" ] || ! command -v isql-fb >/dev/null 2>&1 ||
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

# The pid of our server, or nothing.
server_pid() {
  local pid
  pid=$(pidfile_pid)
  [ -n "$pid" ] || return 0
  [ "$(readlink "/proc/$pid/exe" 2>/dev/null || true)" = "$server" ] || return 0
  echo "$pid"
}

# Waits until the pidfile's process has become the server (prints its pid) or is gone (prints
# nothing); gives up after about 10 s and prints nothing.
await_server_exec() {
  local pid exe
  for _ in $(seq 1 200); do
    pid=$(pidfile_pid)
    [ -n "$pid" ] || return 0
    exe=$(readlink "/proc/$pid/exe" 2>/dev/null || true)
    if [ "$exe" = "$server" ]; then
      echo "$pid"
      return 0
    fi
    sleep 0.05
  done
}

# Stops whatever a failed start left running: the pidfile's process, whichever program it is
# now, and its children (the server forks none, but the helper may not have exec'd yet).
abandon_start() {
  local pid
  pid=$(pidfile_pid)
  if [ -n "$pid" ]; then
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 1 100); do
      [ -d "/proc/$pid" ] || break
      sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
  fi
  rm -f "$pidfile"
}

port_open() { (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; }

fix_ownership() {
  install -d -o firebird -g firebird -m 0770 "$rundir" "$lockdir"
  install -d -o firebird -g adm -m 2750 "$logdir" 2>/dev/null || install -d -o firebird -m 0750 "$logdir"
  # Embedded tools run as root leave root-owned lock files that the server cannot use.
  find "$lockdir" -mindepth 1 -maxdepth 1 ! -user firebird -exec chown firebird:firebird {} + 2>/dev/null || true
  chown firebird:firebird "$security"
}

configure() {
  # Listen on loopback only. Never start the server with -p: that binds every interface.
  if grep -Eq '^[#[:space:]]*RemoteBindAddress[[:space:]]*=' "$conf"; then
    sed -i -E 's|^[#[:space:]]*RemoteBindAddress[[:space:]]*=.*|RemoteBindAddress = 127.0.0.1|' "$conf"
  else
    echo "RemoteBindAddress = 127.0.0.1" >>"$conf"
  fi
  if [ "$port" != 3050 ]; then
    if grep -Eq '^[#[:space:]]*RemoteServicePort[[:space:]]*=' "$conf"; then
      sed -i -E "s|^[#[:space:]]*RemoteServicePort[[:space:]]*=.*|RemoteServicePort = $port|" "$conf"
    else
      echo "RemoteServicePort = $port" >>"$conf"
    fi
  else
    sed -i -E 's|^[[:space:]]*RemoteServicePort[[:space:]]*=.*|#RemoteServicePort = 3050|' "$conf"
  fi
}

set_password() {
  # With the server stopped, through the embedded engine on the security database. The
  # password goes through stdin, never on a command line.
  local quoted=${password//\'/\'\'}
  printf "create or alter user SYSDBA password '%s' using plugin Srp;\ncommit;\n" "$quoted" |
    ISC_USER=SYSDBA isql-fb -q -bail "$security" >/dev/null ||
    die "could not set the SYSDBA password in $security"
}

start() {
  local pid
  pid=$(server_pid)
  if [ -n "$pid" ]; then
    echo "Firebird server already running (pid $pid, 127.0.0.1:$port)"
    return 0
  fi
  port_open && die "something else listens on 127.0.0.1:$port (the packaged service?); stop it first"
  rm -f "$pidfile"
  configure
  fix_ownership
  set_password
  fix_ownership
  start-stop-daemon --start --background --make-pidfile --pidfile "$pidfile" \
    --chuid firebird:firebird --output "$out" --exec "$server"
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
  # A start still in its helper's exec: wait for the server, or stop the helper.
  if [ -z "$pid" ] && [ -n "$(pidfile_pid)" ]; then
    pid=$(await_server_exec)
    [ -n "$pid" ] || abandon_start
  fi
  if [ -z "$pid" ]; then
    rm -f "$pidfile"
    echo "Firebird server not running"
    return 0
  fi
  start-stop-daemon --stop --quiet --pidfile "$pidfile" --exec "$server" --retry TERM/20/KILL/5 || true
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
  if [ -n "$pid" ]; then
    echo "Firebird server running (pid $pid, 127.0.0.1:$port)"
    exit 0
  fi
  echo "Firebird server not running"
  exit 3
}

"$action"
