#!/usr/bin/env bash
# bench/assemble.sh over our own fixtures: the plain and the --quotes copy of nasm_literals.asm
# no longer assemble to its bytes, and the copy with both options of every fixture that NASM
# takes does; every copy of the GNU as fixtures under its target's syntax assembles to the
# original's object, one for each target, and the NASM rule breaks all four.
#   tests/assemble_fixtures.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: assemble_fixtures.sh BUILD_DIR}
root=$(cd "$(dirname "$0")/.." && pwd)
for tool in nasm as aarch64-linux-gnu-as arm-linux-gnueabihf-as riscv64-linux-gnu-as; do
  command -v "$tool" >/dev/null || { echo "skipped: no $tool (scripts/setup.sh installs it)"; exit 77; }
done
out=$(bash "$root/bench/assemble.sh" "$build" "$root/tests/fixtures")
echo "$out"
grep -qx '  plain copy differs: nasm_literals.asm (nasm -f bin)' <<<"$out"
grep -qx '  quotes copy differs: nasm_literals.asm (nasm -f bin)' <<<"$out"
if grep -q 'both copy differs' <<<"$out"; then exit 1; fi
grep -qE '^assemble: 4 GNU as sources .* assembles 4 as they stand \(x86 1, aarch64 1, arm 1, riscv 1\)$' <<<"$out"
for v in '--syntax=S:' '--syntax=S --trim:' '--syntax=S --trim --keep-lines:'; do
  grep -qE "^  $v +4 of 4 " <<<"$out"
done
grep -qE '^  the NASM rule, --quotes: +0 of 4 ' <<<"$out"
if grep -q 'copy differs: gas_' <<<"$out"; then exit 1; fi
