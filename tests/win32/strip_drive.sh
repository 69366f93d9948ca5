#!/usr/bin/env bash
# tarvelin-strip.exe under Wine in code page 936, case by case: the bytes that the test suites'
# model gives for each fixture, by every way in and out; the Linux companion's messages and
# exit statuses; names outside the code page, \\?\ paths, device names and wildcards.
#   strip_drive.sh WINE_RUN PREFIX TARVELIN_STRIP_EXE EXPECTED_BYTES_EXE FIXTURES
set -euo pipefail
wine_run=$1 prefix=$2 exe=$3 expected_exe=$4 fixtures=$5
work=$(mktemp -d "${TMPDIR:-/tmp}/strip-drive.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
# The Windows name of a path here: Wine's drive Z: is the root.
winpath() { printf 'Z:%s' "${1//\//\\}"; }
# strip [< IN] ARGS...: runs the program; $status, out and err hold what came of it.
strip() {
  set +e
  "$wine_run" "$prefix" "$exe" "$@" >out 2>err
  status=$?
  set -e
}
expect() {  # NAME STATUS ERR-TEXT (empty: nothing said)
  local said
  said=$(cat err)
  [ "$status" = "$2" ] || fail "$1: exit status $status, not $2 (${said})"
  if [ -z "$3" ]; then
    [ -z "$said" ] || fail "$1: said '$said'"
  else
    [[ $said == *"$3"* ]] || fail "$1: said '$said', not '$3'"
    [ "$(wc -l <err)" = 1 ] || fail "$1: more than one line: '$said'"
  fi
}
same_bytes() {  # NAME GOT WANT
  cmp -s "$2" "$3" || fail "$1: $2 is not the model's bytes"
}

# Every fixture by the model, to a file, to standard output and from standard input.
for f in "$fixtures"/*.asm "$fixtures"/*.s "$fixtures"/*.S; do
  name=$(basename "$f")
  cp "$f" "in-$name"
  "$wine_run" "$prefix" "$expected_exe" "in-$name" "want-$name" >/dev/null 2>&1 ||
    { fail "$name: the byte model could not run"; continue; }
  strip "in-$name" "out-$name"
  expect "$name to a file" 0 ""
  same_bytes "$name to a file" "out-$name" "want-$name"
  strip "in-$name"
  expect "$name to standard output" 0 ""
  same_bytes "$name to standard output" out "want-$name"
  strip - <"in-$name"
  expect "$name from standard input" 0 ""
  same_bytes "$name from standard input" out "want-$name"
done

printf 'mov ax, 1 ; c\r\n; gone\r\nnop\n' >in.asm
printf 'mov ax, 1 \r\nnop\r\n' >want.asm
printf 'old\r\n' >old.asm
printf '; only\r\n' >empty.asm
mkdir folder
ln in.asm hard.asm

# NAME | STATUS | WHAT IS SAID | ARGUMENTS (words split at blanks)
while IFS='|' read -r name want said args; do
  [ -n "$name" ] || continue
  # shellcheck disable=SC2086
  strip $args
  expect "$name" "$want" "$said"
done <<'CASES'
missing input|2|cannot open 'none': No such file or directory|none
folder as input|2|cannot open 'folder': Is a directory|folder
no such folder for the output|2|cannot create 'no\out': No such file or directory|in.asm no\out
folder as output|2|cannot create 'folder': Is a directory|--force in.asm folder
existing output|2|'old.asm' exists; use --force to replace it|in.asm old.asm
another name of the input|2|'hard.asm' and 'in.asm' are the same file|--force in.asm hard.asm
no line kept|1|'empty.asm': no line to keep; nothing written|empty.asm new.asm
device as input|2|cannot open 'nul': not a regular file|nul
device with an extension as input|2|cannot open 'COM1.asm': not a regular file|COM1.asm
device as output|2|cannot create 'con.asm': Invalid argument|in.asm con.asm
device path as output|2|cannot create '\\.\nul': Invalid argument|in.asm \\.\nul
wildcard that matches nothing|2|cannot open '*.zzz': No such file or directory|*.zzz
wildcard that matches too many|2|too many operands:|*.asm
unknown option|2|unknown option '--bogus' (try --help)|--bogus in.asm
ambiguous option|2|option '--f' is ambiguous|--f in.asm
unknown syntax|2|unknown syntax 'zz'|--syntax=zz in.asm
too many operands|2|too many operands: 'c' (try --help)|in.asm b c
no input|2|no INPUT given (try --help)|--force
jobs without a target|2|-j needs -t DIR (try --help)|-j 2 in.asm
batch into the input's own folder|2|'./in.asm' and 'in.asm' are the same file|--force -t . in.asm
CASES
[ ! -e new.asm ] || fail "no line kept: new.asm was made"
[ "$(cat old.asm)" = $'old\r' ] || fail "existing output: old.asm was changed"

# --force replaces once the text is whole; the same name given twice converts the file where
# it stands, in any letter case, since one folder takes both for one name.
strip --force in.asm old.asm
expect "forced" 0 ""
same_bytes "forced" old.asm want.asm
cp in.asm self.asm
strip --force self.asm SELF.ASM
expect "one name in two cases" 0 ""
same_bytes "one name in two cases" self.asm want.asm

# Standard output that is the input would feed on itself.
cp in.asm grow.asm
set +e
"$wine_run" "$prefix" "$exe" grow.asm >>grow.asm 2>err
status=$?
set -e
expect "standard output is the input" 2 "'grow.asm': input file is output file"
cmp -s grow.asm in.asm || fail "standard output is the input: grow.asm was written"

# Names outside code page 936 (Thai, and a character beyond the BMP) reach the file calls
# whole, and so does a wildcard that stands for them.
thai=$'\u0e17\u0e14\u0e2a\u0e2d\u0e1a.asm' emoji=$'\U0001F600.asm'
cp in.asm "$thai"
strip "$thai" "$emoji"
expect "names outside the code page" 0 ""
same_bytes "names outside the code page" "$emoji" want.asm
mkdir wild && cp in.asm "wild/$thai"
strip 'wild\*.ASM' "wild\\x.txt"
expect "wildcard in any letter case" 0 ""
same_bytes "wildcard in any letter case" wild/x.txt want.asm

# A \\?\ path, as the system's calls take the longest paths.
strip "\\\\?\\$(winpath "$work/in.asm")" "\\\\?\\$(winpath "$work/long.asm")"
expect "\\\\?\\ paths" 0 ""
same_bytes "\\\\?\\ paths" long.asm want.asm

# Many files into a folder: each fixture as the single form wrote it, the failures each on a
# line of its own in the order of the names, the worst status; two names that the folder
# takes for one stop all before anything is written, and so does a missing folder.
mkdir batch
strip -t batch in-*
expect "batch" 0 ""
for f in in-*; do same_bytes "batch: $f" "batch/$f" "want-${f#in-}"; done
mkdir mixed
strip -j 1 -t mixed in.asm empty.asm none
[ "$status" = 2 ] || fail "mixed batch: exit status $status"
[ "$(cat err)" = "tarvelin-strip: 'empty.asm': no line to keep; nothing written
tarvelin-strip: cannot open 'none': No such file or directory" ] || fail "mixed batch: said '$(cat err)'"
same_bytes "mixed batch" mixed/in.asm want.asm
mkdir -p clash/src clash/lib clash/out && cp in.asm clash/src/A.asm && cp in.asm clash/lib/a.asm
strip -t 'clash\out' 'clash\src\A.asm' clash/lib/a.asm
expect "names that differ in case only" 2 "would both be written to 'clash\out/a.asm'"
[ -z "$(ls clash/out)" ] || fail "names that differ in case only: something was written"
printf 'clash\\src\\A.asm\0clash/lib/a.asm\0' >clashlist
strip -t clash/out --files0-from=clashlist
expect "listed names that differ in case only" 2 "would be written to 'clash/out/a.asm' as an earlier file was"
strip -t none in.asm
expect "missing target" 2 "cannot use target directory 'none': No such file or directory"
mkdir listed && printf 'in.asm\0%s\0' "$thai" >list
strip -t listed --files0-from=list
expect "names from a list" 0 ""
same_bytes "names from a list" "listed/$thai" want.asm
mkdir wildbatch
strip -t wildbatch 'in-*.AsM' 'wild\*.asm'
expect "wildcards in a batch" 0 ""
[ "$(cd wildbatch && ls | sort | tr '\n' ' ')" = "$(cd . && ls in-*.asm | sort | tr '\n' ' ')$thai " ] ||
  fail "wildcards in a batch: $(ls wildbatch)"

# A tree: only the sources, laid out as cp -r would, under any spelling of the folders.
mkdir -p tree/src/sub tree/out
cp in.asm tree/src/A.ASM && cp in.asm tree/src/sub/b.inc && printf 'x\n' >tree/src/notes.txt
strip -r -t 'tree\out\' 'tree\src\'
expect "tree" 0 ""
same_bytes "tree" tree/out/src/A.ASM want.asm
same_bytes "tree" tree/out/src/sub/b.inc want.asm
[ ! -e tree/out/src/notes.txt ] || fail "tree: notes.txt was taken"
mkdir -p tree/other/SRC tree/out2
strip -r -t tree/out2 'tree\src' tree/other/SRC
expect "trees whose names differ in case only" 2 "tree/out2/SRC"
[ -z "$(ls tree/out2)" ] || fail "trees whose names differ in case only: something was written"
strip -r -t 'tree\src\sub' 'tree\src'
expect "a target inside the tree" 2 "into itself"

# The help and the version go to standard output; the help is that of the Linux companion.
strip --help
expect "help" 0 ""
grep -q -- '--files0-from=F' out || fail "help: $(head -1 out)"
strip --version
expect "version" 0 ""
grep -q '^tarvelin-strip ' out || fail "version: $(cat out)"

if [ "$failures" -gt 0 ]; then
  echo "strip_drive: $failures failures" >&2
  exit 1
fi
echo "strip_drive: every case passed"
