#!/usr/bin/env bash
# Whether the copies still assemble: for each source of the corpus that NASM assembles as it
# stands, the plain copy, the --quotes copy and the copy with --quotes --keep-lines are
# assembled in the same format, and their output compared byte for byte with the original's.
# Prints each source that a copy breaks, then the counts; for every source, assembled or not,
# also the lines that --quotes keeps other than the plain rule, and whether the copy with both
# options has the source's lines, one for one. A measurement, not a test: the corpus is real
# code whose licence is not ours.
#
# Then the same for GNU as: each .s, .S and .sx source that GNU as assembles as it stands for
# x86-64 (as), AArch64, 32-bit Arm or RISC-V (the cross assemblers of Debian's binutils), the
# first of them that takes it, is assembled again from its copies under that target's
# --syntax (alone, with --trim, and with --trim --keep-lines) and under the NASM rule
# (--quotes), the same way: a .S or .sx through the C preprocessor first (cpp -P), each with
# the original's folder to include from; the objects are compared after
# objcopy --strip-debug.
#
#   bench/assemble.sh BUILD_DIR [CORPUS_DIR]
#
# CORPUS_DIR defaults to $TARVELIN_CORPUS_DIR, then to the build's TARVELIN_CORPUS_DIR; with
# none at hand the script says so and ends with 0. NASM_FORMATS ("bin elf32 elf64 win32
# win64"): the output formats tried, in order; the first that takes the original is used.
# GAS_TARGETS ("x86 aarch64 arm riscv"): the GNU targets tried, in order; one whose
# assembler is missing is left out.
set -euo pipefail

build=$(cd "${1:?usage: bench/assemble.sh BUILD_DIR [CORPUS_DIR]}" && pwd)
strip=$build/app/tarvelin-strip
[ -x "$strip" ] || { echo "assemble: $strip is missing; build first" >&2; exit 2; }
command -v nasm >/dev/null || { echo "assemble: no nasm (scripts/setup.sh installs it)" >&2; exit 2; }
corpus=${2:-${TARVELIN_CORPUS_DIR:-}}
if [ -z "$corpus" ] && [ -f "$build/CMakeCache.txt" ]; then
  corpus=$(sed -n 's/^TARVELIN_CORPUS_DIR:[A-Z]*=//p' "$build/CMakeCache.txt")
fi
if [ -z "$corpus" ] || [ ! -d "$corpus" ]; then
  echo "assemble: skipped, no corpus of real sources (give CORPUS_DIR or TARVELIN_CORPUS_DIR)"
  exit 0
fi
formats=${NASM_FORMATS:-"bin elf32 elf64 win32 win64"}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
variants=(plain quotes both)
declare -A options=([plain]="" [quotes]="--quotes" [both]="--quotes --keep-lines")
declare -A same=([plain]=0 [quotes]=0 [both]=0)
sources=0 assembled=0 changed_lines=0 changed_sources=0 numbered=0

# The lines of a file as the rule counts them: ended by CR LF, CR or LF, the last perhaps not.
lines_of() { perl -0777 -ne '$n = () = /\r\n|\r|\n/g; $n++ if /[^\r\n]\z/; print $n' "$1"; }

# Writes the copy of $1 into $2 with the options that follow; a source that keeps no line (all
# comments) has an empty copy, which the assembler takes as the empty source it is.
copy_of() {
  local src=$1 to=$2 status=0
  shift 2
  LC_ALL=C "$strip" --force "$@" "$src" "$to" 2>/dev/null || status=$?
  if [ "$status" -eq 1 ]; then : >"$to"; fi
  [ "$status" -le 1 ]
}

# Assembles $1 as format $2 into $3, finding includes beside the original ($4).
assemble() { nasm -f "$2" -I"$4/" -o "$3" "$1" >/dev/null 2>&1; }

while IFS= read -r -d '' src; do
  sources=$((sources + 1))
  dir=$(dirname "$src")
  name=$(basename "$src")
  LC_ALL=C "$strip" --force "$src" "$work/plain.txt" 2>/dev/null || : >"$work/plain.txt"
  LC_ALL=C "$strip" --force --quotes "$src" "$work/quotes.txt" 2>/dev/null || : >"$work/quotes.txt"
  LC_ALL=C "$strip" --force --quotes --keep-lines "$src" "$work/both.txt" 2>/dev/null || : >"$work/both.txt"
  if [ "$(lines_of "$work/both.txt")" -eq "$(lines_of "$src")" ]; then numbered=$((numbered + 1)); fi
  n=$(cmp -l "$work/plain.txt" "$work/quotes.txt" >/dev/null 2>&1 && echo 0 ||
    diff <(tr -d '\r' <"$work/plain.txt") <(tr -d '\r' <"$work/quotes.txt") | grep -c '^>' || true)
  if [ "$n" -gt 0 ]; then
    changed_lines=$((changed_lines + n))
    changed_sources=$((changed_sources + 1))
  fi
  format=""
  for f in $formats; do
    if assemble "$src" "$f" "$work/original.out" "$dir"; then format=$f; break; fi
  done
  [ -n "$format" ] || continue
  assembled=$((assembled + 1))
  for v in "${variants[@]}"; do
    # The copy keeps the source's name: object formats record it.
    mkdir -p "$work/$v"
    # shellcheck disable=SC2086
    if copy_of "$src" "$work/$v/$name" ${options[$v]} &&
      assemble "$work/$v/$name" "$format" "$work/$v.out" "$dir" &&
      cmp -s "$work/original.out" "$work/$v.out"; then
      same[$v]=$((same[$v] + 1))
    else
      echo "  $v copy differs: ${src#"$corpus"/} (nasm -f $format)"
    fi
    rm -f "$work/$v.out"
  done
