#!/usr/bin/env bash
# Saves meeting a power cut on real file systems.
#
# Each file system is made in an image file on a tmpfs of the test's own and loop-mounted.
# The image file receives exactly the writes that the file system sent to its block device;
# whatever it still holds in its caches is not there. So a copy of the image, taken the
# instant a way of saving ends and without unmounting or syncing, is the disk as a power cut
# at that instant leaves it. Each copy is then repaired or replayed as the next boot would
# (e2fsck -fy; a mount replays the xfs and btrfs logs), mounted, and every file that the
# program reported written is checked: it must hold the new text, not the old, nothing, or
# anything else.
#
# Then a FUSE pass-through that writes down each flush it is handed: every file reported
# written must have had its own fsync or fdatasync there (a flush of the whole file system
# never reaches a FUSE server). And the same server failing every fsync: every file must be
# reported failed, and none written.
#
#   power_cut.sh TARVELIN_STRIP TARVELIN_BENCH_STEPS [FLUSH_COUNTING_FS]
#
# Exit 0 when every save kept its promise, 1 when one did not, 77 (skipped) where it cannot
# run: not root, no loop device, no mount namespace.
set -uo pipefail
strip=$(realpath "$1") steps=$(realpath "$2") server=${3:+$(realpath "$3")}
skip() { echo "skipped: $*"; exit 77; }

[ "$(id -u)" -eq 0 ] || skip "mounting loop images needs root"
[ -e /dev/loop-control ] || skip "no loop devices (/dev/loop-control)"
# Every mount of the test lives in a mount namespace of its own and goes with it.
if [ -z "${TARVELIN_POWER_CUT_NS:-}" ]; then
  unshare -m --propagation private true 2>/dev/null || skip "no mount namespace of the test's own"
  TARVELIN_POWER_CUT_NS=1 exec unshare -m --propagation private bash "$0" "$@"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/tarvelin-power-cut-XXXXXX")
