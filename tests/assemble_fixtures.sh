#!/usr/bin/env bash
# bench/assemble.sh over our own fixtures: the plain and the --quotes copy of nasm_literals.asm
# no longer assemble to its bytes, and the copy with both options of every fixture that NASM
# takes does.
#   tests/assemble_fixtures.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: assemble_fixtures.sh BUILD_DIR}
root=$(cd "$(dirname "$0")/.." && pwd)
command -v nasm >/dev/null || { echo "skipped: no nasm (scripts/setup.sh installs it)"; exit 77; }
out=$(bash "$root/bench/assemble.sh" "$build" "$root/tests/fixtures")
echo "$out"
grep -qx '  plain copy differs: nasm_literals.asm (nasm -f bin)' <<<"$out"
grep -qx '  quotes copy differs: nasm_literals.asm (nasm -f bin)' <<<"$out"
if grep -q 'both copy differs' <<<"$out"; then exit 1; fi
