#!/usr/bin/env bash
# Starts or stops a PostgreSQL server of the tests' own: its data, its log and its Unix socket in
# DIR, TCP off, every local connection trusted (nothing but this machine's users can reach the
# socket). As root (as in CI) the server runs as the user postgres, which owns DIR.
#
#   server.sh start DIR [DATABASE]   a fresh cluster in DIR, started, with the database made
#   server.sh stop DIR               stops it and removes DIR
#   server.sh halt DIR / resume DIR  stops or starts it again, keeping its data
#
# Without the server's programs, "start" fails when CI is set and otherwise says so and succeeds:
# the tests that need the server then skip.
set -euo pipefail
action=${1:?action}
dir=${2:?folder}
database=${3:-qalvenor}

case "$dir" in
  *[!A-Za-z0-9/._-]*) echo "server.sh: the folder '$dir' must be a plain path" >&2; exit 2 ;;
esac

bindir=""
for candidate in "$(pg_config --bindir 2>/dev/null || true)" /usr/lib/postgresql/*/bin; do
  if [ -n "$candidate" ] && [ -x "$candidate/initdb" ] && [ -x "$candidate/pg_ctl" ]; then
    bindir=$candidate
  fi
done

as_owner() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u postgres -- "$@"
  else
    "$@"
  fi
}

pg_ctl_in() {
  as_owner "$bindir/pg_ctl" -D "$dir/data" -l "$dir/log" "$@"
}

start_server() {
  pg_ctl_in -w -t 60 -o "-k $dir -c listen_addresses='' -c fsync=on" start >/dev/null
}

case "$action" in
  start)
    if [ -z "$bindir" ]; then
      echo "server.sh: PostgreSQL's server programs (initdb, pg_ctl) are not installed" >&2
      [ -n "${CI:-}" ] && exit 1
      exit 0
    fi
    # A server left over by an interrupted run goes first.
    if [ -f "$dir/data/postmaster.pid" ]; then pg_ctl_in -m immediate stop >/dev/null 2>&1 || true; fi
    rm -rf "$dir"
    mkdir -p "$dir"
    chmod 700 "$dir"
    [ "$(id -u)" -eq 0 ] && chown postgres: "$dir"
    as_owner "$bindir/initdb" -D "$dir/data" -U postgres --auth=trust -E UTF8 --locale=C.UTF-8 \
      >"$dir/initdb.log" 2>&1 || { cat "$dir/initdb.log" >&2; exit 1; }
    start_server || { cat "$dir/log" >&2; exit 1; }
    as_owner "$bindir/psql" -X -q -h "$dir" -U postgres -d postgres \
      -c "CREATE DATABASE \"$database\"" >/dev/null
    echo "server.sh: PostgreSQL running on the socket in $dir, database $database"
    ;;
  halt)
    pg_ctl_in -m fast -w stop >/dev/null
    ;;
  resume)
    start_server
    ;;
  stop)
    if [ -n "$bindir" ] && [ -f "$dir/data/postmaster.pid" ]; then
      pg_ctl_in -m fast -w stop >/dev/null || pg_ctl_in -m immediate stop >/dev/null || true
    fi
    rm -rf "$dir"
    ;;
  *)
    echo "server.sh: unknown action '$action'" >&2
    exit 2
    ;;
esac
