#!/usr/bin/env bash
# Installs the Debian packages a build needs, when they are missing.
#   scripts/setup.sh linux       the Linux build and its tests
#   scripts/setup.sh packaging   the Debian package's build and checks, and
#                                the validators of the installed desktop files
#   scripts/setup.sh windows     the 32-bit Windows cross build and Wine
# Several groups may be named at once.
# As root it installs them; otherwise it prints the command to run.
set -euo pipefail

linux_packages=(cmake g++ make qt6-base-dev libgtest-dev googletest fonts-liberation xvfb x11-utils xdotool imagemagick
  # The i2c-dev back-end on a real kernel in a VM (scripts/test-kernel-i2c.sh).
  qemu-system-x86 linux-image-amd64 busybox-static cpio
  # The key-press benchmark types through the X server (bench/run.sh).
  libx11-dev libxtst-dev
  # udevadm, which judges the udev rule for TV card buses in a test.
  udev
  # The profile fuzz target: libFuzzer and the sanitizers (scripts/fuzz.sh).
  clang libclang-rt-14-dev)
packaging_packages=(debhelper dpkg-dev fakeroot lintian desktop-file-utils appstream mandoc)
windows_packages=(cmake g++-mingw-w64-i686-win32 googletest wine wine32 xvfb xdotool unzip)

want=()
for group in "${@:-linux}"; do
  case "$group" in
    linux) want+=("${linux_packages[@]}") ;;
    packaging) want+=("${packaging_packages[@]}") ;;
    windows) want+=("${windows_packages[@]}") ;;
    *) echo "usage: $0 linux|packaging|windows..." >&2; exit 2 ;;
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
apt-get update -q
apt-get install -y -q "${missing[@]}"
