#!/usr/bin/env bash
# The installer under Wine, in a fresh prefix of its own, as an administrator would run it:
#   1. installed silently (/S): the files under Program Files, the Start-menu entry, the keys
#      of "Open with" for .asm, .inc and .txt and the uninstall entry in the 64-bit view;
#   2. the registered open command, started with a source as Explorer would (its path given
#      with the \\?\ prefix), converts it: the save dialog comes at once;
#   3. uninstalled silently: no file, no entry and no key of Tarvelin's is left, and the keys of
#      the three types are as they were before.
#   installer.sh WINE_RUN PREFIX SETUP_EXE TARVELIN_EXE EXPECTED_BYTES_EXE FIXTURES_DIR VERSION
set -euo pipefail
wine_run=$1 prefix=$2 setup=$3 exe=$4 expected_exe=$5 fixtures=$6 version=$7
status_text=${TARVELIN_STATUS_TEXT:?the path of status_text.exe}
export LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8

source "$(dirname "$0")/drive_helpers.sh"
begin_drive setup

wine_in() { "$wine_run" "$prefix" "$@"; }
# A key's values as reg prints them (in the console's code page, 936), in UTF-8 and with the
# CRs gone; nothing where the key is missing.
query() {
  local out
  out=$(wine_in reg query "$@" 2>/dev/null) || return 0
  iconv -f GBK -t UTF-8 <<<"$out" | tr -d '\r'
}
has() {
  local what=$1 text=$2 needle=$3
  grep -qF -- "$needle" <<<"$text" || fail "$what lacks '$needle': $text"
}
classes='HKLM\Software\Classes'
types=(.asm .inc .txt)
snapshot() {
  for t in "${types[@]}"; do query "$classes\\$t" /s; done
}

# 1. Install.
snapshot >"$work/before"
wine_in "$setup" /S || fail "the installer failed"
"$wine_run" "$prefix" --wait
dir="$prefix/drive_c/Program Files/Tarvelin"
for f in tarvelin.exe LICENSE.txt README.txt uninstall.exe; do
  [ -f "$dir/$f" ] || fail "no $f in Program Files\\Tarvelin: $(ls "$dir" 2>&1)"
done
cmp -s "$dir/tarvelin.exe" "$exe" || fail "the installed tarvelin.exe is not the built one"
[ -z "$(find "$prefix/drive_c/Program Files (x86)" -iname '*tarvelin*' 2>/dev/null)" ] ||
  fail "something went to Program Files (x86)"
links=$(find "$prefix/drive_c" -path '*Start Menu*' -name 'Tarvelin.lnk')
grep -q 'ProgramData/Microsoft/Windows/Start Menu/Programs/Tarvelin.lnk$' <<<"$links" ||
  fail "no Start-menu entry for all users: $links"
echo "installer: the files and the Start-menu entry"

app='HKLM\Software\Classes\Applications\tarvelin.exe'
command_line=$(query "$app\\shell\\open\\command" /ve)
has "the open command" "$command_line" '"C:\Program Files\Tarvelin\tarvelin.exe" "%1"'
supported=$(query "$app\\SupportedTypes")
for t in "${types[@]}"; do
  has SupportedTypes "$supported" "$t"
  has "$t's OpenWithProgids" "$(query "$classes\\$t\\OpenWithProgids")" Tarvelin.Source
  query "$classes\\$t\\OpenWithList\\tarvelin.exe" /ve | grep -q . ||
    fail "$t's OpenWithList has no tarvelin.exe"
done
has "the ProgID" "$(query "$classes\\Tarvelin.Source\\shell\\open\\command" /ve)" \
  '"C:\Program Files\Tarvelin\tarvelin.exe" "%1"'
uninstall='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tarvelin'
entry=$(query "$uninstall" /reg:64)
has "the uninstall entry" "$entry" 'DisplayName    REG_SZ    Tarvelin'
has "the uninstall entry" "$entry" 'DisplayIcon    REG_SZ    C:\Program Files\Tarvelin\tarvelin.exe,0'
has "the uninstall entry" "$entry" "DisplayVersion    REG_SZ    $version"
has "the uninstall entry" "$entry" 'Publisher    REG_SZ    Tarvelin 开发组'
has "the uninstall entry" "$entry" 'UninstallString    REG_SZ    "C:\Program Files\Tarvelin\uninstall.exe"'
[ -z "$(query "$uninstall" /reg:32)" ] || fail "the uninstall entry is in the 32-bit view"
snapshot >"$work/installed"
cmp -s "$work/before" "$work/installed" && fail "the snapshot of the types sees no change"
echo "installer: the keys of Open with and of the uninstall entry"

# 2. The open command, its %1 a source: the program that it names, with the file as its one
# argument, in the \\?\ form that a long path takes.
program=$(sed -n 's/.*REG_SZ *"\([^"]*\)" "%1"$/\1/p' <<<"$command_line")
[ "$program" = 'C:\Program Files\Tarvelin\tarvelin.exe' ] || fail "the command starts '$program'"
cp "$fixtures/gbk_crlf.asm" "$work/in.asm"
"$wine_run" "$prefix" "$expected_exe" "$(winpath "$work/in.asm")" "$(winpath "$work/want")" \
  >/dev/null 2>&1 || fail "the byte model could not run"
out=$work/打开方式.asm
convert_handed_in "$program" "\\\\?\\$(winpath "$work/in.asm")" "$out" "$work/want"
echo "installer: the registered open command converts the file"

# 3. Uninstall. The uninstaller runs from a copy of itself and returns at once: the prefix's
# processes are waited for.
wine_in "C:\\Program Files\\Tarvelin\\uninstall.exe" /S || fail "the uninstaller failed"
"$wine_run" "$prefix" --wait
[ ! -e "$dir" ] || fail "left in Program Files\\Tarvelin: $(ls -A "$dir")"
[ -z "$(find "$prefix/drive_c" -path '*Start Menu*' -iname '*tarvelin*')" ] ||
  fail "a Start-menu entry is left"
for key in "$app" "$classes\\Tarvelin.Source" "$uninstall"; do
  [ -z "$(query "$key")" ] || fail "the key $key is left"
done
snapshot >"$work/after"
diff "$work/before" "$work/after" >&2 || fail "the keys of the types are not as they were"
# Nowhere a file or a key that names Tarvelin: the server has ended, so the registry files on
# disk hold all of it. (The uninstaller's empty folder of its own in Temp, ~nsuN.tmp, is NSIS's:
# Windows removes it at the next start.)
left=$(find "$prefix/drive_c" -iname '*tarvelin*')
[ -z "$left" ] || fail "files left: $left"
left=$(grep -il tarvelin "$prefix"/*.reg || true)
[ -z "$left" ] || fail "the registry still names Tarvelin: $(grep -i tarvelin "$prefix"/*.reg)"
echo "installer: 3 passed, 0 failed"
