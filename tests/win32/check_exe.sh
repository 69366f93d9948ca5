#!/usr/bin/env bash
# Reads back from the built tarvelin.exe what Windows shows of it: the version record (file
# and product version 1.0.0.0, "1.00", Simplified Chinese 2052, Unicode 1200), the 32 x 32
# icon in 16 colours, the very image of the icon file, and its imports: the system's DLLs and
# no other.
#   check_exe.sh WINDRES OBJDUMP TARVELIN_EXE ICON.ico
set -euo pipefail
windres=$1 objdump=$2 exe=$3 ico=$4
rc=$("$windres" -i "$exe" -O rc)
failed=0 passed=0
want() {
  if grep -qF -- "$1" <<<"$rc"; then
    passed=$((passed + 1))
  else
    echo "check_exe: the resources lack: $1" >&2
    failed=$((failed + 1))
  fi
}
want 'FILEVERSION 1, 0, 0, 0'
want 'PRODUCTVERSION 1, 0, 0, 0'
want 'VALUE "FileVersion", "1.00"'
want 'VALUE "ProductVersion", "1.00"'
want 'BLOCK "080404b0"'
want 'VALUE "Translation", 0x804, 1200'
want '"\040\040\020\000", 1, 4,'  # the icon: 32 x 32, 16 colours, 4 bits a pixel
if grep '^LANGUAGE' <<<"$rc" | grep -qv '^LANGUAGE 4, 2$'; then
  echo "check_exe: a resource is not tagged Simplified Chinese" >&2
  failed=$((failed + 1))
else
  passed=$((passed + 1))
fi

# The icon itself, as Explorer takes it from the file: the image of the icon file, byte for byte
# (the resource section pads it to a multiple of its alignment).
extracted=$(mktemp)
trap 'rm -f "$extracted"' EXIT
wrestool -x --type=group_icon "$exe" >"$extracted" 2>/dev/null || true
if head -c "$(stat -c %s "$ico")" "$extracted" | cmp -s - "$ico"; then
  passed=$((passed + 1))
else
  echo "check_exe: the program's icon is not $ico" >&2
  failed=$((failed + 1))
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
echo "check_exe: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