done < <(find "$corpus" -type f \( -iname '*.asm' -o -iname '*.s' -o -iname '*.inc' -o -iname '*.nasm' \) -print0 | sort -z)

echo "assemble: $sources sources under $corpus; NASM assembles $assembled as they stand"
echo "  --quotes keeps $changed_lines lines of $changed_sources sources other than the plain rule"
echo "  --quotes --keep-lines keeps every line of $numbered of $sources sources"
printf '  %-26s %s of %s assemble to the original bytes\n' \
  "plain rule:" "${same[plain]}" "$assembled" \
  "--quotes:" "${same[quotes]}" "$assembled" \
  "--quotes --keep-lines:" "${same[both]}" "$assembled"

# GNU as.
declare -A gas_as=([x86]=as [aarch64]=aarch64-linux-gnu-as [arm]=arm-linux-gnueabihf-as
                   [riscv]=riscv64-linux-gnu-as)
declare -A gas_objcopy=([x86]=objcopy [aarch64]=aarch64-linux-gnu-objcopy
                        [arm]=arm-linux-gnueabihf-objcopy [riscv]=riscv64-linux-gnu-objcopy)
targets=()
for t in ${GAS_TARGETS:-x86 aarch64 arm riscv}; do
  if command -v "${gas_as[$t]}" >/dev/null && command -v "${gas_objcopy[$t]}" >/dev/null; then
    targets+=("$t")
  fi
done
if [ ${#targets[@]} -eq 0 ]; then
  echo "assemble: no GNU as here (scripts/setup.sh installs binutils)"
  exit 0
fi
# Assembles $1 for target $2 into $3, including from $4; the object without its debugging
# sections. A .S or .sx goes through the preprocessor first, into a file of the same name
# for the original and its copies, as objects may record it.
gas_assemble() {
  local src=$1
  case $src in
    *.S | *.sx)
      mkdir -p "$work/pp"
      cpp -P -x assembler-with-cpp -iquote "$4" -I"$4" "$src" -o "$work/pp/source.s" >/dev/null 2>&1 || return 1
      src=$work/pp/source.s ;;
  esac
  "${gas_as[$2]}" -I"$4" -o "$3" "$src" >/dev/null 2>&1 &&
    "${gas_objcopy[$2]}" --strip-debug "$3" >/dev/null 2>&1
}
gas_variants=(syntax trim lines nasm)
declare -A gas_label=([syntax]="--syntax=S" [trim]="--syntax=S --trim"
                      [lines]="--syntax=S --trim --keep-lines" [nasm]="the NASM rule, --quotes")
declare -A gas_same=([syntax]=0 [trim]=0 [lines]=0 [nasm]=0) by_target=()
gas_sources=0 gas_assembled=0 gas_comment_lines=0
while IFS= read -r -d '' src; do
  gas_sources=$((gas_sources + 1))
  dir=$(dirname "$src")
  name=$(basename "$src")
  target=""
  for t in "${targets[@]}"; do
    if gas_assemble "$src" "$t" "$work/original.o" "$dir"; then target=$t; break; fi
  done
  [ -n "$target" ] || continue
  gas_assembled=$((gas_assembled + 1))
  by_target[$target]=$(( ${by_target[$target]:-0} + 1 ))
  syntax=gas-$target
  declare -A gas_options=([syntax]="--syntax=$syntax" [trim]="--syntax=$syntax --trim"
                          [lines]="--syntax=$syntax --trim --keep-lines" [nasm]="--quotes")
  for v in "${gas_variants[@]}"; do
    mkdir -p "$work/$v"
    # shellcheck disable=SC2086
    if copy_of "$src" "$work/$v/$name" ${gas_options[$v]} &&
      gas_assemble "$work/$v/$name" "$target" "$work/$v.o" "$dir" &&
      cmp -s "$work/original.o" "$work/$v.o"; then
      gas_same[$v]=$((gas_same[$v] + 1))
    elif [ "$v" != nasm ]; then
      echo "  $v copy differs: ${src#"$corpus"/} (gas-$target)"
    fi
    rm -f "$work/$v.o"
  done
  # The lines that the target's rule removes: those of the source that the copy with
  # --keep-lines leaves empty or shortens.
  n=$(diff <(tr -d '\r' <"$src") <(tr -d '\r' <"$work/lines/$name") | grep -c '^<' || true)
  gas_comment_lines=$((gas_comment_lines + n))
done < <(find "$corpus" -type f \( -name '*.s' -o -name '*.S' -o -name '*.sx' \) -print0 | sort -z)

counts=""
for t in "${targets[@]}"; do counts+="${counts:+, }$t ${by_target[$t]:-0}"; done
echo "assemble: $gas_sources GNU as sources (.s, .S, .sx) under $corpus; GNU as assembles" \
  "$gas_assembled as they stand ($counts)"
echo "  the target's rule changes $gas_comment_lines of their lines"
for v in "${gas_variants[@]}"; do
  printf '  %-34s %s of %s assemble to the original object\n' "${gas_label[$v]}:" \
    "${gas_same[$v]}" "$gas_assembled"
done
