#!/usr/bin/env bash
# Follows docs/office.md as written against the tests' office server (TLS, scram): its SQL runs as
# the server's superuser, its password file lines go into the password file, its commands run in
# a shell, each in the guide's order, with the guide's host, port and certificate file swapped for
# the test server's. The guide cannot drift from the program without this test failing.
#
#   guide_test.sh OFFICE_SERVER_DIR QALVENOR_DB GUIDE
set -euo pipefail
dir=${1:?office server folder}
program=${2:?qalvenor-db}
guide=${3:?docs/office.md}

if [ ! -f "$dir/port" ]; then
  [ -n "${CI:-}" ] && { echo "guide_test: CI is set, but the office server is missing" >&2; exit 1; }
  echo "guide_test: no office server in $dir; skipped"
  exit 0
fi
port=$(cat "$dir/port")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home
mkdir -p "$HOME/Qalvenor"
ln -s "$program" "$HOME/Qalvenor/qalvenor-db"
unset PGHOST PGPORT PGUSER PGDATABASE PGPASSWORD PGSSLROOTCERT PGSERVICE

# The guide's names for the office's server, swapped for the test server's.
swap() {
  sed -e "s#host=db\.office\.example#host=localhost port=$port#g" \
      -e "s#db\.office\.example:5432#localhost:$port#g" \
      -e "s#/etc/ssl/office-ca\.pem#$dir/ca.pem#g" "$1"
}

# Each fenced block into its own file, numbered in order, named for its language ("plain" when
# it has none); the indentation of blocks inside a list is dropped.
awk -v out="$work/block" '
  /^ *```/ {
    if (!inside) { inside = 1; n++; lang = $0; sub(/^ *```/, "", lang); if (lang == "") lang = "plain";
                   file = sprintf("%s%02d.%s", out, n, lang); printf "" > file; next }
    inside = 0; close(file); next
  }
  inside { sub(/^  /, ""); print >> file }
' "$guide"

superuser() { PGOPTIONS="-c client_min_messages=warning" psql -X -q -v ON_ERROR_STOP=1 -h "$dir" -p "$port" -U postgres "$@"; }
# A fresh start: what an earlier run of this test left on the server goes.
superuser -d postgres -c "DROP DATABASE IF EXISTS phonebook" \
  -c "DROP ROLE IF EXISTS reception" -c "DROP ROLE IF EXISTS phonebook_owner" >/dev/null

# The office's phone book, before the guide moves it to the server.
"$program" sample --count 25 "$HOME/Qalvenor/db1.mdb" >/dev/null

ran_sql=0 ran_sh=0 wrote_passwords=0 saw_hba=0
for block in "$work"/block*; do
  case "$block" in
    *.sql)
      swap "$block" | superuser -d postgres -f - >/dev/null
      ran_sql=$((ran_sql + 1))
      ;;
    *.sh)
      # Only the blocks that run qalvenor-db: the guide's other shell lines belong to other pages.
      grep -q 'qalvenor-db' "$block" || continue
      echo "guide_test: running $(basename "$block")"
      swap "$block" >"$block.run"
      (cd "$work" && bash -euo pipefail "$block.run") | tee "$block.out"
      ran_sh=$((ran_sh + 1))
      ;;
    *.plain)
      if grep -q '^hostssl' "$block"; then
        # The test server's own pg_hba.conf asks scram of every TCP connection over TLS, as the
        # guide's lines do of its roles.
        grep -Eq '^hostssl +phonebook +reception .* scram-sha-256$' "$block"
        grep -Eq '^hostssl +phonebook +phonebook_owner .* scram-sha-256$' "$block"
        saw_hba=1
      elif grep -Eq '^[^ :]+:[0-9]+:[^:]+:[^:]+:.+$' "$block"; then
        swap "$block" >>"$HOME/.pgpass"
        chmod 0600 "$HOME/.pgpass"
        wrote_passwords=1
      fi
      ;;
  esac
done

fail() { echo "guide_test: $*" >&2; exit 1; }
[ "$ran_sql" -ge 2 ] || fail "the guide has $ran_sql SQL blocks, expected the server's and the grants"
[ "$ran_sh" -ge 2 ] || fail "the guide has $ran_sh command blocks, expected the owner's and the program's links"
[ "$wrote_passwords" -eq 1 ] || fail "the guide has no password file lines"
[ "$saw_hba" -eq 1 ] || fail "the guide has no pg_hba.conf lines"

# What the guide promises: the entries on the server, the old file kept and refusing writes, the
# program's link made without owning anything, and that link readable and writable.
entries=$(superuser -d phonebook -At -c 'SELECT count(*) FROM public."PHON"')
[ "$entries" -eq 25 ] || fail "the server holds $entries entries, not the phone book's 25"
[ -f "$HOME/Qalvenor/db1.mdb.before-link" ] || fail "no db1.mdb.before-link"
owners=$(superuser -d phonebook -At -c "SELECT string_agg(DISTINCT pg_get_userbyid(relowner), ',') \
  FROM pg_class WHERE relname IN ('PHON', 'PHON_changes')")
[ "$owners" = phonebook_owner ] || fail "the tables belong to '$owners'"
check=$(cat "$work"/block*.sh.out)
grep -q 'The program can open it' <<<"$check" || fail "check of the program's link: $check"
if grep -qi 'refuse' <<<"$check"; then fail "check says writes are refused: $check"; fi
before=$("$HOME/Qalvenor/qalvenor-db" check "$HOME/Qalvenor/db1.mdb.before-link")
grep -q 'writes: *REFUSED' <<<"$before" || fail "check of db1.mdb.before-link: $before"
echo "guide_test: docs/office.md followed step by step: $entries entries on the server"
