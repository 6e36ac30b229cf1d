#!/usr/bin/env bash
# Installs the Debian packages a build needs, when they are missing.
#   scripts/setup.sh build       building and running the program: compiler,
#                                CMake, Qt (what scripts/run.sh installs)
#   scripts/setup.sh display     a virtual display and a screenshot of it, for
#                                a machine without a display
#   scripts/setup.sh linux       the above, and everything the Linux tests use
#   scripts/setup.sh packaging   the Debian package's build and checks, and
#                                the validators of the installed files
#   scripts/setup.sh windows     the 32-bit Windows cross build and Wine
#   scripts/setup.sh release     a fresh Debian root (scripts/test-debian-release.sh)
# Several groups may be named at once; none means linux.
# As root it installs them; otherwise it prints the command to run.
set -euo pipefail

build_packages=(cmake g++ make qt6-base-dev)
# Without a display scripts/run.sh shows the dialog on a virtual one for a
# screenshot: xdotool finds its window, ImageMagick's import saves it.
display_packages=(xvfb xdotool imagemagick)
test_packages=(libgtest-dev googletest fonts-liberation xvfb x11-utils xdotool imagemagick
  # The i2c-dev back-end on a real kernel in a VM (scripts/test-kernel-i2c.sh).
  qemu-system-x86 linux-image-amd64 busybox-static cpio
  # The power cuts in the same VM (scripts/test-power-cut.sh): its ext4 and
  # XFS disks are made here, recorded through dmsetup's log-writes target
  # and checked in the guest.
  e2fsprogs xfsprogs dmsetup
  # The key-press benchmark types through the X server (bench/run.sh).
  libx11-dev libxtst-dev
  # udevadm, which judges the udev rule for TV card buses in a test.
  udev
  # The profile fuzz target: libFuzzer and the sanitizers (scripts/fuzz.sh).
  # libclang-rt-dev follows the release's default clang.
  clang libclang-rt-dev)
packaging_packages=(debhelper dpkg-dev fakeroot lintian desktop-file-utils appstream mandoc
  # hardening-check, which the install test runs on every installed program.
  devscripts
  # The manual pages rendered by man-db, and jq, which one of their
  # examples pipes the tool's JSON into (tests/linux/man_pages.sh).
  man-db jq)
windows_packages=(cmake g++-mingw-w64-i686-win32 googletest wine wine32 xvfb xdotool unzip
  # xmllint, which reads the program's manifest (tests/wine/check_binaries.sh).
  libxml2-utils
  # Info-ZIP's zip, which packs the release zip reproducibly (packaging/windows/).
  zip)
release_packages=(debootstrap)
# Installed without their recommendations: only one program of each is used,
# and the rest would pull in a developer's whole tool box.
bare_packages=(devscripts)

want=()
for group in "${@:-linux}"; do
  case "$group" in
    build) want+=("${build_packages[@]}") ;;
    display) want+=("${display_packages[@]}") ;;
    linux) want+=("${build_packages[@]}" "${test_packages[@]}") ;;
    packaging) want+=("${packaging_packages[@]}") ;;
    windows) want+=("${windows_packages[@]}") ;;
    release) want+=("${release_packages[@]}") ;;
    *) echo "usage: $0 build|display|linux|packaging|windows|release..." >&2; exit 2 ;;
  esac
done

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

missing=()
for p in "${want[@]}"; do installed "$p" || missing+=("$p"); done
[ ${#missing[@]} -eq 0 ] && exit 0

needs_i386=0
for p in "${missing[@]}"; do [ "$p" = wine32 ] && needs_i386=1; done

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages: ${missing[*]}" >&2
  [ $needs_i386 = 1 ] && echo "  sudo dpkg --add-architecture i386" >&2
  echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi

echo "Installing: ${missing[*]}"
if [ $needs_i386 = 1 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
apt-get -o DPkg::Lock::Timeout=600 update -q
plain=() bare=()
for p in "${missing[@]}"; do
  case " ${bare_packages[*]} " in *" $p "*) bare+=("$p") ;; *) plain+=("$p") ;; esac
done
[ ${#plain[@]} -eq 0 ] || apt-get -o DPkg::Lock::Timeout=600 install -y -q "${plain[@]}"
[ ${#bare[@]} -eq 0 ] || apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends "${bare[@]}"
