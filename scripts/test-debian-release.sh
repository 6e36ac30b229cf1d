#!/usr/bin/env bash
# The whole CI on a fresh Debian release, as a newcomer's machine would run
# it: builds a root of that release with debootstrap from the Debian mirror
# this machine's apt is configured with, clones the committed tree into it
# and runs scripts/test.sh there as root, installing what it needs.
#
#   scripts/test-debian-release.sh SUITE      (bookworm or trixie; as root)
#
# DALCREST_SKIP_WINDOWS=1 is passed on (the Windows half left out);
# DEBIAN_MIRROR names another mirror; RELEASE_TEST_LIMIT (seconds, default
# 5400) stops a run that hangs. Each case is a row; the last line is
# "N passed, N failed". It downloads a whole system, so it is not part of
# scripts/test.sh.
#
# The root is a directory of random name under the checkout
# (build-release-SUITE.XXXXXX, ignored by git), so several runs, from one
# clone or several, never meet. Everything that happens inside the root,
# debootstrap included, runs in a mount and PID namespace of its own: the
# root's /proc, /sys and /dev mounts exist only there, and when the run
# ends, however it ends, the kernel kills every process left in it and the
# mounts go with the namespace. Only after checking that no mount and no
# process is left under the root is it removed, without crossing into
# another file system.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
self=$repo/scripts/$(basename "$0")

# ---- inside the namespaces -------------------------------------------------
# Called by the outer half below as: --inside ROOT SUITE MIRROR
if [ "${1:-}" = --inside ]; then
  root=$2 suite=$3 mirror=$4
  # Nothing made here may reach the machine's own mount table.
  mount --make-rprivate /
  debootstrap --variant=minbase --include=git,ca-certificates,sudo "$suite" "$root" "$mirror" || exit 10
  # A newcomer's / is a mount point; programs that unshare their own mount
  # namespace rely on it.
  mount --bind "$root" "$root" &&
    mount -t proc proc "$root/proc" &&
    mount --rbind /sys "$root/sys" &&
    mount --bind /dev "$root/dev" &&
    mount --bind /dev/pts "$root/dev/pts" &&
    mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm" || exit 13
  # Packages installed into the root start no services in it.
  printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
  chmod 0755 "$root/usr/sbin/policy-rc.d"
  git clone --quiet --no-hardlinks "$repo" "$root/root/dalcrest" || exit 11
  in_root() {  # in_root COMMAND: bash -c COMMAND in the clone, as a login would
    env -i HOME=/root TERM="${TERM:-dumb}" LANG=C.UTF-8 \
      PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
      ${DALCREST_SKIP_WINDOWS:+DALCREST_SKIP_WINDOWS=$DALCREST_SKIP_WINDOWS} \
      chroot "$root" /bin/bash -c "cd /root/dalcrest && $1"
  }
  # A fresh install has its package lists.
  in_root 'apt-get -q update' || exit 14
  # The README's Install section to the letter, each command as written
  # (a user who may use sudo; the prompts answered yes), then the checks the
  # section promises, then its own ways of removing both installs.
  section() {  # the commands of the first code block under a README heading
    awk -v h="$1" '$0 == h { on = 1; next } on && /^#/ { exit }
      on && /^    / { sub(/^    /, ""); sub(/ +#.*$/, ""); print; block = 1; next }
      block { exit }' "$root/root/dalcrest/README.md"
  }
  {
    echo 'set -ex'
    section '### From the Debian package'
    echo 'dalcrest --version'
    echo 'test -z "$(git status --porcelain)" || { git status --short; exit 1; }'
    section '### With CMake'
    echo '"$HOME/.local/bin/dalcrest" --version'
    echo 'sudo apt-get remove -y dalcrest'
    echo 'xargs rm -f < build/install_manifest.txt'
  } >"$root/root/readme-install.sh"
  grep -q dpkg-buildpackage "$root/root/readme-install.sh" && grep -q 'cmake --install' "$root/root/readme-install.sh" ||
    { echo "the README's Install section has no package or CMake commands"; exit 15; }
  cat "$root/root/readme-install.sh"
  in_root 'bash /root/readme-install.sh' < <(yes) || exit 15
  in_root scripts/test.sh || exit 12
  exit 0
fi

# ---- outside ---------------------------------------------------------------
suite=${1:?usage: $0 bookworm|trixie}
case "$suite" in
  bookworm|trixie) ;;
  *) echo "usage: $0 bookworm|trixie" >&2; exit 2 ;;
