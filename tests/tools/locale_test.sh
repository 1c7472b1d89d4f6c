#!/usr/bin/env bash
# qalvenor-db speaks the locale's language, as Debian's tools do: Arabic under an Arabic locale,
# English under C (where LANGUAGE is not looked at); its Arabic names the phone book as the
# window does.
#   locale_test.sh QALVENOR_DB AR_PO [ACCESS_FIXTURES]
set -euo pipefail
tool=$1
po=$2
fixtures=${3:-}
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

# An import's report, counted with Arabic's plural forms, and an export's, in Arabic.
printf 'Name,phon,ADDERSS\n  سمير ,0551234871,عمّان\nليلى,0791234567,إربد\n' >"$dir/new.csv"
expected="أُضيف مدخلان من '$dir/new.csv' إلى دفتر الهاتف الجديد '$dir/new.mdb'.
أُزيلت المسافات من بداية حقل واحد أو نهايته (--keep-spaces يبقيها كما هي في المصدر).
status 0"
got=$(answer ar_JO.UTF-8 "" import "$dir/new.csv" "$dir/new.mdb")
[ "$got" = "$expected" ] || fail "the Arabic import report is:
$got"
got=$(answer ar_JO.UTF-8 "" import --keep-spaces "$dir/new.csv" "$dir/new.mdb")
[[ $got == *"أُضيف مدخل واحد من"* && $got == *"تُجووز عن مدخل واحد كان في دفتر الهاتف من قبل (السطر 3)."* ]] ||
  fail "the Arabic report of an import that passed over entries is:
$got"
got=$(answer ar_JO.UTF-8 "" export "$dir/new.mdb" "$dir/new.vcf")
[ "$got" = "صُدِّر 3 مدخلات من '$dir/new.mdb' إلى '$dir/new.vcf'."$'\n'"status 0" ] ||
  fail "the Arabic export report is:
$got"

# The Access reader runs in a process that may no longer open files: its note is in Arabic too.
jet4=$fixtures/testUnicodeCompV2003.mdb
if [ -f "$jet4" ]; then
  got=$(answer ar_JO.UTF-8 "" import --table Table --name-column Unicode --phone-column '' \
    --address-column '' --code-page 1252 "$jet4" "$dir/jet4.mdb")
  [[ $got == *"ملاحظة: نصوص ملف Jet 4 (Access 2000 وما بعده) يونيكود؛ فلا ينطبق عليها --code-page"* &&
    $got == *"أُضيف 8 مدخلات من '$jet4' إلى دفتر الهاتف الجديد '$dir/jet4.mdb'."* ]] ||
    fail "the Arabic report of an Access import is:
$got"
elif [ -n "${CI:-}" ]; then
  fail "the Access-format fixtures are missing ($fixtures)"
else
  echo "locale test: the Access-format fixtures are missing; their case is skipped"
fi

# One name for the phone book, the window's: "دفتر الهاتف", never "دليل الهاتف" or "قاعدة البيانات".
if grep -n 'دليل\|قاعدة البيانات' "$po"; then
  fail "the translation names the phone book otherwise than the window does"
fi
echo "locale test: passed"
