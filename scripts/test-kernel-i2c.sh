#!/usr/bin/env bash
# The i2c-dev back-end against a real Linux I2C stack: boots the installed
# Debian kernel in qemu with a throw-away busybox initramfs whose only
# adapter is i2c-stub (a chip at 0x50 that keeps what is written to it), and
# runs tests/kernel_i2c/kernel_i2c_test there against the real /dev/i2c-0 and
# the real sysfs. Each case is a row with its assertion; the last line is
# "N passed, N failed".
#
# What the stub cannot show stays with the fake-bus tests (tests/i2cdev): a
# chip busy in its write cycle after a write, a missing acknowledge, a dead
# bus, and each adapter family's way of reporting them. The stub always
# acknowledges at once, so here the write-cycle wait is only shown to end at
# the first poll.
#
# No network, no disk: the VM sees the initramfs and a serial console, and
# is stopped if it has not reported its end within 120 seconds.
#
#   scripts/test-kernel-i2c.sh    (needs the packages of: scripts/setup.sh linux)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${KERNEL_I2C_BUILD_DIR:-build-kernel-i2c}
vm_limit=120
kvm_start_limit=6

passed=0
failed=0
row() {  # row ok|FAIL ID ASSERTION
    local verdict=$1
    shift
    if [ "$verdict" = ok ]; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
    printf '%-4s %-3s %s\n' "$verdict" "$1" "$2"
}
finish() {
    echo "$passed passed, $failed failed"
    [ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
}
give_up() {  # give_up ID ASSERTION REASON: a failed row, then the end
    row FAIL "$1" "$2: $3"
    finish || true
    exit 1
}

# --- The kernel and its modules ---------------------------------------------

wanted_modules=(i2c-dev i2c-stub at24)

# The newest installed kernel that has a readable image and all the modules.
kernel_version=
for dir in $(ls -d /lib/modules/*/ 2>/dev/null | sort -rV); do
    version=$(basename "$dir")
    [ -r "/boot/vmlinuz-$version" ] && [ -r "$dir/modules.dep" ] || continue
    complete=1
    for m in "${wanted_modules[@]}"; do
        grep -Eq "/${m}\.ko(\.xz|\.zst|\.gz)?:" "$dir/modules.dep" || complete=0
    done
    if [ $complete = 1 ]; then kernel_version=$version; break; fi
done
[ -n "$kernel_version" ] ||
    give_up K "a kernel with i2c-dev, i2c-stub and at24 is installed" \
        "none readable under /boot and /lib/modules (install linux-image-amd64)"
kernel=/boot/vmlinuz-$kernel_version
moddir=/lib/modules/$kernel_version

# --- The test program and the driver library --------------------------------

# This script owns its build directory and sets every cache option it needs.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DDALCREST_WERROR=ON -DDALCREST_TESTS=ON \
    -DDALCREST_BENCH=OFF >/dev/null
cmake --build "$build" --target kernel_i2c_test KorinTV2K KorinTV32 -j"$(nproc)" >/dev/null
program=$build/tests/kernel_i2c_test
libraries=("$build/bin/KorinTV2K.dll" "$build/bin/KorinTV32.dll")

# The shipped libraries must not offer the way past the bus check; the
# test program holds it, which shows the name looked for is the right one.
entry=korin::I2cDevMechanismForTesting
if nm -C --defined-only "$program" | grep -c "$entry" >/dev/null; then
    row ok H "the test program holds $entry"
else
    row FAIL H "the test program holds $entry"
fi
for lib in "${libraries[@]}"; do
    if nm -D -C --defined-only "$lib" | grep -c "$entry" >/dev/null; then
        row FAIL H "$(basename "$lib") does not export $entry"
    else
        row ok H "$(basename "$lib") does not export $entry"
    fi
done

# --- The initramfs ------------------------------------------------------------

vm=$build/vm
rm -rf "$vm"
root=$vm/root
mkdir -p "$root"/{bin,modules,test,proc,sys,dev,run}

# Copies a program and every shared library ldd lists to the same paths.
add_with_libraries() {  # FILE DEST
    cp "$1" "$root/$2"
    local lib
    for lib in $(ldd "$1" 2>/dev/null | grep -o '/[^ ]*' || true); do
        [ -e "$root$lib" ] && continue
        mkdir -p "$root$(dirname "$lib")"
        cp -L "$lib" "$root$lib"
    done
}
add_with_libraries /bin/busybox bin/busybox
add_with_libraries "$program" test/kernel_i2c_test
add_with_libraries "${libraries[0]}" test/KorinTV2K.dll

# Modules in load order: each one's dependencies (the last listed first),
# then itself; decompressed, since busybox insmod takes plain .ko files.
load_order=()
add_module() {  # PATH-IN-MODULES-DEP
    local path=$1 dep name
    for seen in "${load_order[@]:-}"; do [ "$seen" = "$path" ] && return 0; done
    local deps
    deps=$(grep -E "^${path}:" "$moddir/modules.dep" | cut -d: -f2)
    for dep in $(echo $deps | tr ' ' '\n' | tac); do add_module "$dep"; done
    name=$(basename "$path")
    name=${name%.xz}
    name=${name%.zst}
    name=${name%.gz}
    local tool=
    case "$path" in
    *.xz) tool=xz ;;
    *.zst) tool=zstd ;;
    *.gz) tool=gzip ;;
    esac
    [ -z "$tool" ] || command -v "$tool" >/dev/null ||
        give_up M "the kernel's modules can be unpacked" "$path needs $tool (install it)"
    case "$path" in
    *.xz) xz -dc "$moddir/$path" >"$root/modules/$name" ;;
    *.zst) zstd -qdc "$moddir/$path" >"$root/modules/$name" ;;
    *.gz) gzip -dc "$moddir/$path" >"$root/modules/$name" ;;
    *) cp "$moddir/$path" "$root/modules/$name" ;;
    esac
    load_order+=("$path")
    echo "$name" >>"$root/modules/order"
}
for m in "${wanted_modules[@]}"; do
    add_module "$(grep -Eo "^[^:]*/${m}\.ko(\.xz|\.zst|\.gz)?" "$moddir/modules.dep" | head -n1)"
done

cat >"$root/init" <<'EOF'
#!/bin/busybox sh
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mount -t tmpfs -o mode=0755 tmpfs /run
echo "kernel-i2c: init"
while read -r module; do
    args=
    [ "$module" = i2c-stub.ko ] && args=chip_addr=0x50
    insmod "/modules/$module" $args || echo "kernel-i2c: insmod $module failed"
done </modules/order
/test/kernel_i2c_test /test/KorinTV2K.dll
echo "kernel-i2c: exit $?"
poweroff -f
EOF
chmod 755 "$root/init"

initramfs=$vm/initramfs.cpio
(cd "$root" && find . | cpio -o -H newc --quiet) >"$initramfs"

# Room for the kernel, the archive and its unpacked copy, with margin.
archive_mib=$(( ($(stat -c %s "$initramfs") + 1048575) / 1048576 ))
ram_mib=$(( 192 + 3 * archive_mib ))

# --- The VM -----------------------------------------------------------------

console=$vm/console.log
qemu_pid=
# Ends the qemu this script started, and only that one.
stop_qemu() {
    [ -n "$qemu_pid" ] || return 0
    kill "$qemu_pid" 2>/dev/null || true
    local tries=0
    while kill -0 "$qemu_pid" 2>/dev/null && [ $tries -lt 50 ]; do
        sleep 0.1
        tries=$((tries + 1))
    done
    kill -KILL "$qemu_pid" 2>/dev/null || true
    wait "$qemu_pid" 2>/dev/null || true
    qemu_pid=
}
trap stop_qemu EXIT
trap 'stop_qemu; exit 143' TERM INT

start_vm() {  # ACCEL
    : >"$console"
    qemu-system-x86_64 -nodefaults -no-user-config -accel "$1" -m "$ram_mib" \
        -display none -nic none -no-reboot \
        -chardev file,id=console,path="$console" -serial chardev:console \
        -kernel "$kernel" -initrd "$initramfs" \
        -append "console=ttyS0 quiet loglevel=1 panic=-1 rdinit=/init" \
        </dev/null >"$vm/qemu.log" 2>&1 &
    qemu_pid=$!
}
# Waits until the console shows PATTERN, qemu ends, or the deadline passes.
wait_for() {  # PATTERN DEADLINE-SECONDS
    while [ "$SECONDS" -lt "$2" ]; do
        grep -q "$1" "$console" 2>/dev/null && return 0
        kill -0 "$qemu_pid" 2>/dev/null || { grep -q "$1" "$console" 2>/dev/null; return; }
        sleep 0.2
    done
    return 1
}

SECONDS=0
accel=tcg
# Some hosts offer /dev/kvm but never run a guest on it (the VM stops at
# "Booting from ROM"); KVM counts only once the guest's init has spoken.
if [ -r /dev/kvm ] && [ -w /dev/kvm ]; then
    start_vm kvm
    if wait_for "^kernel-i2c: init" "$kvm_start_limit"; then
        accel=kvm
    else
        stop_qemu
    fi
fi
[ "$accel" = tcg ] && start_vm tcg
ended=0
wait_for "^kernel-i2c: exit" "$vm_limit" && ended=1
stop_qemu
elapsed=$SECONDS

tr -d '\r' <"$console" >"$vm/console.txt"
grep -E '^(ok  |FAIL) ' "$vm/console.txt" >"$vm/rows.txt" || true
while read -r verdict id assertion; do
    row "$verdict" "$id" "$assertion"
done <"$vm/rows.txt"

status=$(sed -n 's/^kernel-i2c: exit \([0-9]*\)$/\1/p' "$vm/console.txt" | tail -n1)
if [ $ended = 1 ] && [ "$status" = 0 ]; then
    row ok V "the VM ($accel, ${ram_mib} MiB, $kernel_version) ran the test program to its end in ${elapsed} s, exit status 0"
else
    reason="exit status ${status:-none}"
    if [ $ended = 0 ]; then
        reason="no end reported within ${vm_limit} s"
        [ "$elapsed" -lt "$vm_limit" ] && reason="qemu stopped after ${elapsed} s without reporting an end"
    fi
    row FAIL V "the VM ($accel, ${ram_mib} MiB, $kernel_version) ran the test program to its end: $reason"
    echo "--- qemu said:"
    cat "$vm/qemu.log"
    echo "--- the VM's console (last lines, rows left out):"
    tail -n 30 "$vm/console.txt" | grep -Ev '^(ok  |FAIL) ' || true
fi
finish