esac
limit=${RELEASE_TEST_LIMIT:-5400}

passed=0
failed=0
row() {  # row ok|FAIL ASSERTION
  if [ "$1" = ok ]; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
  printf '%-4s %s\n' "$1" "$2"
}
finish() {
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
}

if [ "$(id -u)" -ne 0 ]; then
  row FAIL "runs as root (debootstrap, chroot and mounts need it)"
  finish || exit 1
fi
"$repo/scripts/setup.sh" release

# The mirror apt already uses for the Debian archive itself (not security or
# a third party's): the first source whose release is Origin and Label Debian.
mirror=${DEBIAN_MIRROR:-$(apt-cache policy | awk '
  /^ *[0-9]+ [a-z+]+:\/\// { uri = $2 }
  /release .*o=Debian,.*l=Debian,/ { print uri; exit }')}
if [ -z "$mirror" ]; then
  row FAIL "this machine's apt names a Debian mirror (or DEBIAN_MIRROR is set)"
  finish || exit 1
fi

# Mount points and processes under the root, as the machine sees them.
mounts_under() {
  awk -v r="$1" '$2 == r || index($2, r "/") == 1 { print $2 }' /proc/self/mounts
}
processes_under() {
  local p link
  for p in /proc/[0-9]*; do
    link=$(readlink "$p/root" 2>/dev/null) || continue
    case "$link" in "$1"|"$1"/*) echo "${p#/proc/}" ;; esac
  done
}

root=$(mktemp -d "$repo/build-release-$suite.XXXXXX")
log=$root.log
rel=${root#"$repo"/}
cleanup() {
  local pids left
  pids=$(processes_under "$root")
  # A process that left the namespace and still runs in the root (none
  # should): end it by its id before anything under the root goes.
  [ -z "$pids" ] || kill -KILL $pids 2>/dev/null || true
  left=$(mounts_under "$root")
  for m in $left; do umount -l "$m" 2>/dev/null || true; done
  left=$(mounts_under "$root")
  if [ -n "$left" ] || [ -n "$(processes_under "$root")" ]; then
    row FAIL "nothing is mounted or running under the root at the end; kept as $rel: $left"
    return
  fi
  if rm -rf --one-file-system "$root"; then
    row ok "the root is removed, nothing mounted or running under it"
  else
    row FAIL "the root is removed ($rel is left)"
  fi
}

echo "Debian $suite from $mirror in $rel; the log is $rel.log"
start=$(date +%s)
status=0
# --kill-child: if this script is stopped, the namespace's first process is
# killed, and with it every process inside.
timeout --kill-after=30 "$limit" \
  unshare --mount --pid --fork --kill-child --mount-proc --propagation private \
  "$self" --inside "$root" "$suite" "$mirror" >"$log" 2>&1 || status=$?
minutes=$(( ($(date +%s) - start + 30) / 60 ))
tail_of_log() { tail -n 3 "$log" | tr '\n' ' '; }
case $status in
  10) row FAIL "debootstrap makes a $suite root: $(tail_of_log)" ;;
  13) row ok "debootstrap makes a $suite root"
      row FAIL "the root gets /proc, /sys and /dev: $(tail_of_log)" ;;
  11) row ok "debootstrap makes a $suite root"
      row FAIL "the committed tree is cloned into it" ;;
  14) row ok "debootstrap makes a $suite root"
      row ok "the committed tree is cloned into it"
      row FAIL "apt-get update works in it: $(tail_of_log)" ;;
  15) row ok "debootstrap makes a $suite root"
      row ok "the committed tree is cloned into it"
      tail -n 40 "$log" | sed 's/^/  /'
      row FAIL "the README's Install section, followed to the letter, builds, installs and removes the program, and leaves the checkout clean" ;;
  *)  row ok "debootstrap makes a $suite root"
      row ok "the committed tree is cloned into it"
      row ok "the README's Install section, followed to the letter, builds, installs and removes the program, and leaves the checkout clean"
      if [ $status = 0 ]; then
        row ok "scripts/test.sh passes in it (${minutes} min in all)"
      elif [ $status = 124 ] || [ $status = 137 ]; then
        row FAIL "the run ends within $limit s (RELEASE_TEST_LIMIT)"
      else
        tail -n 60 "$log" | sed 's/^/  /'
        row FAIL "scripts/test.sh passes in it (status $status; the whole log in $rel.log)"
      fi ;;
esac
cleanup
finish
