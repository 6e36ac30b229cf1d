#!/usr/bin/env bash
# Power cuts: what the program and korin-eeprom keep on disk (the profile,
# the emulated card's image, the backups) survives the power going at any
# moment, as a disk loses it: whatever sits in the disk's volatile cache,
# not yet covered by a completed flush, may be gone, in any subset. A
# missing flush of a file or of its directory shows as an empty, missing or
# older file on some such disk.
#
# The installed kernel boots in qemu (the VM of scripts/test-kernel-i2c.sh)
# once for each file system: ext4 (data=ordered, noauto_da_alloc, so that
# it does not make up for a missing flush at a rename) and XFS. The file
# system sits on the kernel's log-writes device-mapper target, which
# records every write that reaches the disk with its flush and FUA flags.
# tests/power_cut/power_cut_guest writes through the program's own code (one
# or more rounds of a programming run, twelve profile entries and a
# restore) and after each step puts a mark into the log. Then, in the same
# boot, it builds disks from the log, one crash state after another on RAM
# disks: at every mark, at flush and FUA entries, and between two flushes
# with a subset of the writes since the first (the seed draws which). Each
# is mounted on a copy (the journal is replayed), checked with the file
# system's own checker (e2fsck -fn, xfs_repair -n) and judged against the
# same steps done again on a RAM disk: each file is the one before the step
# in flight or after it, byte for byte, the card's image at most part-way
# through that step's bytes in offset order, every backup a step reported
# is there, a changed image has its backup; then a new programming run and
# korin-eeprom list-backups work on it.
#
# A row for each file system, one for each state that fails; the last line
# is "N passed, N failed, ..." with the states judged on each.
#
#   scripts/test-power-cut.sh [--states N] [--seed S] [--steps N] [--file-systems 'ext4 xfs']
#       (default 32 states on each file system after one round of 21 steps,
#       and a new seed; --steps 42 makes a second round replace every file
#       the first made; needs: scripts/setup.sh linux)
set -euo pipefail
cd "$(dirname "$0")/.."

. scripts/lib/vm.sh

build=${POWER_CUT_BUILD_DIR:-build-power-cut}
# About a minute and a half on two busy cores, beside the rest of
# scripts/test.sh: one round, every step's mark and some 10 other states.
states=32
seed=
file_systems=(ext4 xfs)
steps_per_round=21
steps=$steps_per_round
usage="usage: $0 [--states N] [--seed S] [--steps N] [--file-systems 'ext4 xfs']"
while [ $# -gt 0 ]; do
    case "$1" in
    --states) states=${2-}; shift 2 || { echo "$usage" >&2; exit 2; } ;;
    --seed) seed=${2-}; shift 2 || { echo "$usage" >&2; exit 2; } ;;
    --steps) steps=${2-}; shift 2 || { echo "$usage" >&2; exit 2; } ;;
    --file-systems) read -ra file_systems <<<"${2-}"; shift 2 || { echo "$usage" >&2; exit 2; } ;;
    *) echo "$usage" >&2; exit 2 ;;
    esac
done
case "x$states$seed$steps" in x*[!0-9]*) echo "$usage (whole numbers)" >&2; exit 2 ;; esac
[ "$states" -gt 0 ] && [ "$steps" -gt 0 ] || { echo "$usage (at least 1 state and 1 step)" >&2; exit 2; }
[ -n "$seed" ] || seed=$(( $(od -An -N2 -tu2 /dev/urandom) ))
echo "seed $seed, $states crash states on each file system after $steps steps" \
    "(again: $0 --states $states --seed $seed --steps $steps)"

# Nothing here waits for the guest against the clock but a hang: a boot
# whose console has said nothing new for this long.
hang_limit=600

vm_find_kernel virtio_pci virtio_blk crc32c_generic ext4 xfs dm-mod dm-log-writes brd
tool_path() {  # NAME: a program of the build machine, where Debian puts it
    command -v "$1" 2>/dev/null || ls /usr/sbin/"$1" /sbin/"$1" 2>/dev/null | head -n1 || true
}
for t in mkfs.ext4 e2fsck mkfs.xfs xfs_repair dmsetup; do
    [ -n "$(tool_path "$t")" ] || give_up T "$t is installed" "not found (scripts/setup.sh linux installs it)"
done

# --- The guest's programs -------------------------------------------------------

# This script owns its build directory and sets every cache option it needs.
# Optimised: the guest may run it on an emulated processor.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DDALCREST_WERROR=ON -DDALCREST_TESTS=ON \
    -DDALCREST_BENCH=OFF >/dev/null
cmake --build "$build" --target power_cut_guest korin-eeprom KorinTV2K -j"$(nproc)" >/dev/null

