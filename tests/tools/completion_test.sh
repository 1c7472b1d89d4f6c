#!/usr/bin/env bash
# Loads qalvenor-db's bash completion and completes command lines in a folder of known files.
# Usage: completion_test.sh COMPLETION_FILE
set -uo pipefail
# shellcheck source=/dev/null
source "$1" || exit 1
[[ $(complete -p qalvenor-db) == "complete -F _qalvenor_db qalvenor-db" ]] || {
  echo "the file does not set up the completion of qalvenor-db"
  exit 1
}

dir=$(mktemp -d) && trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 1
mkdir "old phones" && touch "old phones/db1.mdb" contacts.csv contacts.vcf -- -odd.mdb

failed=0
# expect WANTED WORD...: the words of a command line, the last one being completed, and the
# completions wanted, sorted and joined with "|".
expect() {
  local wanted=$1 got
  shift
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _qalvenor_db
  got=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd '|')
  if [[ $got != "$wanted" ]]; then
    echo "FAIL: '${COMP_WORDS[*]}' completes to '$got', not '$wanted'"
    failed=1
  fi
}

commands="check|create|export|help|import|link|sample"
expect "--help|--version|$commands" qalvenor-db ""
expect "import" qalvenor-db im
expect "--help|--version" qalvenor-db --
expect "${commands/|help/}" qalvenor-db help ""
expect "${commands/|help/}" qalvenor-db --help ""
expect "" qalvenor-db help import ""
expect "" qalvenor-db frobnicate ""

# Each command's options, and nothing for an option's value, given apart or after "=".
expect "--count|--help|--seed" qalvenor-db sample --
# import's options grow with its readers: check those it has long had.
expect_some() {
  local wanted=$1 got option
  shift
  COMP_WORDS=("$@") COMP_CWORD=$(($# - 1)) COMPREPLY=()
  _qalvenor_db
  got="|$(printf '%s|' "${COMPREPLY[@]}")"
  for option in ${wanted//|/ }; do
    [[ $got == *"|$option|"* ]] || { echo "FAIL: '$*' does not offer $option: '$got'" && failed=1; }
  done
}
expect_some "--address-column|--code-page|--help|--name-column|--phone-column|--table" \
  qalvenor-db import --
expect "--code-page" qalvenor-db import --co
expect "--help" qalvenor-db check -
expect "" qalvenor-db sample --count ""
expect "" qalvenor-db import --table ""
expect "" qalvenor-db import --code-page =
expect "" qalvenor-db import --code-page = 12

# File names for the paths, wherever they come: after options, their values, and other paths.
expect "-odd.mdb|contacts.csv|contacts.vcf|old phones" qalvenor-db import ""
expect "contacts.csv|contacts.vcf" qalvenor-db import --table PHON con
expect "contacts.csv|contacts.vcf" qalvenor-db sample --count=5 con
expect "contacts.csv|contacts.vcf" qalvenor-db sample --count = 5 con
expect "old phones/db1.mdb" qalvenor-db export "old phones/"
expect "contacts.csv|contacts.vcf" qalvenor-db export "old phones/db1.mdb" c
expect "-odd.mdb" qalvenor-db create -- -o
expect "-odd.mdb" qalvenor-db import --table T -- contacts.csv -
exit $failed
