#!/usr/bin/env bash
# The 32-bit Windows build and its tests: cross-compiles with MinGW-w64,
# checks the binaries, runs the test suite under Wine, checks that two
# copies of the tree pack the same release zip, then runs the real program
# end to end.
#
#   scripts/test-windows.sh [BUILD_DIR]     (default: build-win32 in the repo)
#
# Missing packages are installed when run as root. Every run gets a fresh
# Wine prefix and its own virtual display, both removed at the end, so the
# user's own prefix and desktop are never touched.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$repo/build-win32}
build_type=${BUILD_TYPE:-Release}

# As root, the whole run in a mount namespace of its own (see "a private Wine
# and display" below). Where none can be made (a chroot whose / is no mount
# point), the run goes on without.
if [ "$(id -u)" -eq 0 ] && [ -z "${DALCREST_WINE_NAMESPACE:-}" ] &&
  unshare --mount --propagation private true 2>/dev/null; then
  DALCREST_WINE_NAMESPACE=1 exec unshare --mount --propagation private -- "$0" "$@"
fi

summary() {  # passed failed message
  echo
  echo "$3"
  echo "windows: $1 passed, $2 failed"
}

# ---- packages --------------------------------------------------------------
if [ -x "$repo/scripts/setup.sh" ]; then
  "$repo/scripts/setup.sh" windows
else
  packages=(cmake make g++-mingw-w64-i686-win32 googletest wine wine32 xvfb xdotool unzip libxml2-utils zip)
  missing=()
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    if [ "$(id -u)" -ne 0 ]; then
      echo "Missing packages: ${missing[*]} (run as root to install them)" >&2
      exit 1
    fi
    # wine32 is the 32-bit half of Wine, which 32-bit programs need.
    dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q
    apt-get install -y -q --no-install-recommends "${missing[@]}"
  fi
fi

# ---- build -----------------------------------------------------------------
if ! cmake -S "$repo" -B "$build" \
  -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-i686.cmake" \
  -DCMAKE_BUILD_TYPE="$build_type" \
  -DDALCREST_WERROR=ON \
  -DDALCREST_TESTS=ON >/dev/null; then
  summary 0 1 "Windows build: FAILED to configure the cross build."
  exit 1
fi
if ! cmake --build "$build" -j"$(nproc)"; then
  summary 0 1 "Windows build: FAILED to cross-compile (see the errors above)."
  exit 1
fi

# ---- a private Wine and display --------------------------------------------
scratch=$(mktemp -d)
xvfb_pid=
export WINEPREFIX="$scratch/prefix"
export WINEARCH=win32
export WINEDEBUG=-all
# No prompts to install Mono or Gecko, and no menu builder: it would make
# menu entries and file associations for the prefix in the user's desktop.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
# Wine's server socket and lock, and whatever Wine or the libraries under it
# keep in a home or the XDG directories, stay in the scratch directory too.
mkdir -m 700 "$scratch/tmp" "$scratch/home" "$scratch/runtime"
export TMPDIR="$scratch/tmp" HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/runtime"
export XDG_CONFIG_HOME="$scratch/home/.config" XDG_DATA_HOME="$scratch/home/.local/share"
export XDG_CACHE_HOME="$scratch/home/.cache" XDG_STATE_HOME="$scratch/home/.local/state"
# Wine keeps its server's socket and lock in /run/user/<uid>/wine when that
# directory exists, and otherwise in a new directory under TMPDIR, which
# Wine 10 cannot do ("free(): invalid pointer"). As root the run has a
# runtime directory of its own: in its own mount namespace (made at the
# start), /run/user is an empty file system that goes with the run.
# Otherwise Wine uses the user's own runtime directory if there is one; the
# server's directory there is named after this run's prefix and is removed
# with it. With neither (a plain chroot, where no mount namespace can be
# made), Wine runs without TMPDIR if it must: Wine 10 then makes a new
# private directory under /tmp, named in the prefix, removed at the end.
run_user=/run/user/$(id -u)
if [ -n "${DALCREST_WINE_NAMESPACE:-}" ] && [ -d /run/user ]; then
  mount -t tmpfs -o mode=0755,size=1m dalcrest-run-user /run/user && mkdir -m 0700 "$run_user" ||
    { summary 0 1 "FAILED: no runtime directory of the run's own for Wine"; exit 1; }
