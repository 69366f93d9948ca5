#!/usr/bin/env bash
# What the Debian package holds and how it lands: the programs, the desktop entry and the MIME
# type of assembly sources, the manual pages, the bash completion, the icons; no maintainer
# script, since the triggers of the packages that own those folders refresh the MIME, desktop,
# icon and manual databases; and the file MIME type that the desktop then gives an .asm file.
#   deb_contents.sh PACKAGE.deb RESOURCES_DIR BUILD_DIR
set -euo pipefail
deb=$1 resources=$2 build=$3
root=$(mktemp -d "${TMPDIR:-/tmp}/tarvelin-deb-XXXXXX")
trap 'rm -rf "$root"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

dpkg-deb -x "$deb" "$root"
usr=$root/usr
for program in tarvelin tarvelin-strip; do
  [ -x "$usr/bin/$program" ] || fail "no /usr/bin/$program"
  zcat "$usr/share/man/man1/$program.1.gz" | cmp -s - "$build/man/$program.1" ||
    fail "no manual page of $program"
done
cmp -s "$usr/share/mime/packages/tarvelin.xml" "$resources/tarvelin.xml" || fail "no MIME type"
grep -qx 'MimeType=text/x-asm;' "$usr/share/applications/tarvelin.desktop" || fail "no entry"
cmp -s "$usr/share/bash-completion/completions/tarvelin-strip" "$resources/tarvelin-strip.bash" ||
  fail "no bash completion"
cmp -s "$usr/share/icons/hicolor/scalable/apps/tarvelin.svg" "$resources/tarvelin.svg" ||
  fail "no scalable icon"
for size in 16 24 32 48 64 128 256; do
  cmp -s "$usr/share/icons/hicolor/${size}x$size/apps/tarvelin.png" \
    "$resources/icons/tarvelin-$size.png" || fail "no ${size}px icon"
done

# The databases are the triggers' to refresh, so the package carries no script that would
# run the tools itself (and fail where they are missing).
control=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | sed 's|^\./||' | grep -v '^$' | sort |
  paste -sd ' ')
[ "$control" = "control md5sums" ] || fail "control files: $control"
for owner in "shared-mime-info /usr/share/mime/packages" \
  "desktop-file-utils /usr/share/applications" "man-db /usr/share/man"; do
  set -- $owner
  triggers=/var/lib/dpkg/info/$1.triggers
  [ -f "$triggers" ] || continue
  grep -qx "interest-noawait $2" "$triggers" || fail "$1 no longer watches $2"
done

# What the desktop says of an assembly source once the MIME and desktop databases hold what
# the package brings: its type, and Tarvelin among the programs for it.
if command -v update-mime-database >/dev/null && command -v update-desktop-database >/dev/null &&
  command -v gio >/dev/null; then
  cp /usr/share/mime/packages/freedesktop.org.xml "$usr/share/mime/packages/"
  update-mime-database "$usr/share/mime" >/dev/null 2>&1
  update-desktop-database "$usr/share/applications"
  # GLib offers only a program that it finds on the PATH.
  desktop() {
    PATH=$usr/bin:$PATH XDG_DATA_DIRS=$usr/share XDG_DATA_HOME=$root/none \
      XDG_CONFIG_HOME=$root/none "$@"
  }
  for name in x.asm X.ASM x.s x.inc x.mac; do
    printf 'mov ax, 1 ; one\r\n' >"$root/$name"
    type=$(desktop gio info -a standard::content-type "$root/$name" |
      sed -n 's/^ *standard::content-type: //p')
    [ "$type" = text/x-asm ] || fail "$name is $type, not text/x-asm"
  done
  apps=$(desktop gio mime text/x-asm)
  grep -q 'Registered applications:' <<<"$apps" && grep -qP '^\ttarvelin\.desktop$' <<<"$apps" ||
    fail "Tarvelin is not registered for text/x-asm: $apps"
fi
echo PASS
