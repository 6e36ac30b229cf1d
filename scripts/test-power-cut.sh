#!/usr/bin/env bash
# Power cuts: what the program and korin-eeprom keep on disk (the profile,
# the emulated card's image, the backups) survives the power going at any
# moment. A killed process is the easy case: the kernel still writes out
# what it wrote. A power cut loses the page cache, and only what was flushed
# in the right order is there after the reboot; a missing flush of a file
# or of its directory shows as an empty, missing or older file.
#
# The installed kernel boots in qemu (the VM of scripts/test-kernel-i2c.sh)
# on a small ext4 disk, a raw image file here, mounted with
# data=ordered,noauto_da_alloc so that the file system does not make up for
# a missing flush with its rename heuristic. In the VM,
# tests/power_cut/power_cut_guest writes round after round through the
# program's own code and reports each step on the serial console once it
# has returned. At a moment drawn from the seed (a step, then up to 250 ms
# more) qemu is killed outright: the guest's page cache is gone and the
# disk image keeps what the guest had written out. The VM then boots again
# on the same disk, runs e2fsck -fn, and the guest checks what it finds
# against the same steps done again on a RAM disk: each file is the one
# before the cut step or after it, byte for byte; every backup a step
# reported is there, whole, and any other is the card as it was when taken;
# then a new programming run and korin-eeprom list-backups work on what was
# recovered. That boot goes on to the next round's writer, in a directory
# of its own on the same disk.
#
# Each round is a row; the last line is "N passed, N failed, seed S".
#
#   scripts/test-power-cut.sh [--rounds N] [--seed S]
#       (default 4 rounds and a new seed; needs: scripts/setup.sh linux)
set -euo pipefail
cd "$(dirname "$0")/.."

. scripts/lib/vm.sh

build=${POWER_CUT_BUILD_DIR:-build-power-cut}
# About two minutes on two busy cores, beside the rest of scripts/test.sh.
rounds=4
seed=
while [ $# -gt 0 ]; do
    case "$1" in
    --rounds) rounds=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    *) echo "usage: $0 [--rounds N] [--seed S]" >&2; exit 2 ;;
    esac
done
case "$rounds$seed" in *[!0-9]*) echo "usage: $0 [--rounds N] [--seed S] (whole numbers)" >&2; exit 2 ;; esac
[ -n "$seed" ] || seed=$(( $(od -An -N2 -tu2 /dev/urandom) ))
echo "seed $seed, $rounds rounds (again: $0 --rounds $rounds --seed $seed)"
# bash's own generator, so that the same seed cuts at the same moments.
RANDOM=$seed

# A boot that has not reached the writer, or the end, by then has hung.
boot_limit=120
# The cut comes this long at most after the step drawn.
max_delay_ms=250

vm_find_kernel virtio_pci virtio_blk crc32c_generic ext4

# --- The guest's programs -------------------------------------------------------

# This script owns its build directory and sets every cache option it needs.
# Optimised: the guest runs it on an emulated processor.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DDALCREST_WERROR=ON -DDALCREST_TESTS=ON \
    -DDALCREST_BENCH=OFF >/dev/null
cmake --build "$build" --target power_cut_guest korin-eeprom KorinTV2K -j"$(nproc)" >/dev/null

