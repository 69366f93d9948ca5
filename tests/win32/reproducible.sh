#!/usr/bin/env bash
# The same sources make the same bytes: a second build of the programs and the packages, in a
# folder of another name and some seconds later, gives tarvelin.exe, the zip and the installer
# byte for byte as the build under test.
#   reproducible.sh SOURCE_DIR TOOLCHAIN BUILD_TYPE FILE...   (FILE: a path in the build)
set -euo pipefail
source_dir=$1 toolchain=$2 build_type=$3 build_dir=$4
shift 4
again=$(mktemp -d "${TMPDIR:-/tmp}/tarvelin-again-XXXXXX")
trap 'rm -rf "$again"' EXIT
cmake -S "$source_dir" -B "$again/build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_BUILD_TYPE="$build_type" -DBUILD_TESTING=OFF >"$again/log" 2>&1 &&
  cmake --build "$again/build" -j "$(nproc)" --target windows_dist >>"$again/log" 2>&1 ||
  { cat "$again/log" >&2; echo "FAIL: the second build failed" >&2; exit 1; }
failed=0
for f in "$@"; do
  if cmp -s "$build_dir/$f" "$again/build/$f"; then
    echo "reproducible: $f"
  else
    echo "FAIL: $f differs between two builds: $(cmp "$build_dir/$f" "$again/build/$f" 2>&1)" >&2
    failed=1
  fi
done
exit "$failed"
