#!/usr/bin/env bash
# What cmake --install puts where: the programs, the desktop entry, the MIME type of assembly
# sources, the icons at every hicolor size and the scalable one, the manual pages, the bash
# completion, the AppStream file and the copyright and changelog; and that the desktop's own
# checkers accept the entry, the MIME type and the AppStream file.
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
  cmp -s "$icon" "$resources/icons/tarvelin-$size.png" || fail "no icon at $icon"
done
cmp -s "$prefix/share/icons/hicolor/scalable/apps/tarvelin.svg" "$resources/tarvelin.svg" ||
  fail "no scalable icon"
for page in tarvelin tarvelin-strip; do
  zcat "$prefix/share/man/man1/$page.1.gz" | cmp -s - "$build/man/$page.1" ||
    fail "no manual page of $page"
done
cmp -s "$prefix/share/bash-completion/completions/tarvelin-strip" \
  "$resources/tarvelin-strip.bash" || fail "no bash completion"

# The MIME type, as the shared MIME database compiles it: assembly sources by their names, a
# kind of plain text.
mime=$prefix/share/mime
cmp -s "$mime/packages/tarvelin.xml" "$resources/tarvelin.xml" || fail "no MIME type"
if command -v update-mime-database >/dev/null; then
  said=$(XDG_DATA_DIRS=$prefix/share update-mime-database "$mime" 2>&1) ||
    fail "update-mime-database: $said"
  [ -z "$said" ] || fail "update-mime-database has something to say: $said"
  for glob in '*.asm' '*.s' '*.inc' '*.mac'; do
    grep -qF ":text/x-asm:$glob" "$mime/globs2" || fail "no glob $glob"
  done
  grep -qF ":text/x-asm:*.ASM:cs" "$mime/globs2" || fail "no glob *.ASM"
  grep -qx 'text/x-asm text/plain' "$mime/subclasses" || fail "not a kind of text/plain"
fi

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