vm_new_root "$build/vm"
mkdir -p "$root"/{etc,mnt}
ln -s /proc/mounts "$root/etc/mtab"
add_with_libraries /bin/busybox bin/busybox
add_with_libraries "$(tool_path e2fsck)" bin/e2fsck
add_with_libraries "$(tool_path xfs_repair)" bin/xfs_repair
add_with_libraries "$(tool_path dmsetup)" bin/dmsetup
add_with_libraries "$build/tests/power_cut_guest" test/power_cut_guest
add_with_libraries "$build/bin/korin-eeprom" test/korin-eeprom
add_with_libraries "$build/bin/KorinTV2K.dll" test/KorinTV2K.dll
# A smaller archive unpacks sooner on an emulated processor.
strip --strip-debug "$root"/test/* "$root"/bin/e2fsck "$root"/bin/xfs_repair "$root"/bin/dmsetup \
    "$root"/lib*/*.so* "$root"/lib/*/*.so* "$root"/usr/lib/*/*.so* 2>/dev/null || true
# crc32c first: ext4, its journal and XFS ask the crypto layer for it, and
# there is no modprobe here to load it on demand.
vm_add_modules crc32c_generic virtio_pci virtio_blk ext4 xfs dm-mod dm-log-writes brd
# Five RAM disks as large as the largest file system (they take memory only
# where written).
disk_mib=300
vm_module_args brd "rd_nr=5 rd_size=$((disk_mib * 1024)) max_part=0"

