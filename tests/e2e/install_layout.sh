#!/usr/bin/env bash
# What cmake --install puts where: the programs, the desktop entry and the icon.
#   install_layout.sh BUILD_DIR RESOURCES_DIR
set -euo pipefail
build=$1 resources=$2
prefix=$(mktemp -d "${TMPDIR:-/tmp}/tarvelin-install-XXXXXX")
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null
fail() { echo "FAIL: $*" >&2; exit 1; }

[ -x "$prefix/bin/tarvelin" ] || fail "no bin/tarvelin"
entry=$prefix/share/applications/tarvelin.desktop
icon=$prefix/share/icons/hicolor/32x32/apps/tarvelin.png
[ -f "$entry" ] || fail "no desktop entry"
cmp -s "$icon" "$resources/tarvelin.png" || fail "no icon at $icon"
# The entry starts the installed program by name and shows the installed icon.
grep -qx 'Type=Application' "$entry" || fail "entry type"
grep -qx 'Exec=tarvelin' "$entry" || fail "entry Exec"
grep -qx 'Icon=tarvelin' "$entry" || fail "entry Icon"
grep -qx 'Name=Tarvelin' "$entry" || fail "entry Name"
echo PASS
