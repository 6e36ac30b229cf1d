#!/usr/bin/env bash
# The whole CI on a fresh Debian release, as a newcomer's machine would run
# it: builds a root of that release with debootstrap from the Debian mirror
# this machine's apt is configured with and clones the committed tree into
# it. There, as root: scripts/run.sh first, on a machine with no display;
# then the README's Install section to the letter; then scripts/test.sh,
# which installs the rest of what it needs.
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
# The whole script is one block, read before it runs: a checkout that
# changes under a run (a rebase, an edit) cannot change the run.
{
repo=$(cd "$(dirname "$0")/.." && pwd)
self=$repo/scripts/$(basename "$0")

# ---- inside the namespaces -------------------------------------------------
# Called by the outer half below as: --inside ROOT SUITE MIRROR
if [ "${1:-}" = --inside ]; then
  root=$2 suite=$3 mirror=$4
  # The outer half reads which phase a run that failed was in.
  phase() { echo "$1" >"$root.phase"; }
  # Nothing made here may reach the machine's own mount table.
  mount --make-rprivate /
  phase debootstrap
  debootstrap --variant=minbase --include=git,ca-certificates,sudo "$suite" "$root" "$mirror" || exit 1
  # A newcomer's / is a mount point; programs that unshare their own mount
  # namespace rely on it.
  phase mounts
  mount --bind "$root" "$root" &&
    mount -t proc proc "$root/proc" &&
    mount --rbind /sys "$root/sys" &&
    mount --bind /dev "$root/dev" &&
    mount --bind /dev/pts "$root/dev/pts" &&
    mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm" || exit 1
  # Packages installed into the root start no services in it.
  printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
  chmod 0755 "$root/usr/sbin/policy-rc.d"
  phase clone
  git clone --quiet --no-hardlinks "$repo" "$root/srv/dalcrest" || exit 1
  in_root() {  # in_root COMMAND: bash -c COMMAND in the clone, as a login would
    env -i HOME=/root TERM="${TERM:-dumb}" LANG=C.UTF-8 \
      PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
      ${DALCREST_SKIP_WINDOWS:+DALCREST_SKIP_WINDOWS=$DALCREST_SKIP_WINDOWS} \
      chroot "$root" /bin/bash -c "cd /srv/dalcrest && $1"
  }
  # A fresh install has its package lists.
  phase apt
  in_root 'apt-get -q update' || exit 1
  # The README's first command on the fresh root, which has no display: it
  # shows the dialog on a virtual one for a screenshot, programs the
  # emulated card with korin-eeprom and ends, and what the tests alone need
  # is still not installed.
  cat >"$root/srv/run-first.sh" <<'RUN'
set -u
scripts/run.sh >/srv/run.log 2>&1
status=$?
shot=build/run-screenshot.png
if [ $status != 0 ] || ! grep -qxF "Saved a screenshot of the dialog: $shot" /srv/run.log ||
   [ "$(head -c 4 "$shot" 2>/dev/null | od -An -tx1 | tr -d ' \n')" != 89504e47 ] ||
   ! grep -qF "0x41=0A 0x42=97" /srv/run.log; then
  tail -n 30 /srv/run.log
  echo "scripts/run.sh (status $status) did not save the dialog's screenshot, program the emulated card and end"
  exit 1
fi
for p in linux-image-amd64 qemu-system-x86 clang libclang-rt-dev googletest libgtest-dev udev lintian; do
  if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed'; then
    echo "scripts/run.sh installed $p, which only the tests need"
    exit 1
  fi
done
echo "scripts/run.sh showed the dialog, programmed the emulated card and installed only what it needs"
RUN
  phase run
  in_root 'bash /srv/run-first.sh' < <(yes) || exit 1
  # The README's Install section to the letter, each command as written
  # (a user who may use sudo; the prompts answered yes), then the checks the
  # section promises, then its own ways of removing both installs.
  section() {  # the commands of the first code block under a README heading
    awk -v h="$1" '$0 == h { on = 1; next } on && /^#/ { exit }
      on && /^    / { sub(/^    /, ""); sub(/ +#.*$/, ""); print; block = 1; next }
      block { exit }' "$root/srv/dalcrest/README.md"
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
  } >"$root/srv/readme-install.sh"
  phase install
  grep -q dpkg-buildpackage "$root/srv/readme-install.sh" && grep -q 'cmake --install' "$root/srv/readme-install.sh" ||
    { echo "the README's Install section has no package or CMake commands"; exit 1; }
  cat "$root/srv/readme-install.sh"
  in_root 'bash /srv/readme-install.sh' < <(yes) || exit 1
  phase test
  in_root scripts/test.sh || exit 1
  phase done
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
# It becomes the root's /, which every user must be able to enter.
chmod 0755 "$root"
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
# The phases in order, each with its assertion; a run that failed names
# the phase it was in, and the ones before it passed.
phases=(debootstrap mounts clone apt run install test)
declare -A assertion=(
  [debootstrap]="debootstrap makes a $suite root"
  [mounts]="the root gets /proc, /sys and /dev"
  [clone]="the committed tree is cloned into it"
  [apt]="apt-get update works in it"
  [run]="scripts/run.sh without a display saves the dialog's screenshot, programs the emulated card and installs only what building and running need"
  [install]="the README's Install section, followed to the letter, builds, installs and removes the program, and leaves the checkout clean"
  [test]="scripts/test.sh passes in it"
)
reached=$(cat "$root.phase" 2>/dev/null || echo debootstrap)
rm -f "$root.phase"
for p in "${phases[@]}"; do
  if [ "$reached" = done ]; then
    row ok "${assertion[$p]}"
  elif [ "$p" = "$reached" ]; then
    tail -n 60 "$log" | sed 's/^/  /'
    if [ $status = 124 ] || [ $status = 137 ]; then
      row FAIL "${assertion[$p]}: the run did not end within $limit s (RELEASE_TEST_LIMIT)"
    else
      row FAIL "${assertion[$p]} (the whole log in $rel.log)"
    fi
    break
  else
    row ok "${assertion[$p]}"
  fi
done
[ "$reached" != done ] || [ $status = 0 ] || row FAIL "the run in the root ends with status 0 (it ended with $status)"
echo "$suite: ${minutes} min in all"
cleanup
finish
exit
}
