#!/usr/bin/env bash
# qalvenor-db speaks the locale's language, as Debian's tools do: Arabic under an Arabic locale,
# English under C (where LANGUAGE is not looked at); its Arabic names the phone book as the
# window does.
#   locale_test.sh QALVENOR_DB AR_PO
set -euo pipefail
tool=$1
po=$2
fail() {
  echo "locale test: $*" >&2
  exit 1
}
locale -a | grep -qix 'ar_JO\.utf-\?8' ||
  fail "the locale ar_JO.UTF-8 is missing (scripts/install-deps test makes it)"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

# Runs the tool with only LANG (and LANGUAGE, when given) choosing the language.
answer() {
  local lang=$1 language=$2
  shift 2
  env -u LC_ALL -u LC_MESSAGES LANGUAGE="$language" LANG="$lang" "$tool" "$@" 2>&1 && status=0 || status=$?
  echo "status $status"
}

cases=(
  "ar_JO.UTF-8||check $dir/MISSING|qalvenor-db check: '$dir/MISSING' غير موجود"$'\n'"status 1"
  "C||check $dir/MISSING|qalvenor-db check: '$dir/MISSING' does not exist"$'\n'"status 1"
  "C|ar|check $dir/MISSING|qalvenor-db check: '$dir/MISSING' does not exist"$'\n'"status 1"
  "ar_JO.UTF-8||frob|qalvenor-db: لا يوجد أمر اسمه 'frob'"$'\n'"لقائمة الأوامر شغّل 'qalvenor-db --help'."$'\n'"status 2"
)
for case in "${cases[@]}"; do
  IFS='|' read -r lang language command expected <<<"${case%%$'\n'*}"
  expected="$expected"$'\n'"${case#*$'\n'}"
  # shellcheck disable=SC2086
  got=$(answer "$lang" "$language" $command)
  [ "$got" = "$expected" ] || fail "LANG=$lang LANGUAGE=$language qalvenor-db $command gave:
$got
instead of:
$expected"
done

# A sound phone book's report, and the help, in Arabic.
answer C "" sample "$dir/book.mdb" >/dev/null
report=$(answer ar_JO.UTF-8 "" check "$dir/book.mdb")
help=$(answer ar_JO.UTF-8 "" --help)
for wanted in "دفتر الهاتف '$dir/book.mdb'" "يستطيع البرنامج فتحه." "status 0"; do
  [[ $report == *"$wanted"* ]] || fail "the Arabic report lacks '$wanted':
$report"
done
[[ $help == *"الأوامر:"* && $help == *"يفحص دفتر هاتف"* ]] || fail "the help is not in Arabic:
$help"

# One name for the phone book, the window's: "دفتر الهاتف", never "دليل الهاتف" or "قاعدة البيانات".
if grep -n 'دليل\|قاعدة البيانات' "$po"; then
  fail "the translation names the phone book otherwise than the window does"
fi
echo "locale test: passed"
