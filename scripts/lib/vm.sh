# shellcheck shell=bash
# Sourced by the scripts that run a test inside a VM (test-kernel-i2c.sh,
# test-power-cut.sh): the installed Debian kernel booted in qemu on a
# throw-away busybox initramfs, with the modules and programs the test
# needs, and a serial console written to a file. No network.
#
#   row VERDICT ID ASSERTION, finish [TEXT], give_up ID ASSERTION REASON
#       the rows every such test prints, and its last line
#   vm_find_kernel MODULE...     sets kernel_version, kernel and moddir
#   vm_new_root DIR              sets vm (DIR, emptied) and root, with
#                                /vm-start for the test's /init to source
#   add_with_libraries FILE DEST copies a program and its shared libraries
#   vm_add_modules MODULE...     the modules and their dependencies, in
#                                load order in $root/modules/order (one
#                                built into the kernel needs no file)
#   vm_module_args MODULE ARGS   what insmod is given for it
#   vm_pack                      sets initramfs and ram_mib
#   vm_start ACCEL [QEMU-ARG...] boots it, console to $console
#   vm_wait_for PATTERN DEADLINE, vm_stop
#   vm_choose_accel PATTERN [QEMU-ARG...]
#                                boots it on KVM if the guest gets as far as
#                                printing PATTERN there, else on TCG; sets
#                                accel and leaves the VM running