fuse_pid=
cleanup() {
  [ -n "$fuse_pid" ] && { umount -l "$work/fuse" 2>/dev/null; wait "$fuse_pid" 2>/dev/null; }
  # The loop devices of `mount -o loop` go with their mounts.
  for m in $(findmnt -rn -o TARGET | grep "^$work/" | sort -r); do umount "$m" 2>/dev/null; done
  umount "$work" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' TERM INT HUP
mount -t tmpfs -o size=3g,mode=700 tarvelin-power-cut "$work" || skip "no tmpfs can be mounted"
losetup -f >/dev/null 2>&1 || skip "no free loop device"

# What broke, told after the table that shows it.
failures=()
fail() { failures+=("FAIL: $*"); }
told() {
  [ ${#failures[@]} -eq 0 ] || printf '%s\n' "${failures[@]}"
  failed=$((failed + ${#failures[@]}))
  failures=()
}
failed=0 checked=0

# The sources, of many sizes (a few lines to several blocks), their copies as the program
# writes them (on the tmpfs, where nothing is lost), and old texts to replace.
files=400
mkdir "$work/src" "$work/new" "$work/old"
awk -v n=$files -v dir="$work" 'BEGIN {
  for (i = 1; i <= n; i++) {
    lines = (i % 50 == 0) ? 3000 : 1 + (i * 37) % 120
    f = sprintf("%s/src/f%03d.asm", dir, i)
    for (j = 1; j <= lines; j++) printf "  mov r%d, %d ; step %d of file %d\n", j % 16, j, j, i > f
    close(f)
    f = sprintf("%s/old/f%03d.asm", dir, i)
    for (j = 1; j <= 1 + i % 7; j++) printf "old text %d of file %d\r\n", j, i > f
    close(f)
  }
}'
"$strip" -t "$work/new" "$work"/src/*.asm || { echo "FAIL: the reference copies"; exit 1; }
(cd "$work/new" && md5sum -- *.asm) >"$work/new.sums"
(cd "$work/old" && md5sum -- *.asm) >"$work/old.sums"

# The ways of saving, each into a folder of its own: WAY FILES OLD, where OLD says whether
# the folder first holds synced old files to replace. The window's way is the window's own
# save step on the real file layer; the single form with --force saves through the same
# code.
ways=(
  "single 150 no"
  "single--force 150 yes"
  "batch 400 no"
  "batch--force 400 yes"
  "window 60 yes"
)

# The first COUNT names.
names() { seq -f 'f%03g.asm' "$1"; }

# Puts the old texts of the first COUNT files into DIR.
old_files() { # COUNT DIR
  local name
  for name in $(names "$1"); do cp "$work/old/$name" "$2/"; done
}

# Runs one way into DIR; 0 when the program said that every file was written.
save() { # WAY COUNT DIR
  local way=$1 count=$2 dir=$3 name status=0
  local names
  mapfile -t names < <(names "$count")
  case $way in
    single) for name in "${names[@]}"; do "$strip" "$work/src/$name" "$dir/$name" || status=1; done ;;
    single--force)
      for name in "${names[@]}"; do "$strip" --force "$work/src/$name" "$dir/$name" || status=1; done ;;
    batch) "$strip" -t "$dir" "${names[@]/#/$work/src/}" || status=1 ;;
    batch--force) "$strip" --force -t "$dir" "${names[@]/#/$work/src/}" || status=1 ;;
    window) for name in "${names[@]}"; do "$steps" "$work/src/$name" "$dir/$name" || status=1; done ;;
  esac
  return $status
}

# What the first COUNT files of DIR hold: "written lost torn old".
classify() { # DIR COUNT
  local dir=$1 count=$2
  (cd "$dir" && find . -maxdepth 1 -name 'f*.asm' -printf '%f\0' | xargs -0r md5sum) |
    awk -v count="$count" -v newf="$work/new.sums" -v oldf="$work/old.sums" '
      FILENAME == newf { want[$2] = $1; next }
      FILENAME == oldf { old[$2] = $1; next }
      { have[$2] = $1 }
      END {
        for (i = 1; i <= count; i++) {
          n = sprintf("f%03d.asm", i)
          if (!(n in have)) lost++
          else if (have[n] == want[n]) written++
          else if (have[n] == old[n]) still++
          else torn++
        }
        printf "%d %d %d %d\n", written, lost, torn, still
      }' "$work/new.sums" "$work/old.sums" -
}

# Mounts IMAGE at MNT through a loop device of its own, which goes with the mount; tried
# again while the loop devices are taken by others.
loop_mount() { # IMAGE MNT [OPTIONS]
  local tries
  for tries in 1 2 3 4 5; do
    mount -o "loop${3:+,$3}" "$1" "$2" 2>"$work/mount.log" && return 0
    sleep 0.2
  done
  return 1
}

# The next boot's repair of a copy, before it is mounted.
repair() { # FS IMAGE
  case $1 in
    ext*)
      e2fsck -fy "$2" >"$2.fsck" 2>&1
      [ $? -lt 4 ] || { cat "$2.fsck"; return 1; }
      ;;
  esac
  return 0
}

# Each file system: NAME SIZE MKFS...
filesystems=(
  "ext2 64M mkfs.ext2 -q -F"
  "ext4 64M mkfs.ext4 -q -F"
  "ext4-no-journal 64M mkfs.ext4 -q -F -O ^has_journal"
  "xfs 320M mkfs.xfs -q -f"
  "btrfs 128M mkfs.btrfs -q -f"
)
table=$(printf '%-16s %-14s %7s %7s %5s %5s %9s %s' "file system" way files written lost torn "still old" note)
for entry in "${filesystems[@]}"; do
  read -r fs size mkfs <<<"$entry"
  if ! command -v "${mkfs%% *}" >/dev/null; then
    table+=$'\n'"$(printf '%-16s skipped: no %s (scripts/setup.sh installs it)' "$fs" "${mkfs%% *}")"
    continue
  fi
  image=$work/$fs.img mnt=$work/mnt
  mkdir -p "$mnt"
  truncate -s "$size" "$image"
  # shellcheck disable=SC2086
  if ! $mkfs "$image" >"$work/mount.log" 2>&1 || ! loop_mount "$image" "$mnt"; then
    table+=$'\n'"$(printf '%-16s skipped: cannot be made or mounted here: %s' "$fs" "$(tail -1 "$work/mount.log")")"
    continue
  fi
  checked=$((checked + 1))
  notes=()
  for w in "${ways[@]}"; do
    read -r way count old <<<"$w"
    dir=$mnt/$way
    mkdir "$dir"
    [ "$old" = yes ] && old_files "$count" "$dir"
    # What was there before the way began is on the disk.
    sync -f "$mnt"
    note=
    save "$way" "$count" "$dir" || note="the program reported a failure"
    # The power cut: the disk as it is now.
    cp --sparse=always "$image" "$image.$way"
    notes+=("$note")
  done
  umount "$mnt"
  rm -f "$image"
  i=0
  for w in "${ways[@]}"; do
    read -r way count old <<<"$w"
    copy=$image.$way note=${notes[i++]}
    counts="- - - -"
    if ! repair "$fs" "$copy"; then
      note+=" the repair failed"
    elif ! loop_mount "$copy" "$mnt" "$([ "$fs" = xfs ] && echo nouuid)"; then
      note+=" the copy does not mount: $(tail -1 "$work/mount.log")"
    else
      counts=$(classify "$mnt/$way" "$count")
      umount "$mnt"
    fi
    rm -f "$copy" "$copy.fsck"
    read -r written lost torn still <<<"$counts"
    table+=$'\n'"$(printf '%-16s %-14s %7s %7s %5s %5s %9s %s' "$fs" "$way" "$count" "$written" "$lost" "$torn" "$still" "$note")"
    { [ "$written" = "$count" ] && [ -z "$note" ]; } ||
      fail "$fs, $way: of $count files reported written, $written hold the new text after the power cut${note:+ ($note)}"
  done
done
echo "After a power cut the instant each way of saving ended:"
echo "$table"
told

# The FUSE pass-through: its log of the flushes of each file, then the same server failing
# every fsync.
if [ -z "$server" ]; then
  echo "FUSE: skipped, the suite was built without libfuse3 (scripts/setup.sh installs it)"
elif ! [ -c /dev/fuse ] || ! { : </dev/fuse; } 2>/dev/null; then
  echo "FUSE: skipped, /dev/fuse cannot be opened here"
else
  mkdir "$work/back" "$work/fuse"
  checked=$((checked + 1))
  # Starts the server over the folder BACK, logging into LOG; waits until it is mounted.
  start_fuse() { # LOG [--fail-fsync]
    rm -rf "${work:?}"/back/*
    : >"$1"
    "$server" ${2:+"$2"} "$work/back" "$1" "$work/fuse" >"$work/fuse.out" 2>&1 &
    fuse_pid=$!
    local tries=0
    until findmnt -rn -o FSTYPE "$work/fuse" | grep -q fuse; do
      if ((++tries > 100)) || ! kill -0 "$fuse_pid" 2>/dev/null; then
        echo "FUSE: the server did not mount: $(cat "$work/fuse.out")"
        return 1
      fi
      sleep 0.05
    done
  }
  stop_fuse() {
    umount "$work/fuse"
    wait "$fuse_pid"
    fuse_pid=
  }
  fuse_ways=("single 60 no" "single--force 60 yes" "batch 400 no" "batch--force 400 yes")
  echo
  echo "Through a FUSE pass-through: the flushes that the server was handed for each file"
  printf '%-14s %7s %7s %18s %8s %8s\n' way files written "without own fsync" fsyncs flushes
  for w in "${fuse_ways[@]}"; do
    read -r way count old <<<"$w"
    start_fuse "$work/fuse.log" || { fail "the FUSE server"; break; }
    mkdir "$work/fuse/$way"
    [ "$old" = yes ] && old_files "$count" "$work/fuse/$way"
    : >"$work/fuse.log"
    save "$way" "$count" "$work/fuse/$way"
    status=$?
    stop_fuse
    read -r written lost torn still <<<"$(classify "$work/back/$way" "$count")"
    # Each written file by its inode in the folder under the server.
    read -r unflushed fsyncs flushes <<<"$(
      find "$work/back/$way" -maxdepth 1 -name 'f*.asm' -printf '%i\n' |
        awk -v logf="$work/fuse.log" '
          FILENAME == logf { if ($1 == "flush") fl[$2]++; else if ($1 != "fsyncdir") fs[$2]++; next }
          { if (!($1 in fs)) none++; s += fs[$1]; f += fl[$1] }
          END { printf "%d %d %d\n", none, s, f }' "$work/fuse.log" -)"
    printf '%-14s %7s %7s %18s %8s %8s\n' "$way" "$count" "$written" "$unflushed" "$fsyncs" "$flushes"
    { [ "$status" -eq 0 ] && [ "$written" = "$count" ]; } ||
      fail "FUSE, $way: $written of $count files written (exit status $status)"
    [ "$unflushed" -eq 0 ] ||
      fail "FUSE, $way: $unflushed files reported written, but the server was handed no fsync of them"
  done
  told

  echo
  echo "Through a FUSE pass-through whose every fsync of a file, or of a folder, fails (EIO)"
  printf '%-16s %-14s %7s %12s %16s %9s %9s\n' failing way files "exit status" "reported failed" \
    "new text" "still old"
  # A file whose data cannot be flushed never takes the name; one whose folder cannot be
  # flushed has it, but is not reported written either.
  fuse_ways=("fsync single 40 no" "fsync single--force 40 yes" "fsync batch 200 no"
    "fsync batch--force 200 yes" "fsyncdir single 40 no" "fsyncdir batch 200 no")
  for w in "${fuse_ways[@]}"; do
    read -r failing way count old <<<"$w"
    start_fuse "$work/fuse.log" "--fail-$failing" || { fail "the FUSE server"; break; }
    mkdir "$work/fuse/$way"
    [ "$old" = yes ] && old_files "$count" "$work/fuse/$way"
    force=()
    [ "$old" = yes ] && force=(--force)
    statuses=
    if [[ $way == single* ]]; then
      for name in $(names "$count"); do
        "$strip" "${force[@]}" "$work/src/$name" "$work/fuse/$way/$name" 2>>"$work/fuse.err"
        statuses+=" $?"
      done
      statuses=$(tr ' ' '\n' <<<"$statuses" | sort -u | paste -sd, | sed 's/^,//')
    else
      mapfile -t inputs < <(names "$count" | sed "s|^|$work/src/|")
      "$strip" "${force[@]}" -t "$work/fuse/$way" "${inputs[@]}" 2>"$work/fuse.err"
      statuses=$?
    fi
    stop_fuse
    # A failure line names its output.
    reported=$(names "$count" | grep -cFf - <(grep -oE 'f[0-9]{3}\.asm' "$work/fuse.err" | sort -u))
    read -r written lost torn still <<<"$(classify "$work/back/$way" "$count")"
    printf '%-16s %-14s %7s %12s %16s %9s %9s\n' "$failing" "$way" "$count" "$statuses" \
      "$reported" "$written" "$still"
    { [ "$statuses" = 2 ] && [ "$reported" = "$count" ]; } ||
      fail "FUSE failing $failing, $way: exit status $statuses, $reported of $count files reported failed"
    if [ "$failing" = fsync ] && [ "$written" != 0 ]; then
      fail "FUSE failing fsync, $way: $written files took the new text although their data was never flushed"
    fi
    rm -f "$work/fuse.err"
  done
  told
fi

[ "$failed" -eq 0 ] || exit 1
[ "$checked" -gt 0 ] || skip "no file system of the table could be made and mounted here, and no FUSE"
echo PASS
