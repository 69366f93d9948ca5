#!/usr/bin/env bash
# Reads back from the built tarvelin.exe what Windows shows of it: the version record (file
# and product version 1.0.0.0, "1.00", Simplified Chinese 2052, Unicode 1200), the icon at
# every size that Windows asks for, the very images of the icon file, the application manifest
# for the program's own processor, its imports
# (the system's DLLs and no other) and, for a release build, no debug sections.
#   check_exe.sh WINDRES OBJDUMP TARVELIN_EXE ICON.ico BUILD_TYPE
set -euo pipefail
windres=$1 objdump=$2 exe=$3 ico=$4 build_type=${5:-}
rc=$("$windres" -i "$exe" -O rc)
failed=0 passed=0
# Whether TEXT holds NEEDLE; WHAT names the text in the failure.
holds() {
  local what=$1 text=$2 needle=$3
  if grep -qF -- "$needle" <<<"$text"; then
    passed=$((passed + 1))
  else
    echo "check_exe: the $what lacks: $needle" >&2
    failed=$((failed + 1))
  fi
}
want() { holds resources "$rc" "$1"; }
want 'FILEVERSION 1, 0, 0, 0'
want 'PRODUCTVERSION 1, 0, 0, 0'
want 'VALUE "FileVersion", "1.00"'
want 'VALUE "ProductVersion", "1.00"'
want 'BLOCK "080404b0"'
want 'VALUE "Translation", 0x804, 1200'
if grep '^LANGUAGE' <<<"$rc" | grep -qv '^LANGUAGE 4, 2$'; then
  echo "check_exe: a resource is not tagged Simplified Chinese" >&2
  failed=$((failed + 1))
else
  passed=$((passed + 1))
fi

# The icon itself, as Explorer takes it from the file: the image of the icon file, byte for byte
# (the resource section pads it to a multiple of its alignment).
extracted=$(mktemp)
manifest=$(mktemp)
trap 'rm -f "$extracted" "$manifest"' EXIT
wrestool -x --type=group_icon "$exe" >"$extracted" 2>/dev/null || true
if head -c "$(stat -c %s "$ico")" "$extracted" | cmp -s - "$ico"; then
  passed=$((passed + 1))
else
  echo "check_exe: the program's icon is not $ico" >&2
  failed=$((failed + 1))
fi
sizes=$(icotool -l "$extracted" 2>/dev/null | sed -n 's/.*--width=\([0-9]*\) .*--bit-depth=32 .*/\1/p' |
  paste -sd ' ')
if [ "$sizes" = "16 20 24 32 48 256" ]; then
  passed=$((passed + 1))
else
  echo "check_exe: the program's icon has the 32-bit sizes '$sizes'" >&2
  failed=$((failed + 1))
fi

# The manifest that the loader reads (resource 1 of type 24): Common Controls 6, per-monitor
# DPI awareness, Windows 7 to 11, asInvoker, and no code page of its own (the ANSI one stays).
wrestool -x --raw --type=24 --name=1 "$exe" >"$manifest" 2>/dev/null || true
in_manifest() { holds manifest "$(tr -s ' \n' ' ' <"$manifest")" "$1"; }
in_manifest '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
# The program's own processor, as the file's header names it: Windows refuses to start a
# program whose manifest names another.
case $("$objdump" -f "$exe" | sed -n 's/.*file format //p') in
  pei-x86-64) arch=amd64 ;;
  pei-i386) arch=x86 ;;
  pei-aarch64-little) arch=arm64 ;;
  *) arch=unknown ;;
esac
in_manifest "name=\"Tarvelin.Tarvelin\" version=\"1.0.0.0\" processorArchitecture=\"$arch\"/>"
in_manifest 'name="Microsoft.Windows.Common-Controls" version="6.0.0.0"'
in_manifest 'publicKeyToken="6595b64144ccf1df"'
in_manifest '<requestedExecutionLevel level="asInvoker" uiAccess="false"/>'
in_manifest '>PerMonitorV2,PerMonitor</dpiAwareness>'
in_manifest '>true/pm</dpiAware>'
for os in 35138b9a-5d96-4fbd-8e2d-a2440225f93a 4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38 \
  1f676c76-80e1-4239-95bb-83d0f6d0da78 8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a; do
  in_manifest "<supportedOS Id=\"{$os}\"/>"  # Windows 7, 8, 8.1, 10 and 11
done
if grep -qi '<activeCodePage' "$manifest"; then
  echo "check_exe: the manifest sets a code page" >&2
  failed=$((failed + 1))
else
  passed=$((passed + 1))
fi

# Only DLLs that every Windows has.
others=$("$objdump" -p "$exe" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' |
  grep -vxE 'kernel32\.dll|user32\.dll|gdi32\.dll|comdlg32\.dll|msvcrt\.dll|advapi32\.dll|shell32\.dll' || true)
if [ -n "$others" ]; then
  echo "check_exe: needs DLLs beside the system's: $others" >&2
  failed=$((failed + 1))
else
  passed=$((passed + 1))
fi

if [ "$build_type" = Release ]; then
  debug=$("$objdump" -h "$exe" | awk '$2 ~ /^\.debug/ { print $2 }')
  if [ -n "$debug" ]; then
    echo "check_exe: the release program carries debug sections:" $debug >&2
    failed=$((failed + 1))
  else
    passed=$((passed + 1))
  fi
fi
echo "check_exe: $(stat -c %s "$exe") bytes"
echo "check_exe: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
