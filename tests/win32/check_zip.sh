#!/usr/bin/env bash
# The zip for Windows users: exactly tarvelin.exe (the built one), LICENSE.txt (the licence)
# and README.txt (Chinese and English, naming the version), the texts with CR LF line ends, and
# tarvelin-strip.exe where the build makes it.
#   check_zip.sh ZIP TARVELIN_EXE LICENSE VERSION [TARVELIN_STRIP_EXE]
set -euo pipefail
zip=$1 exe=$2 license=$3 version=$4 strip_exe=${5:-}
dir=$(mktemp -d "${TMPDIR:-/tmp}/tarvelin-zip-XXXXXX")
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

names=$(unzip -Z1 "$zip" | sort | paste -sd ' ')
want="LICENSE.txt README.txt${strip_exe:+ tarvelin-strip.exe} tarvelin.exe"
[ "$names" = "$want" ] || fail "the zip holds: $names"
unzip -q "$zip" -d "$dir"
cmp -s "$dir/tarvelin.exe" "$exe" || fail "tarvelin.exe is not the built program"
[ -z "$strip_exe" ] || cmp -s "$dir/tarvelin-strip.exe" "$strip_exe" ||
  fail "tarvelin-strip.exe is not the built program"
for text in LICENSE.txt README.txt; do
  # Every line ends in CR LF: no LF without its CR, no CR without its LF.
  lf=$(tr -cd '\n' <"$dir/$text" | wc -c)
  crlf=$(grep -c $'\r$' "$dir/$text" || true)
  cr=$(tr -cd '\r' <"$dir/$text" | wc -c)
  [ "$lf" -gt 0 ] && [ "$lf" -eq "$crlf" ] && [ "$cr" -eq "$lf" ] ||
    fail "$text: $lf LF, $crlf CR LF, $cr CR"
  [ "$(tail -c 2 "$dir/$text" | od -An -tx1 | tr -d ' ')" = 0d0a ] || fail "$text: last line"
done
tr -d '\r' <"$dir/LICENSE.txt" | cmp -s - "$license" || fail "LICENSE.txt is not the licence"
readme=$dir/README.txt
[ "$(head -c 3 "$readme" | od -An -tx1 | tr -d ' ')" = efbbbf ] || fail "README.txt: no BOM"
iconv -f UTF-8 -t UTF-8 "$readme" >/dev/null || fail "README.txt is not UTF-8"
grep -q $'^\xef\xbb\xbf'"Tarvelin $version"$'\r$' "$readme" || fail "README.txt names no version $version"
grep -q '使用方法' "$readme" || fail "README.txt has no Chinese"
grep -q 'To use it, run tarvelin.exe' "$readme" || fail "README.txt has no English"
echo "PASS: $names"
