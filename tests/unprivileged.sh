#!/usr/bin/env bash
# The native suite once more as a contributor without root runs it: run as root (as CI runs),
# a copy of the sources that nobody owns is built and tested as nobody, with a private
# TMPDIR and HOME, in a folder that nobody can reach whatever folder the checkout lies in.
# Afterwards the TMPDIR and the HOME must be empty: every test removed what it made, and none
# wrote into the user's home.
#   unprivileged.sh BUILD_DIR JOBS
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
jobs=$2
say() { echo "unprivileged-test: $*"; }

if [ "$(id -u)" -ne 0 ]; then
  say "skipped, this run is unprivileged already"
  exit 0
fi
user=nobody
group=$(id -gn "$user")
as_user() { setpriv --reuid="$user" --regid="$group" --clear-groups "$@"; }

base=
for b in "${TMPDIR:-/tmp}" /tmp /var/tmp /dev/shm; do
  if as_user sh -c 'cd "$1"' _ "$b" 2>/dev/null; then
    base=$b
    break
  fi
done
if [ -z "$base" ]; then
  say "FAILED: no temporary folder that $user can reach"
  exit 1
fi
work=$(mktemp -d "$base/tarvelin-unprivileged-XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 1' TERM INT HUP
chmod 755 "$work"
mkdir "$work/src" "$work/tmp" "$work/home"
chmod 700 "$work/tmp" "$work/home"

# The sources without any build folder.
excludes=(--exclude=./.git)
while IFS= read -r cache; do
  excludes+=("--exclude=./${cache#"$root"/}")
done < <(find "$root" -name CMakeCache.txt -printf '%h\n')
tar -C "$root" "${excludes[@]}" -cf - . | tar -C "$work/src" -xf -
chown -R "$user:$group" "$work/src" "$work/tmp" "$work/home"
corpus=$(sed -n 's/^TARVELIN_CORPUS_DIR:PATH=//p' "$build/CMakeCache.txt")

say "building and testing as $user in $work"
status=0
as_user env -i PATH="$PATH" HOME="$work/home" TMPDIR="$work/tmp" USER="$user" LOGNAME="$user" \
  bash -c 'set -e
    cmake -S "$1/src" -B "$1/src/build" -DCMAKE_BUILD_TYPE=Release -DTARVELIN_WERROR=ON \
      -DBUILD_TESTING=ON "-DTARVELIN_CORPUS_DIR=$2" >/dev/null
    cmake --build "$1/src/build" -j "$3" >"$1/src/build.log" 2>&1 || { cat "$1/src/build.log"; exit 1; }
    cd "$1/src/build" && ctest --output-on-failure -j "$3"' _ "$work" "$corpus" "$jobs" ||
  status=$?
for d in tmp home; do
  left=$(find "$work/$d" -mindepth 1 -maxdepth 1)
  if [ -n "$left" ]; then
    say "FAILED: left in the $d folder of the run: $left"
    status=1
  fi
done
exit $status
