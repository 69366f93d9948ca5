#!/usr/bin/env bash
# What cmake --install puts where: the programs, the desktop entry, the icons at every
# hicolor size, the AppStream file and the copyright and changelog; and that the desktop's
# own checkers accept the entry and the AppStream file.
#   install_layout.sh BUILD_DIR RESOURCES_DIR
set -euo pipefail
build=$1 resources=$2
prefix=$(mktemp -d "${TMPDIR:-/tmp}/tarvelin-install-XXXXXX")
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null
fail() { echo "FAIL: $*" >&2; exit 1; }

[ -x "$prefix/bin/tarvelin" ] || fail "no bin/tarvelin"
[ -x "$prefix/bin/tarvelin-strip" ] || fail "no bin/tarvelin-strip"
entry=$prefix/share/applications/tarvelin.desktop
[ -f "$entry" ] || fail "no desktop entry"
for size in 16 24 32 48 64 128 256; do
  icon=$prefix/share/icons/hicolor/${size}x${size}/apps/tarvelin.png
  made=$resources/icons/tarvelin-$size.png
  ((size == 32)) && made=$resources/tarvelin.png
  cmp -s "$icon" "$made" || fail "no icon at $icon"
done
# The entry starts the installed program by name with the file it is handed, offers itself for
# assembly sources and shows the installed icon.
grep -qx 'Type=Application' "$entry" || fail "entry type"
grep -qx 'Exec=tarvelin %f' "$entry" || fail "entry Exec"
grep -qx 'MimeType=text/x-asm;' "$entry" || fail "entry MimeType"
grep -qx 'Icon=tarvelin' "$entry" || fail "entry Icon"
grep -qx 'Name=Tarvelin' "$entry" || fail "entry Name"
said=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate: $said"
[ -z "$said" ] || fail "desktop-file-validate has something to say: $said"

metainfo=$prefix/share/metainfo/tarvelin.metainfo.xml
[ -f "$metainfo" ] || fail "no AppStream file"
said=$(appstreamcli validate --no-net --pedantic "$metainfo" 2>&1) ||
  fail "appstreamcli validate: $said"
# The screenshot that it names is the one in docs/.
grep -q '<image>[^<]*/docs/tarvelin\.png</image>' "$metainfo" || fail "no screenshot"

doc=$prefix/share/doc/tarvelin
cmp -s "$doc/copyright" "$resources/../LICENSE" || fail "no copyright file"
zcat "$doc/changelog.Debian.gz" | head -n 1 | grep -q '^tarvelin (' || fail "no changelog"
echo PASS