fi
server_dir_name() { printf 'server-%x-%x' "$(stat -c %d "$WINEPREFIX")" "$(stat -c %i "$WINEPREFIX")"; }
# The directory under /tmp that Wine made for this run's server, when it
# runs without TMPDIR; empty when there is none.
wine_tmp=
own_tmp_dir() {
  local named
  named=$(cat "$WINEPREFIX/wineserver" 2>/dev/null) || return 0
  [[ $named =~ ^wine-[A-Za-z0-9]{6}$ ]] && [ -d "/tmp/$named/$(server_dir_name)" ] && [ -O "/tmp/$named" ] &&
    echo "/tmp/$named"
  return 0
}
cleanup() {
  # The server is gone before its directory is.
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  [ -d "$WINEPREFIX" ] && rm -rf --one-file-system "$run_user/wine/$(server_dir_name)"
  [ -n "$wine_tmp" ] && rm -rf --one-file-system "$wine_tmp"
  rm -rf "$scratch"
}
trap cleanup EXIT

# shellcheck source=../tests/support/x11_windows.sh
. "$repo/tests/support/x11_windows.sh"
if ! start_xvfb "$scratch" 1280x1024x24; then
  cat "$scratch/xvfb.log" >&2
  summary 0 1 "FAILED: the virtual display (Xvfb) did not start"
  exit 1
fi

# One server for the whole run, not one per test program. It has to come
# first: once a server runs, "wineserver -p" no longer changes it.
mkdir -p "$WINEPREFIX"
started=0
wineserver -p </dev/null >"$scratch/wineserver.log" 2>&1 && started=1
if [ $started = 0 ] && [ ! -d "$run_user" ]; then
  # Every Wine process from here on, the test programs' included, runs
  # without TMPDIR, or it would abort as the server did.
  unset TMPDIR
  wineserver -p </dev/null >>"$scratch/wineserver.log" 2>&1 && started=1
  wine_tmp=$(own_tmp_dir)
fi
if [ $started = 0 ]; then
  cat "$scratch/wineserver.log" >&2
  summary 0 1 "FAILED: the Wine server did not start (see its messages above)"
  # Nothing to stop, and a client would abort as the server did.
  wineserver() { :; }
  exit 1
fi
wineboot -i </dev/null >/dev/null 2>&1
# Without a window manager Wine waits 2 s for every window it closes,
# unless it does not ask one to manage its windows at all. A program that
# crashes ends at once: no debugger attaches on its own (Wine's would show
# its crash dialog on the virtual display and wait there for ever), and
# nobody is asked whether one should ("Auto" 0 would ask, in a message box
# that waits just as long); Wine's debugger, if started, shows no dialog.
cat >"$scratch/prefix.reg" <<'REG'
REGEDIT4

[HKEY_CURRENT_USER\Software\Wine\X11 Driver]
"Managed"="N"

[HKEY_LOCAL_MACHINE\Software\Microsoft\Windows NT\CurrentVersion\AeDebug]
"Auto"="1"
"Debugger"=""

[HKEY_CURRENT_USER\Software\Wine\WineDbg]
"ShowCrashDialog"=dword:00000000
REG
if ! wine reg import "$(winepath -w "$scratch/prefix.reg")" </dev/null >"$scratch/reg.log" 2>&1; then
  cat "$scratch/reg.log" >&2
  summary 0 1 "FAILED: the prefix's settings could not be made"
  exit 1
fi

passed=0
failed=0
failures=()
count() {  # log: adds its "N passed, M failed" line; a log without one is a failure
  local line
  line=$(grep -Eo '[0-9]+ passed, [0-9]+ failed' "$1" | tail -n1 || true)
  if [ -z "$line" ]; then
    failed=$((failed + 1))
    return
  fi
  passed=$((passed + $(echo "$line" | cut -d' ' -f1)))
  failed=$((failed + $(echo "$line" | cut -d' ' -f3)))
}

