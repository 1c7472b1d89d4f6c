#!/usr/bin/env bash
# Starts or stops a PostgreSQL server set up as an office's: TCP on 127.0.0.1 only (a free port,
# written to DIR/port), TLS with a certificate authority and a server certificate for
# "localhost" made for the run (DIR/ca.pem is the authority), and scram-sha-256 for every TCP
# connection. Every role reaches it without a password on the Unix socket in DIR (trust).
#
#   office_server.sh start DIR    a fresh cluster in DIR, started
#   office_server.sh stop DIR     stops it and removes DIR
#
# Without the server's programs, "start" fails when CI is set and otherwise says so and succeeds:
# the tests that need the server then skip.
set -euo pipefail
action=${1:?action}
dir=${2:?folder}

case "$dir" in
  *[!A-Za-z0-9/._-]*) echo "office_server.sh: the folder '$dir' must be a plain path" >&2; exit 2 ;;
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

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# An authority and a server certificate signed by it, for the names localhost and 127.0.0.1.
make_certificates() {
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Qalvenor test authority" \
    -keyout "$dir/ca.key" -out "$dir/ca.pem" 2>/dev/null
  openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" \
    -keyout "$dir/server.key" -out "$dir/server.csr" 2>/dev/null
  printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\n' >"$dir/server.ext"
  openssl x509 -req -in "$dir/server.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" \
    -CAcreateserial -days 2 -extfile "$dir/server.ext" -out "$dir/server.crt" 2>/dev/null
  chmod 600 "$dir/server.key"
  # Another authority, which signed nothing of this server's.
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Some other authority" \
    -keyout "$dir/other-ca.key" -out "$dir/other-ca.pem" 2>/dev/null
  chmod 644 "$dir/ca.pem" "$dir/other-ca.pem"
}

case "$action" in
  start)
    if [ -z "$bindir" ]; then
      echo "office_server.sh: PostgreSQL's server programs (initdb, pg_ctl) are not installed" >&2
      [ -n "${CI:-}" ] && exit 1
      exit 0
    fi
    if [ -f "$dir/data/postmaster.pid" ]; then pg_ctl_in -m immediate stop >/dev/null 2>&1 || true; fi
    rm -rf "$dir"
    mkdir -p "$dir"
    chmod 755 "$dir"
    make_certificates
    [ "$(id -u)" -eq 0 ] && chown -R postgres: "$dir"
    as_owner "$bindir/initdb" -D "$dir/data" -U postgres --auth-local=trust \
      --auth-host=scram-sha-256 -E UTF8 --locale=C.UTF-8 >"$dir/initdb.log" 2>&1 ||
      { cat "$dir/initdb.log" >&2; exit 1; }
    cat >"$dir/data/pg_hba.conf" <<HBA
local   all  all                      trust
hostssl all  all       127.0.0.1/32   scram-sha-256
HBA
    for attempt in 1 2 3 4 5; do
      port=$(free_port)
      if pg_ctl_in -w -t 60 -o "-k $dir -p $port -c listen_addresses=127.0.0.1 -c ssl=on \
          -c ssl_cert_file=$dir/server.crt -c ssl_key_file=$dir/server.key \
          -c password_encryption=scram-sha-256" start >/dev/null; then
        echo "$port" >"$dir/port"
        chmod 644 "$dir/port"
        echo "office_server.sh: PostgreSQL with TLS and scram on 127.0.0.1:$port, socket in $dir"
        exit 0
      fi
    done
    cat "$dir/log" >&2
    exit 1
    ;;
  stop)
    if [ -n "$bindir" ] && [ -f "$dir/data/postmaster.pid" ]; then
      pg_ctl_in -m fast -w stop >/dev/null || pg_ctl_in -m immediate stop >/dev/null || true
    fi
    rm -rf "$dir"
    ;;
  *)
    echo "office_server.sh: unknown action '$action'" >&2
    exit 2
    ;;
esac