cat >"$root/init" <<'EOF'
#!/bin/busybox sh
. /vm-start
fs= steps= states= seed=
for word in $(cat /proc/cmdline); do
    case "$word" in
    pc.fs=*) fs=${word#pc.fs=} ;;
    pc.steps=*) steps=${word#pc.steps=} ;;
    pc.states=*) states=${word#pc.states=} ;;
    pc.seed=*) seed=${word#pc.seed=} ;;
    esac
done
echo "pc: init at $(cut -d' ' -f1 /proc/uptime) s"
tries=0
while [ ! -b /dev/vda ] && [ $tries -lt 300 ]; do sleep 0.1; tries=$((tries + 1)); done
# All the writing and judging is on RAM disks, which lose no request; the
# VM's one disk only brings the file system as made. ram0 is the disk the
# writer uses, through the log on ram1; the crash states are built on ram2
# and ram3, which start as ram0 did: ram2 keeps each as the cut left it,
# ram3 is mounted, checked and then mended from ram2 where the log of its
# writes on ram4 says it changed.
/test/power_cut_guest copy /dev/vda /dev/ram0 /dev/ram2 /dev/ram3 || echo "pc: copy failed"
# Only the writer's own flushes, not a timer, put its files on the disk: a
# missing one shows on every run, not only on a slow one.
echo 0 >/proc/sys/vm/dirty_writeback_centisecs
[ ! -w /proc/sys/fs/xfs/xfssyncd_centisecs ] || echo 720000 >/proc/sys/fs/xfs/xfssyncd_centisecs
options=
[ "$fs" != ext4 ] || options="-o data=ordered,noauto_da_alloc,commit=300"
dmsetup --noudevsync create pc-log --table "0 $(blockdev --getsz /dev/ram0) log-writes /dev/ram0 /dev/ram1" ||
    echo "pc: dmsetup create failed"
# No udev here to make the device's name.
dmsetup mknodes pc-log
if mount -t "$fs" $options /dev/mapper/pc-log /mnt; then
    echo "pc: writer's disk mounted"
else
    echo "pc: mount failed"
fi
/test/power_cut_guest write /mnt/w "$steps" /dev/mapper/pc-log
umount /mnt
# Removing the target writes out the end of the log.
dmsetup --noudevsync remove pc-log || echo "pc: dmsetup remove failed"
echo "pc: judging at $(cut -d' ' -f1 /proc/uptime) s"
/test/power_cut_guest judge "$fs" /dev/ram1 /dev/ram2 /dev/ram3 /dev/ram4 w "$steps" "$states" "$seed"
echo "pc: end at $(cut -d' ' -f1 /proc/uptime) s"
poweroff -f
EOF
chmod 755 "$root/init"
vm_pack
# The RAM disks (the XFS ones hold some 70 MiB each), and xfs_repair.
ram_mib=$((ram_mib + 1024))
# Warnings and errors of the guest kernel show on its console.
base_append="$vm_append loglevel=4"

# --- The boots ------------------------------------------------------------------

show_console() {  # FILE
    echo "--- qemu said:"
    cat "$vm/qemu.log"
    echo "--- the VM's console (last lines):"
    tail -n 25 "$1"
}

# Waits for the guest to end, however long it takes while its console
# grows; a console that stays the same for hang_limit seconds is a hang.
await_guest() {
    local size=-1 now quiet_since=$SECONDS
    while kill -0 "$qemu_pid" 2>/dev/null; do
        now=$(stat -c %s "$console" 2>/dev/null || echo 0)
        if [ "$now" != "$size" ]; then
            size=$now
            quiet_since=$SECONDS
        elif [ $((SECONDS - quiet_since)) -ge "$hang_limit" ]; then
            return 1
        fi
        sleep 0.5
    done
    return 0
}

accel=
judged_summary=
SECONDS=0
for i in "${!file_systems[@]}"; do
    fs=${file_systems[$i]}
    console=$vm/console-$fs.log
    text=$vm/console-$fs.txt
    case "$fs" in
    ext4)
        size=64M
        make_fs() { mkfs.ext4 -q -F -E lazy_itable_init=0,lazy_journal_init=0 "$1"; }
        ;;
    xfs)
        # The smallest XFS mkfs.xfs makes.
        size=300M
        make_fs() { "$(tool_path mkfs.xfs)" -q -f "$1"; }
        ;;
    esac
    rm -f "$vm"/disk-*.img
    truncate -s "$size" "$vm/disk-data.img"
    # Inode tables and journal made now, so that no write of the guest's
    # kernel in the background comes between the writer's.
    make_fs "$vm/disk-data.img"
    disk_args=(-drive "file=$vm/disk-data.img,format=raw,if=virtio,cache=unsafe,readonly=on")
    vm_append="$base_append pc.fs=$fs pc.steps=$steps pc.states=$states pc.seed=$((seed * 2 + i))"
    if [ -z "$accel" ]; then vm_choose_accel "^pc: init" "${disk_args[@]}"; else vm_start "$accel" "${disk_args[@]}"; fi
    hung=
    await_guest || hung=1
    vm_stop
    tr -d '\r' <"$console" >"$text"

    summary=$(sed -n "s/^pc-judge: $fs \([0-9]*\) states judged, \([0-9]*\) failed\$/\1 \2/p" "$text" | tail -n1)
    failures=$(grep -c '^pc-state: [0-9/]* .*: FAIL ' "$text" || true)
    # Each failing state with what it said before its verdict.
    awk -v max=12 '
        /^pc-state: detail / { sub(/^pc-state: detail /, "     "); detail = detail $0 "\n"; next }
        /^pc-state: / {
            if ($0 ~ /: FAIL /) {
                shown++
                if (shown <= max) { line = $0; sub(/^pc-state: /, "", line); printf "FAIL %s\n%s", line, detail }
            }
            detail = ""
        }
        END { if (shown > max) printf "     (%d more states failed)\n", shown - max }
    ' "$text" >"$vm/failures-$fs.txt"
    while IFS= read -r line; do
        case "$line" in
        "FAIL "*) row FAIL "$fs" "${line#FAIL }" ;;
        *) echo "$line" ;;
        esac
    done <"$vm/failures-$fs.txt"
    # The states not shown count all the same.
    [ "$failures" -le 12 ] || failed=$((failed + failures - 12))
    if grep -q '^pc: mount failed' "$text"; then
        row FAIL "$fs" "the writer's disk did not mount ($fs on the log)"
        show_console "$text"
    elif grep -q '^pc: writer FAIL' "$text"; then
        row FAIL "$fs" "the writer: $(sed -n 's/^pc: writer FAIL //p' "$text" | head -n1)"
        show_console "$text"
    elif grep -q '^pc-judge: FAIL' "$text"; then
        row FAIL "$fs" "the crash states could not be judged: $(sed -n 's/^pc-judge: FAIL //p' "$text" | head -n1)"
        show_console "$text"
    elif [ -n "$hung" ]; then
        row FAIL "$fs" "the VM hung: its console said nothing new for $hang_limit s ($accel)"
        show_console "$text"
    elif [ -z "$summary" ]; then
        row FAIL "$fs" "the VM ended before it had judged every crash state ($accel)"
        show_console "$text"
    else
        read -r count bad <<<"$summary"
        if [ "$bad" = 0 ] && [ "$failures" = 0 ] && [ "$count" -gt 0 ]; then
            marks=$(grep -c '^pc-state: .*(mark)' "$text" || true)
            flushes=$(grep -c '^pc-state: .*(\(flush\|FUA\))' "$text" || true)
            between=$(grep -c '^pc-state: .*(between flushes' "$text" || true)
            logged=$(sed -n "s/^pc-judge: $fs: the log holds //p" "$text")
            row ok "$fs" "$count crash states judged: $marks at marks, $flushes at flushes and FUA writes, $between between flushes (the log: $logged)"
        elif [ "$failures" = 0 ]; then
            row FAIL "$fs" "$bad of $count crash states failed, but none said why"
            show_console "$text"
        fi
        judged_summary+="${judged_summary:+, }$fs $count"
    fi
done
echo "judged on $accel in $SECONDS s ($kernel_version, ${ram_mib} MiB)"
finish ", seed $seed; crash states judged: ${judged_summary:-none}"
