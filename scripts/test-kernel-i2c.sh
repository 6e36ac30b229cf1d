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
# is stopped if it has not reported its end within 120 seconds. Finding the
# kernel, making the initramfs and starting the VM are shared with
# scripts/test-power-cut.sh (scripts/lib/vm.sh).
#
#   scripts/test-kernel-i2c.sh    (needs the packages of: scripts/setup.sh linux)
set -euo pipefail
cd "$(dirname "$0")/.."

. scripts/lib/vm.sh

build=${KERNEL_I2C_BUILD_DIR:-build-kernel-i2c}
vm_limit=120

vm_find_kernel i2c-dev i2c-stub at24

# --- The test program and the driver library --------------------------------

# This script owns its build directory and sets every cache option it needs.
# Release, as the package builds the libraries the VM puts on the bus.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DDALCREST_WERROR=ON -DDALCREST_TESTS=ON \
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

vm_new_root "$build/vm"
add_with_libraries /bin/busybox bin/busybox
add_with_libraries "$program" test/kernel_i2c_test
add_with_libraries "${libraries[0]}" test/KorinTV2K.dll
vm_add_modules i2c-dev i2c-stub at24

vm_module_args i2c-stub chip_addr=0x50

cat >"$root/init" <<'EOF'
#!/bin/busybox sh
. /vm-start
echo "kernel-i2c: init"
/test/kernel_i2c_test /test/KorinTV2K.dll
echo "kernel-i2c: exit $?"
poweroff -f
EOF
chmod 755 "$root/init"

vm_pack

# --- The VM -----------------------------------------------------------------

console=$vm/console.log
SECONDS=0
vm_choose_accel "^kernel-i2c: init"
ended=0
vm_wait_for "^kernel-i2c: exit" "$vm_limit" && ended=1
vm_stop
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
