#!/usr/bin/env bash
# The installer under Wine, in a fresh prefix of its own, as an administrator would run it, on a
# system Path longer than the installer's own strings hold (1,024 characters):
#   1. installed silently (/S): the files under Program Files, the Start-menu entry (working
#      in the user's Documents, with a description), the keys of "Open with" for .asm, .inc and
#      .txt, the uninstall entry in the 64-bit view (with the size), the folder at the end of
#      the system Path, and the program's icon on the installer and on the uninstaller;
#   2. the registered open command, started with a source as Explorer would (its path given
#      with the \\?\ prefix), converts it: the save dialog comes at once;
#   3. installed again with /D= into a new folder: the copy moves there, nothing is left in the
#      old folder, and the Path names only the new one;
#   4. an upgrade without /D= goes into that folder, not back to Program Files;
#   5. that folder deleted by hand, an install into Program Files takes its Path entry and the
#      empty folder made above it with it;
#   6. uninstalled silently: no file, no entry and no key of Tarvelin's is left, and the keys of
#      the three types and the Path are as they were before;
#   7. on Paths of other shapes (ending in ";", empty, naming the folder already in another
#      spelling), the install adds the folder at most once and the uninstall gives the Path
#      back as it was, less the folder.
#   installer.sh WINE_RUN PREFIX SETUP_EXE TARVELIN_EXE EXPECTED_BYTES_EXE FIXTURES_DIR VERSION ICON
set -euo pipefail
wine_run=$1 prefix=$2 setup=$3 exe=$4 expected_exe=$5 fixtures=$6 version=$7 ico=$8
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
environment='HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\Environment'
system_path() { query "$environment" /v Path | sed -n 's/^ *Path *REG_EXPAND_SZ *//p'; }
app='HKLM\Software\Classes\Applications\tarvelin.exe'
uninstall='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tarvelin'
# The Linux path of a folder of drive C:.
unix_dir() { local d=${1#C:\\}; printf '%s/drive_c/%s' "$prefix" "${d//\\//}"; }
# The program's icon, as Explorer takes it from FILE: the image of the icon file (the resource
# section pads it to a multiple of its alignment).
icon_is() {
  wrestool -x --type=group_icon "$1" 2>/dev/null | head -c "$(stat -c %s "$ico")" | cmp -s - "$ico" ||
    fail "$2 does not carry the program's icon"
}
hex() { od -An -tx1 -v | tr -d ' \n'; }
utf16_hex() { printf '%s' "$1" | iconv -f UTF-8 -t UTF-16LE | hex; }

# What an install into the Windows folder DIR leaves: its files, the keys that name it, and the
# system Path as it was with DIR at its end, once.
installed_in() {
  local win_dir=$1 dir
  dir=$(unix_dir "$win_dir")
  for f in tarvelin.exe LICENSE.txt README.txt uninstall.exe; do
    [ -f "$dir/$f" ] || fail "no $f in $win_dir: $(ls "$dir" 2>&1)"
  done
  cmp -s "$dir/tarvelin.exe" "$exe" || fail "the installed tarvelin.exe is not the built one"
  [ -z "$(find "$prefix/drive_c/Program Files (x86)" -iname '*tarvelin*' 2>/dev/null)" ] ||
    fail "something went to Program Files (x86)"
  has "the open command" "$(query "$app\\shell\\open\\command" /ve)" "\"$win_dir\\tarvelin.exe\" \"%1\""
  has "the ProgID" "$(query "$classes\\Tarvelin.Source\\shell\\open\\command" /ve)" \
    "\"$win_dir\\tarvelin.exe\" \"%1\""
  local entry size=0 f
  entry=$(query "$uninstall" /reg:64)
  has "the uninstall entry" "$entry" 'DisplayName    REG_SZ    Tarvelin'
  has "the uninstall entry" "$entry" "DisplayIcon    REG_SZ    $win_dir\\tarvelin.exe,0"
  has "the uninstall entry" "$entry" "DisplayVersion    REG_SZ    $version"
  has "the uninstall entry" "$entry" 'Publisher    REG_SZ    Tarvelin 开发组'
  has "the uninstall entry" "$entry" "InstallLocation    REG_SZ    $win_dir"
  has "the uninstall entry" "$entry" "UninstallString    REG_SZ    \"$win_dir\\uninstall.exe\""
  # In KiB, as Windows shows it under "Apps".
  for f in "$dir"/*; do size=$((size + $(stat -c %s "$f"))); done
  has "the uninstall entry" "$entry" "$(printf 'EstimatedSize    REG_DWORD    0x%x' $((size / 1024)))"
  [ -z "$(query "$uninstall" /reg:32)" ] || fail "the uninstall entry is in the 32-bit view"
  local path
  path=$(system_path)
  [ "$path" = "$path_before;$win_dir" ] || fail "the system Path after the install: $path"
}

# 1. Install, on a Path of 1,300 characters.
long_path="$(system_path)"
for i in $(seq -w 1 60); do long_path+=";C:\\Tools\\tool-$i\\bin"; done
wine_in reg add "$environment" /v Path /t REG_EXPAND_SZ /d "$long_path" /f >/dev/null 2>&1
path_before=$(system_path)
[ "$path_before" = "$long_path" ] && [ ${#path_before} -gt 1024 ] || fail "the long Path: $path_before"
snapshot >"$work/before"
wine_in "$setup" /S || fail "the installer failed"
"$wine_run" "$prefix" --wait
installed_in 'C:\Program Files\Tarvelin'
links=$(find "$prefix/drive_c" -path '*Start Menu*' -name 'Tarvelin.lnk')
grep -q 'ProgramData/Microsoft/Windows/Start Menu/Programs/Tarvelin.lnk$' <<<"$links" ||
  fail "no Start-menu entry for all users: $links"
# The entry's strings, UTF-16 in the file: the folder that it starts in, for every user, and its
# description in the language of the installer's pages.
link=$(hex <"$links")
for s in '%USERPROFILE%\Documents' '写出清除了“;”注释的汇编源程序副本'; do
  [[ $link == *"$(utf16_hex "$s")"* ]] || fail "the Start-menu entry lacks '$s'"
done
icon_is "$setup" "the installer"
icon_is "$prefix/drive_c/Program Files/Tarvelin/uninstall.exe" "the uninstaller"
echo "installer: the files, the Start-menu entry, the icons and the Path"

supported=$(query "$app\\SupportedTypes")
for t in "${types[@]}"; do
  has SupportedTypes "$supported" "$t"
  has "$t's OpenWithProgids" "$(query "$classes\\$t\\OpenWithProgids")" Tarvelin.Source
  query "$classes\\$t\\OpenWithList\\tarvelin.exe" /ve | grep -q . ||
    fail "$t's OpenWithList has no tarvelin.exe"
done
snapshot >"$work/installed"
cmp -s "$work/before" "$work/installed" && fail "the snapshot of the types sees no change"
echo "installer: the keys of Open with and of the uninstall entry"

# 2. The open command, its %1 a source: the program that it names, with the file as its one
# argument, in the \\?\ form that a long path takes.
command_line=$(query "$app\\shell\\open\\command" /ve)
program=$(sed -n 's/.*REG_SZ *"\([^"]*\)" "%1"$/\1/p' <<<"$command_line")
[ "$program" = 'C:\Program Files\Tarvelin\tarvelin.exe' ] || fail "the command starts '$program'"
cp "$fixtures/gbk_crlf.asm" "$work/in.asm"
"$wine_run" "$prefix" "$expected_exe" "$(winpath "$work/in.asm")" "$(winpath "$work/want")" \
  >/dev/null 2>&1 || fail "the byte model could not run"
out=$work/打开方式.asm
convert_handed_in "$program" "\\\\?\\$(winpath "$work/in.asm")" "$out" "$work/want"
echo "installer: the registered open command converts the file"

# 3. Into a folder of the user's choice, under one that does not exist yet. /D= is the last
# argument, unquoted, though the path has spaces.
custom='C:\我的 工具\Tarvelin'
wine_in "$setup" /S '/D=C:\我的' '工具\Tarvelin' || fail "the installer failed with /D="
"$wine_run" "$prefix" --wait
installed_in "$custom"
[ ! -e "$prefix/drive_c/Program Files/Tarvelin" ] ||
  fail "left in Program Files\\Tarvelin: $(ls -A "$prefix/drive_c/Program Files/Tarvelin")"
echo "installer: moved into the folder of /D="

# 4. The upgrade finds the installed folder.
wine_in "$setup" /S || fail "the upgrade failed"
"$wine_run" "$prefix" --wait
installed_in "$custom"
[ ! -e "$prefix/drive_c/Program Files/Tarvelin" ] || fail "the upgrade went to Program Files"
echo "installer: the upgrade went into the installed folder"

# 5. The installed folder gone without its uninstaller.
rm -r "$(unix_dir "$custom")"
wine_in "$setup" /S '/D=C:\Program' 'Files\Tarvelin' || fail "the installer failed after the folder went"
"$wine_run" "$prefix" --wait
installed_in 'C:\Program Files\Tarvelin'
[ ! -e "$prefix/drive_c/我的 工具" ] || fail "left: $(find "$prefix/drive_c/我的 工具")"
echo "installer: an install after the installed folder was deleted"

# 6. Uninstall. The uninstaller runs from a copy of itself and returns at once: the prefix's
# processes are waited for.
wine_in 'C:\Program Files\Tarvelin\uninstall.exe' /S || fail "the uninstaller failed"
"$wine_run" "$prefix" --wait
[ ! -e "$prefix/drive_c/Program Files/Tarvelin" ] || fail "left in Program Files\\Tarvelin"
[ -z "$(find "$prefix/drive_c" -path '*Start Menu*' -iname '*tarvelin*')" ] ||
  fail "a Start-menu entry is left"
for key in "$app" "$classes\\Tarvelin.Source" "$uninstall"; do
  [ -z "$(query "$key")" ] || fail "the key $key is left"
done
snapshot >"$work/after"
diff "$work/before" "$work/after" >&2 || fail "the keys of the types are not as they were"
[ "$(system_path)" = "$path_before" ] || fail "the system Path after the uninstall: $(system_path)"
echo "installer: uninstalled"

# 7. BEFORE|INSTALLED|REMOVED: the Path before the install, after it and after the uninstall.
pf='C:\Program Files\Tarvelin'
paths=(
  "%SystemRoot%\system32;%SystemRoot%;|%SystemRoot%\system32;%SystemRoot%;$pf;|%SystemRoot%\system32;%SystemRoot%;"
  "|$pf|"
  "%SystemRoot%;c:\program files\tarvelin\;C:\Tools|%SystemRoot%;c:\program files\tarvelin\;C:\Tools|%SystemRoot%;C:\Tools"
)
for row in "${paths[@]}"; do
  IFS='|' read -r before want_installed want_removed <<<"$row"
  wine_in reg add "$environment" /v Path /t REG_EXPAND_SZ /d "$before" /f >/dev/null 2>&1
  [ "$(system_path)" = "$before" ] || fail "the Path could not be set to '$before'"
  wine_in "$setup" /S || fail "the installer failed on the Path '$before'"
  "$wine_run" "$prefix" --wait
  [ "$(system_path)" = "$want_installed" ] || fail "'$before' after the install: $(system_path)"
  wine_in "$pf\\uninstall.exe" /S || fail "the uninstaller failed on the Path '$before'"
  "$wine_run" "$prefix" --wait
  [ "$(system_path)" = "$want_removed" ] || fail "'$before' after the uninstall: $(system_path)"
done
echo "installer: the Paths of other shapes"

# Nowhere a file or a key that names Tarvelin: the server has ended, so the registry files on
# disk hold all of it. (The uninstaller's empty folder of its own in Temp, ~nsuN.tmp, is NSIS's:
# Windows removes it at the next start.)
left=$(find "$prefix/drive_c" -iname '*tarvelin*')
[ -z "$left" ] || fail "files left: $left"
left=$(grep -il tarvelin "$prefix"/*.reg || true)
[ -z "$left" ] || fail "the registry still names Tarvelin: $(grep -i tarvelin "$prefix"/*.reg)"
echo "installer: every step passed"