vm_new_root "$build/vm"
mkdir -p "$root"/{etc,mnt}
ln -s /proc/mounts "$root/etc/mtab"
add_with_libraries /bin/busybox bin/busybox
add_with_libraries "$(command -v e2fsck || echo /sbin/e2fsck)" bin/e2fsck
add_with_libraries "$build/tests/power_cut_guest" test/power_cut_guest
add_with_libraries "$build/bin/korin-eeprom" test/korin-eeprom
add_with_libraries "$build/bin/KorinTV2K.dll" test/KorinTV2K.dll
# A smaller archive unpacks sooner on the emulated processor.
strip --strip-debug "$root"/test/* "$root"/lib*/*.so* "$root"/lib/*/*.so* 2>/dev/null || true
# crc32c first: ext4 and its journal ask the crypto layer for it, and there
# is no modprobe here to load it on demand.
vm_add_modules crc32c_generic virtio_pci virtio_blk ext4

cat >"$root/init" <<'EOF'
#!/bin/busybox sh
. /vm-start
check=
write=
for word in $(cat /proc/cmdline); do
    case "$word" in
    pc.check=*) check=${word#pc.check=} ;;
    pc.write=*) write=${word#pc.write=} ;;
    esac
done
echo "pc: init at $(cut -d' ' -f1 /proc/uptime) s"
tries=0
while [ ! -b /dev/vda ] && [ $tries -lt 100 ]; do sleep 0.1; tries=$((tries + 1)); done
options=data=ordered,noauto_da_alloc
if [ -n "$check" ]; then
    # pc.check=DIR:LAST:SUM. Mounting replays the journal, as a boot
    # would; e2fsck then judges the file system it leaves.
    dir=${check%%:*}
    rest=${check#*:}
    mount -t ext4 -o $options /dev/vda /mnt && umount /mnt || echo "pc: the first mount failed"
    e2fsck -fn /dev/vda >/run/fsck.log 2>&1
    fsck=$?
    [ $fsck = 0 ] || sed 's/^/pc-check: detail e2fsck: /' /run/fsck.log
    mount -t ext4 -o $options /dev/vda /mnt || echo "pc: mount failed"
    /test/power_cut_guest check "/mnt/$dir" "${rest%%:*}" "${rest#*:}" $fsck
    echo "pc: checked at $(cut -d' ' -f1 /proc/uptime) s"
fi
if [ -n "$write" ]; then
    grep -q " /mnt " /proc/mounts || mount -t ext4 -o $options /dev/vda /mnt || echo "pc: mount failed"
    /test/power_cut_guest write "/mnt/$write"
fi
echo "pc: end"
poweroff -f
EOF
chmod 755 "$root/init"
vm_pack

# --- The disk -------------------------------------------------------------------

disk=$vm/disk.img
truncate -s 64M "$disk"
# Inode tables and journal made now, so the guest's kernel does not write
# them in the background while the test runs.
mkfs.ext4 -q -F -E lazy_itable_init=0,lazy_journal_init=0 "$disk"
disk_args=(-drive "file=$disk,format=raw,if=virtio,cache=writeback")
base_append=$vm_append

# --- The rounds -----------------------------------------------------------------

# Waits for a line of the console, polling often: the cut should come soon
# after the step it follows.
wait_for_line() {  # PATTERN DEADLINE-SECONDS
    while [ "$SECONDS" -lt "$2" ]; do
        grep -q "$1" "$console" 2>/dev/null && return 0
        grep -q "^pc: writer FAIL" "$console" 2>/dev/null && return 1
        kill -0 "$qemu_pid" 2>/dev/null || return 1
        sleep 0.01
    done
    return 1
}
cut_power() {
    kill -KILL "$qemu_pid" 2>/dev/null || true
    wait "$qemu_pid" 2>/dev/null || true
    qemu_pid=
}
show_console() {  # FILE
    echo "--- qemu said:"
    cat "$vm/qemu.log"
    echo "--- the VM's console (last lines):"
    tail -n 25 "$1"
}

accel=
last=-1
sum=0
cut_at=
SECONDS=0
for ((boot = 1; boot <= rounds + 1; boot++)); do
    console=$vm/console-$boot.log
    text=$vm/console-$boot.txt
    words=
    [ $boot -gt 1 ] && words+=" pc.check=r$((boot - 1)):$last:$sum"
    [ "$boot" -le "$rounds" ] && words+=" pc.write=r$boot"
    vm_append="$base_append$words"
    deadline=$((SECONDS + boot_limit))
    if [ -z "$accel" ]; then vm_choose_accel "^pc: init" "${disk_args[@]}"; else vm_start "$accel" "${disk_args[@]}"; fi

    cut=
    if [ "$boot" -le "$rounds" ]; then
        if wait_for_line "^pc: writer start" "$deadline"; then
            per_round=$(tr -d '\r' <"$console" | sed -n 's/^pc: writer start steps-per-round=\([0-9]*\).*/\1/p')
            # Any step of the first two rounds: the first round makes every
            # file, the second replaces them.
            step=$((RANDOM % (2 * per_round + 1) - 1))
            delay_ms=$((RANDOM % (max_delay_ms + 1)))
            pattern="^pc: writer start"
            [ $step -ge 0 ] && pattern="^pc: done $step "
            if wait_for_line "$pattern" $((SECONDS + boot_limit)); then
                sleep "$(printf '0.%03d' "$delay_ms")"
                cut_power
                cut="the power cut ${delay_ms} ms after the report of step $step"
            fi
        fi
        [ -n "$cut" ] || vm_stop
    else
        vm_wait_for "^pc: end" "$deadline" || true
        vm_stop
    fi
    tr -d '\r' <"$console" >"$text"
    # A line the cut broke off is no report.
    [ -z "$(tail -c1 "$text")" ] || sed -i '$d' "$text"

    # The check of the round before, made at the start of this boot.
    if [ $boot -gt 1 ]; then
        verdict=$(sed -n 's/^pc-check: verdict //p' "$text" | tail -n1)
        case "$verdict" in
        "ok "*) row ok $((boot - 1)) "round $((boot - 1)), $cut_at: ${verdict#ok }" ;;
        "FAIL "*)
            row FAIL $((boot - 1)) "round $((boot - 1)), $cut_at: ${verdict#FAIL }"
            sed -n 's/^pc-check: detail /     /p' "$text"
            ;;
        *)
            row FAIL $((boot - 1)) "round $((boot - 1)), $cut_at: the VM did not report a check"
            show_console "$text"
            ;;
        esac
    fi
    if [ "$boot" -le "$rounds" ]; then
        if [ -z "$cut" ]; then
            # This round's writer never got as far as its cut.
            row FAIL $boot "round $boot: the writer did not reach the step drawn for the cut ($accel)"
            show_console "$text"
            rounds=$boot
            break
        fi
        done_line=$(grep '^pc: done ' "$text" | tail -n1 || true)
        if [ -n "$done_line" ]; then
            read -r _ _ last sum _ <<<"$done_line"
            cut_at="$cut, step $last reported last"
        else
            last=-1
            sum=0
            cut_at="$cut, before any step was reported"
        fi
    fi
done
echo "$rounds rounds on $accel in $SECONDS s ($kernel_version, ${ram_mib} MiB)"
finish ", seed $seed"