passed=0
failed=0
row() {  # row ok|FAIL ID ASSERTION
    local verdict=$1
    shift
    if [ "$verdict" = ok ]; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
    printf '%-4s %-3s %s\n' "$verdict" "$1" "$2"
}
finish() {  # [TEXT]: said after the counts
    echo "$passed passed, $failed failed${1:-}"
    [ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
}
give_up() {  # give_up ID ASSERTION REASON: a failed row, then the end
    row FAIL "$1" "$2: $3"
    finish "" || true
    exit 1
}

# --- The kernel and its modules ---------------------------------------------

# Whether a kernel has a module, as a file or built in: each release builds
# a different set in (Debian 13's kernel has virtio_pci built in, Debian
# 12's as a module).
vm_module_in() {  # MODULES-DIR MODULE
    grep -Eq "/${2}\.ko(\.xz|\.zst|\.gz)?:" "$1/modules.dep" ||
        grep -Eq "/${2}\.ko\$" "$1/modules.builtin" 2>/dev/null
}

# The newest installed kernel that has a readable image and all the modules.
vm_find_kernel() {  # MODULE...
    kernel_version=
    local dir version complete m wanted="$*"
    for dir in $(ls -d /lib/modules/*/ 2>/dev/null | sort -rV); do
        version=$(basename "$dir")
        [ -r "/boot/vmlinuz-$version" ] && [ -r "$dir/modules.dep" ] || continue
        complete=1
        for m in "$@"; do
            vm_module_in "$dir" "$m" || complete=0
        done
        if [ $complete = 1 ]; then kernel_version=$version; break; fi
    done
    [ -n "$kernel_version" ] ||
        give_up K "a kernel with ${wanted// /, } is installed" \
            "none readable under /boot and /lib/modules (install linux-image-amd64)"
    kernel=/boot/vmlinuz-$kernel_version
    moddir=/lib/modules/$kernel_version
}

# --- The initramfs ------------------------------------------------------------

# The root has /vm-start, which the test's own /init sources first: busybox,
# the kernel's file systems, then the modules vm_add_modules chose, each
# with the arguments vm_module_args gave it.
vm_new_root() {  # DIR
    vm=$1
    rm -rf "$vm"
    root=$vm/root
    mkdir -p "$root"/{bin,modules,test,proc,sys,dev,run}
    vm_load_order=()
    cat >"$root/vm-start" <<'EOF'
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mount -t tmpfs -o mode=0755 tmpfs /run
while read -r module; do
    args=
    [ -r "/modules/$module.args" ] && args=$(cat "/modules/$module.args")
    insmod "/modules/$module" $args || echo "vm: insmod $module failed"
done </modules/order
EOF
}
vm_module_args() {  # MODULE ARGS
    echo "$2" >"$root/modules/$1.ko.args"
}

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

# A module in load order: its dependencies (the last listed first), then
# itself; decompressed, since busybox insmod takes plain .ko files.
vm_add_module() {  # PATH-IN-MODULES-DEP
    local path=$1 dep name seen deps tool=
    for seen in "${vm_load_order[@]:-}"; do [ "$seen" = "$path" ] && return 0; done
    deps=$(grep -E "^${path}:" "$moddir/modules.dep" | cut -d: -f2)
    for dep in $(echo $deps | tr ' ' '\n' | tac); do vm_add_module "$dep"; done
    name=$(basename "$path")
    name=${name%.xz}
    name=${name%.zst}
    name=${name%.gz}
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
    vm_load_order+=("$path")
    echo "$name" >>"$root/modules/order"
}
vm_add_modules() {  # MODULE...
    local m
    for m in "$@"; do
        # Built in: there is nothing to load.
        grep -Eq "/${m}\.ko(\.xz|\.zst|\.gz)?:" "$moddir/modules.dep" || continue
        vm_add_module "$(grep -Eo "^[^:]*/${m}\.ko(\.xz|\.zst|\.gz)?" "$moddir/modules.dep" | head -n1)"
    done
}

vm_pack() {
    initramfs=$vm/initramfs.cpio
    (cd "$root" && find . | cpio -o -H newc --quiet) >"$initramfs"
    # Room for the kernel, the archive and its unpacked copy, with margin.
    local archive_mib=$(( ($(stat -c %s "$initramfs") + 1048575) / 1048576 ))
    ram_mib=$(( 192 + 3 * archive_mib ))
}

# --- The VM -----------------------------------------------------------------

qemu_pid=
# Ends the qemu this script started, and only that one.
vm_stop() {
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
trap vm_stop EXIT
trap 'vm_stop; exit 143' TERM INT

# The kernel's command line; a test may add words of its own.
# no_timer_check: on an emulated processor that a busy host starves, the
# kernel's check that the IO-APIC timer ticks can see too few ticks and
# panic at boot ("IO-APIC + timer doesn't work!"); the emulated timer does
# work, only late, so the check decides nothing here but the run's luck.
vm_append="console=ttyS0 quiet loglevel=1 panic=-1 rdinit=/init no_timer_check"

vm_start() {  # ACCEL [QEMU-ARG...]
    local accel=$1
    shift
    : >"$console"
    qemu-system-x86_64 -nodefaults -no-user-config -accel "$accel" -m "$ram_mib" \
        -display none -nic none -no-reboot \
        -chardev file,id=console,path="$console" -serial chardev:console \
        -kernel "$kernel" -initrd "$initramfs" -append "$vm_append" "$@" \
        </dev/null >"$vm/qemu.log" 2>&1 &
    qemu_pid=$!
}
# Waits until the console shows PATTERN, qemu ends, or SECONDS reaches
# DEADLINE.
vm_wait_for() {  # PATTERN DEADLINE-SECONDS
    while [ "$SECONDS" -lt "$2" ]; do
        grep -q "$1" "$console" 2>/dev/null && return 0
        kill -0 "$qemu_pid" 2>/dev/null || { grep -q "$1" "$console" 2>/dev/null; return; }
        sleep 0.2
    done
    return 1
}

# Some hosts offer /dev/kvm but never run a guest on it (the VM stops at
# "Booting from ROM"); KVM counts only once the guest's init has spoken.
vm_kvm_start_limit=6
vm_choose_accel() {  # PATTERN [QEMU-ARG...]
    local pattern=$1
    shift
    accel=tcg
    if [ -r /dev/kvm ] && [ -w /dev/kvm ]; then
        vm_start kvm "$@"
        if vm_wait_for "$pattern" $((SECONDS + vm_kvm_start_limit)); then
            accel=kvm
            return 0
        fi
        vm_stop
    fi
    vm_start tcg "$@"
}