# ---- the prefix stays in the scratch directory -----------------------------
# Checked after the runs, when Wine has had every chance to write elsewhere.
check_prefix_kept_apart() {
  local ok=0 made
  echo "prefix: Wine keeps to the run's own directories"
  local server
  server=$(server_dir_name)
  if compgen -G "${TMPDIR:-$scratch/tmp}/wine-*/$server" >/dev/null || [ -d "$run_user/wine/$server" ] ||
    { [ -n "$wine_tmp" ] && [ -d "$wine_tmp/$server" ]; }; then
    echo "  ok    the server's socket and lock are in the run's TMPDIR, its runtime directory or its own under /tmp"
    passed=$((passed + 1))
  else
    echo "  FAIL  no $server in the run's TMPDIR, in $run_user/wine or in a directory of its own under /tmp"
    failed=$((failed + 1)); ok=1
  fi
  made=$(cd "$HOME" && find . -path ./.cache -prune -o \( -path '*/applications*' -o -path '*/menus*' \
    -o -path '*/desktop-directories*' -o -path '*/mime*' \) -print)
  if [ -z "$made" ]; then
    echo "  ok    no menu entries, desktop folders or MIME types were made"
    passed=$((passed + 1))
  else
    echo "  FAIL  the menu builder ran; it made:" $made
    failed=$((failed + 1)); ok=1
  fi
  return $ok
}

# ---- the binaries ----------------------------------------------------------
set +e
bash "$repo/tests/wine/check_binaries.sh" "$build" 2>&1 | tee "$scratch/binaries.log"
rc=${PIPESTATUS[0]}
count "$scratch/binaries.log"
[ "$rc" = 0 ] || failures+=("binaries")

# ---- the test suite under Wine ---------------------------------------------
mkdir -p "$build/test-state"
KORIN_STATE_DIR=$(winepath -w "$build/test-state")
export KORIN_STATE_DIR
# One at a time: the tests share the prefix, and with it the Windows
# directory where the profile files live.
(cd "$build" && ctest --no-tests=error --output-on-failure --timeout 300) 2>&1 | tee "$scratch/ctest.log"
rc=${PIPESTATUS[0]}
ctest_line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$scratch/ctest.log" | tail -n1)
if [ -n "$ctest_line" ]; then
  total=$(echo "$ctest_line" | sed -E 's/.* out of ([0-9]+).*/\1/')
  bad=$(echo "$ctest_line" | sed -E 's/.*tests passed, ([0-9]+) tests? failed.*/\1/')
  passed=$((passed + total - bad))
  failed=$((failed + bad))
else
  failed=$((failed + 1))
fi
[ "$rc" = 0 ] || failures+=("ctest")

# ---- the release zip -------------------------------------------------------
zip=
if cmake --build "$build" --target windows-zip >"$scratch/zip.log" 2>&1; then
  zip=$(ls "$build"/dalcrest-*-win32.zip)
else
  cat "$scratch/zip.log"
  echo "FAIL: the release zip could not be made"
  failed=$((failed + 1))
  failures+=("zip")
fi

# ---- the release zip, packed twice ----------------------------------------
bash "$repo/tests/wine/reproducible_zip.sh" 2>&1 | tee "$scratch/reproducible.log"
rc=${PIPESTATUS[0]}
count "$scratch/reproducible.log"
[ "$rc" = 0 ] || failures+=("reproducible zip")

# ---- the real program, from the build and from the release -----------------
bash "$repo/tests/wine/end_to_end.sh" "$build" ${zip:+"$zip"} 2>&1 | tee "$scratch/e2e.log"
rc=${PIPESTATUS[0]}
count "$scratch/e2e.log"
[ "$rc" = 0 ] || failures+=("end-to-end")
check_prefix_kept_apart || failures+=("prefix")
set -e

if [ ${#failures[@]} -eq 0 ]; then
  summary "$passed" "$failed" "Windows build under Wine: all passed (binaries, test suite, reproducible zip, end-to-end)."
  exit 0
fi
summary "$passed" "$failed" "Windows build under Wine: FAILED (${failures[*]})."
exit 1
