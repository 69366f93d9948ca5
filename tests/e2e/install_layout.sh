#!/usr/bin/env bash
# What cmake --install puts where: the programs, the desktop entry, the file managers' actions
# on assembly sources, the icons at every hicolor size and the scalable one, the manual pages,
# the bash completion, the AppStream file and the copyright and changelog; that the desktop's
# own checkers accept the entry and the AppStream file; and that, installed, Tarvelin is
# offered for assembly sources but never becomes the program that opens them.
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
for size in 16 20 22 24 32 48 64 96 128 256 512; do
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

# The entry starts the installed program by name with the file it is handed and shows the
# installed icon; it claims no file type, so that it is never a type's default program.
grep -qx 'Type=Application' "$entry" || fail "entry type"
grep -qx 'Exec=tarvelin %f' "$entry" || fail "entry Exec"
! grep -q '^MimeType=' "$entry" || fail "the entry claims a file type"
[ ! -e "$prefix/share/mime" ] || fail "a MIME type is installed: $(find "$prefix/share/mime")"
grep -qx 'Icon=tarvelin' "$entry" || fail "entry Icon"
grep -qx 'Name=Tarvelin' "$entry" || fail "entry Name"
said=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate: $said"
[ -z "$said" ] || fail "desktop-file-validate has something to say: $said"

metainfo=$prefix/share/metainfo/tarvelin.metainfo.xml
[ -f "$metainfo" ] || fail "no AppStream file"
# Its id is the desktop entry's name: the project has no domain of its own to write it
# backwards, which is all that the checker has to say.
said=$(appstreamcli validate --no-net --pedantic "$metainfo" 2>&1 |
  grep -v -e '^W: tarvelin:[0-9]*: cid-desktopapp-is-not-rdns tarvelin$' -e '^$' \
    -e 'Validation failed: warnings: 1$' || true)
[ -z "$said" ] || fail "appstreamcli validate: $said"
# No placeholder addresses: what has no real address is left out.
! grep -rl 'example\.\(org\|com\|net\)' "$prefix/share" || fail "a placeholder address"

# The file managers' actions: on one file, an assembly source by its name in any letter case,
# never a GNU as source (*.s, *.S: there ';' separates statements).
action=$prefix/share/file-manager/actions/tarvelin.desktop
nemo=$prefix/share/nemo/actions/tarvelin.nemo_action
grep -qx 'Type=Action' "$action" || fail "no file-manager action"
grep -qx 'Exec=tarvelin %f' "$action" || fail "action Exec"
grep -qx 'Basenames=\*.asm;\*.inc;\*.mac;' "$action" || fail "action names"
grep -qx 'Matchcase=false' "$action" || fail "action letter case"
grep -qx 'SelectionCount==1' "$action" || fail "action selection"
grep -qx 'Extensions=asm;inc;mac;' "$nemo" || fail "no Nemo action"
grep -qx 'Selection=s' "$nemo" || fail "Nemo action selection"
! grep -rqiE '\*\.s\b|\bs;|=s;' "$action" "$nemo" "$entry" || fail "GNU as sources claimed"

# As a desktop decides what opens a file: a private home where a text editor is the default
# for plain text (in mimeapps.list, and as the one program claiming it), with the installed
# folders among the desktop's data and their databases made as Debian's triggers make them.
# An assembly source opens in the editor, never in Tarvelin.
if command -v gio >/dev/null && command -v update-desktop-database >/dev/null &&
  command -v xdg-mime >/dev/null; then
  home=$prefix/desktop-home
  mkdir -p "$home/config" "$home/data/applications" "$home/bin" "$home/files"
  cat >"$home/data/applications/editor.desktop" <<'ENTRY'
[Desktop Entry]
Type=Application
Name=Editor
Exec=editor %F
MimeType=text/plain;
ENTRY
  printf '[Default Applications]\ntext/plain=editor.desktop\n' >"$home/config/mimeapps.list"
  update-desktop-database "$prefix/share/applications"
  if [ -d "$prefix/share/mime/packages" ]; then update-mime-database "$prefix/share/mime"; fi
  printf '#!/bin/sh\n' >"$home/bin/editor"
  chmod +x "$home/bin/editor"
  update-desktop-database "$home/data/applications"
  on_desktop() {
    env -i PATH="$prefix/bin:$home/bin:/usr/bin:/bin" HOME="$home" XDG_CONFIG_HOME="$home/config" \
      XDG_DATA_HOME="$home/data" XDG_DATA_DIRS="$prefix/share:/usr/share" XDG_CONFIG_DIRS=/none "$@"
  }
  for name in x.asm X.ASM x.Asm x.inc x.mac x.s x.S; do
    printf 'mov ax, 1 ; one\r\n' >"$home/files/$name"
    type=$(on_desktop gio info -a standard::content-type "$home/files/$name" |
      sed -n 's/^ *standard::content-type: //p')
    said=$(on_desktop gio mime "$type")
    grep -q '^Default application .*: editor\.desktop$' <<<"$said" || fail "$name ($type): $said"
    said=$(on_desktop xdg-mime query default "$type")
    [ "$said" = editor.desktop ] || fail "$name ($type): xdg-mime names '$said'"
  done
fi

doc=$prefix/share/doc/tarvelin
cmp -s "$doc/copyright" "$resources/../LICENSE" || fail "no copyright file"
zcat "$doc/changelog.Debian.gz" | head -n 1 | grep -q '^tarvelin (' || fail "no changelog"
echo PASS
