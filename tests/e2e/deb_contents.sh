#!/usr/bin/env bash
# What the Debian package holds and how it lands: the programs, the desktop entry (claiming
# no file type) and the file managers' actions, the manual pages, the bash completion, the
# icons at every size; no maintainer script, since the triggers of the packages that own
# those folders refresh the desktop, icon and manual databases; and programs built with
# Debian's hardening, as lintian sees them.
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
cmp -s "$usr/share/applications/tarvelin.desktop" "$resources/tarvelin.desktop" || fail "no entry"
[ ! -e "$usr/share/mime" ] || fail "a MIME type in the package"
cmp -s "$usr/share/file-manager/actions/tarvelin.desktop" "$resources/tarvelin-action.desktop" ||
  fail "no file-manager action"
cmp -s "$usr/share/nemo/actions/tarvelin.nemo_action" "$resources/tarvelin.nemo_action" ||
  fail "no Nemo action"
cmp -s "$usr/share/bash-completion/completions/tarvelin-strip" "$resources/tarvelin-strip.bash" ||
  fail "no bash completion"
cmp -s "$usr/share/icons/hicolor/scalable/apps/tarvelin.svg" "$resources/tarvelin.svg" ||
  fail "no scalable icon"
for size in 16 20 22 24 32 48 64 96 128 256 512; do
  cmp -s "$usr/share/icons/hicolor/${size}x$size/apps/tarvelin.png" \
    "$resources/icons/tarvelin-$size.png" || fail "no ${size}px icon"
done

# The databases are the triggers' to refresh, so the package carries no script that would
# run the tools itself (and fail where they are missing).
control=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | sed 's|^\./||' | grep -v '^$' | sort |
  paste -sd ' ')
[ "$control" = "control md5sums" ] || fail "control files: $control"
for owner in "desktop-file-utils /usr/share/applications" "man-db /usr/share/man"; do
  set -- $owner
  triggers=/var/lib/dpkg/info/$1.triggers
  [ -f "$triggers" ] || continue
  grep -qx "interest-noawait $2" "$triggers" || fail "$1 no longer watches $2"
done

# Debian's hardening flags, as lintian checks the programs for them.
if command -v lintian >/dev/null; then
  mkdir -p "$root/lintian-tmp"
  said=$(TMPDIR=$root/lintian-tmp lintian -L +info --tags \
    hardening-no-relro,hardening-no-fortify-functions,hardening-no-bindnow,hardening-no-pie \
    "$deb" 2>&1 | grep -v 'running with root privileges' || true)
  [ -z "$said" ] || fail "hardening: $said"
fi
echo PASS
