#!/usr/bin/env bash
# The bash completion of tarvelin-strip, as bash calls it: its options, folders after -t,
# files for every FILE.
#   completion.sh COMPLETION_FILE TARVELIN_STRIP
set -euo pipefail
script=$(realpath "$1") program=$(realpath "$2")
dir=$(mktemp -d "${TMPDIR:-/tmp}/tarvelin-completion-XXXXXX")
trap 'rm -rf "$dir"' EXIT
cd "$dir"
mkdir src out
touch src.asm notes.txt
# shellcheck source=/dev/null
source "$script"
fail() { echo "FAIL: $*" >&2; exit 1; }

# What completing the last word of a command line offers, sorted, one a line. The words are
# split as bash splits them, '=' a word of its own.
offers() {
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _tarvelin_strip
  printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd ' '
}
check() {
  local want=$1
  shift
  local got
  got=$(offers "$@")
  [ "$got" = "$want" ] || fail "'$*': offered '$got', not '$want'"
}
check '--files0-from= --force' tarvelin-strip --f
check "-t" tarvelin-strip -t
check '--cpp --files0-from= --force --help --include= --keep-lines --no-cpp --quotes --recursive --syntax= --target-directory= --trim --version' tarvelin-strip --force --
check 'gas-aarch64 gas-arm gas-riscv gas-x86 nasm' tarvelin-strip --syntax = ''
check 'gas-aarch64 gas-arm' tarvelin-strip --syntax = gas-a
check 'gas-riscv' tarvelin-strip --syntax gas-r
check 'out src' tarvelin-strip -t ''
check 'out src' tarvelin-strip --force -t ''
check 'out src' tarvelin-strip --target-directory = ''
check 'src' tarvelin-strip --target-directory = s
check 'src src.asm' tarvelin-strip --files0-from = s
check 'notes.txt out src src.asm' tarvelin-strip ''
check 'src src.asm' tarvelin-strip -t out s
check '' tarvelin-strip -j ''
check '' tarvelin-strip -r --include = ''
check 'src src.asm' tarvelin-strip -r -t out s
# Every option that --help lists is offered, and no other.
want=$("$program" --help | grep -E '^ +-' | grep -oE '(^|[ ,])--?[A-Za-z][A-Za-z0-9-]*' |
  tr -d ' ,' | sort | paste -sd ' ')
got=$(offers tarvelin-strip - | tr ' ' '\n' | sed 's/=$//' | sort | paste -sd ' ')
[ "$got" = "$want" ] || fail "offers the options '$got', --help lists '$want'"
complete -p tarvelin-strip | grep -q -- '-F _tarvelin_strip' || fail "not registered for tarvelin-strip"
echo PASS
