#!/usr/bin/env bash
# An installed copy, as cmake --install makes it:
#   tests/linux/install_test.sh BUILD_DIR
# 1. installed into a scratch DESTDIR: every file where it belongs, and no
#    install directory compiled into the programs and drivers;
# 2. the menu entry, the metainfo and the manual pages as installed pass
#    their validators, and the icon renders; the manual pages render their
#    JSON forms whole and their examples run (man_pages.sh);
# 3. the installed program end to end from the staging tree, then again
#    after the tree is moved to a second prefix: it finds its drivers from
#    where it is, and never in the current directory.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)

for tool in desktop-file-validate appstreamcli mandoc convert; do
  command -v $tool >/dev/null || { echo "FAIL: $tool is missing (scripts/setup.sh linux packaging installs it)"; exit 1; }
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

prefix=/opt/dalcrest
if ! DESTDIR=$scratch/stage cmake --install "$build" --prefix "$prefix" >"$scratch/install.log" 2>&1; then
  cat "$scratch/install.log"
  echo "install: FAILED (cmake --install)"
  exit 1
fi
root=$scratch/stage$prefix

# 1. The files, and only these.
cat >"$scratch/expected" <<'LIST'
bin/dalcrest
bin/korin-eeprom
lib/dalcrest/KorinTV2K.dll
lib/dalcrest/KorinTV32.dll
lib/udev/rules.d/70-dalcrest-i2c.rules
share/applications/org.dalcrest.dalcrest.desktop
share/bash-completion/completions/korin-eeprom
share/doc/dalcrest/README-i2c.md
share/icons/hicolor/scalable/apps/org.dalcrest.dalcrest.svg
share/man/man1/dalcrest.1
share/man/man1/korin-eeprom.1
share/metainfo/org.dalcrest.dalcrest.metainfo.xml
LIST
(cd "$root" && find . ! -type d | sed 's|^\./||' | LC_ALL=C sort) >"$scratch/found"
diff -u "$scratch/expected" "$scratch/found" >"$scratch/files.diff" ||
  fail "the installed files differ from the expected ones: $(cat "$scratch/files.diff")"
for f in bin/dalcrest bin/korin-eeprom; do
  [ -x "$root/$f" ] || fail "$f is not executable"
done
# udev runs as root: the rule must run no program, least of all one under
# a prefix that need not be root's; it loads i2c-dev by udev's built-in.
rule=$root/lib/udev/rules.d/70-dalcrest-i2c.rules
grep -nE '(PROGRAM|RUN|IMPORT)(\{(program|file)\})?[+:]?={1,2}' "$rule" >"$scratch/runs" &&
  fail "the installed udev rule runs a program: $(cat "$scratch/runs")"
grep -qF 'RUN{builtin}+="kmod load i2c-dev"' "$rule" || fail "the installed udev rule does not load i2c-dev"
# The drivers' directory under the prefix the build was configured with
# must not be compiled in: the tree is installed elsewhere, and moved below.
# (The build tree itself may be named, in a debug build's debugging
# information.)
configured=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
for f in bin/dalcrest bin/korin-eeprom lib/dalcrest/KorinTV2K.dll lib/dalcrest/KorinTV32.dll; do
  grep -qF "$configured/lib/dalcrest" "$root/$f" 2>/dev/null && fail "$f names $configured/lib/dalcrest"
done

# Every installed ELF file is hardened as Debian's own builds are: PIE,
# stack protector, fortified functions, RELRO, immediate binding. Control
# flow protection is not asked for: Debian 12's flags do not give it, and
# Debian 13's checker finds none even in a build with its flags. A
# build made without hardening (the sanitizer build) is not held to it, and
# fortification only to a build type that optimises.
cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
if [ "$(cache_value DALCREST_HARDEN)" = ON ] && [ "$(cache_value DALCREST_SANITIZE)" != ON ]; then
  command -v hardening-check >/dev/null ||
    fail "hardening-check is missing (scripts/setup.sh packaging installs it)"
  hardening_options=(--nocfprotection)
  # Debian 13's checker also asks for arm64's branch protection, on any
  # architecture.
  # (Its --help ends with status 1.)
  case "$(hardening-check --help 2>&1)" in *--nobranchprotection*) hardening_options+=(--nobranchprotection) ;; esac
  case "$(cache_value CMAKE_BUILD_TYPE)" in Release|RelWithDebInfo|MinSizeRel) ;; *) hardening_options+=(--nofortify) ;; esac
  while IFS= read -r -d '' f; do
    [ "$(head -c 4 "$f" | od -An -c | tr -d ' ')" = '177ELF' ] || continue
    command -v hardening-check >/dev/null || break
    hardening-check "${hardening_options[@]}" "$f" >"$scratch/hardening.log" 2>&1 &&
      ! grep -E ': no\b' "$scratch/hardening.log" | grep -vq '(ignored)$' ||
      fail "${f#"$root"/} is not hardened: $(grep -E ': no\b' "$scratch/hardening.log" | grep -v '(ignored)$')"
    hardened=$((${hardened:-0} + 1))
  done < <(find "$root" -type f -print0)
  [ "${hardened:-0}" -gt 0 ] || fail "no installed ELF file was checked for hardening"
fi

# 2. The desktop files as installed.
desktop-file-validate "$root/share/applications/org.dalcrest.dalcrest.desktop" >"$scratch/v.log" 2>&1 ||
  fail "desktop-file-validate: $(cat "$scratch/v.log")"
# shellcheck source=metainfo_check.sh
. "$here/metainfo_check.sh"
metainfo_problems validate "$root/share/metainfo/org.dalcrest.dalcrest.metainfo.xml" >"$scratch/v.log" ||
  fail "appstreamcli validate: $(cat "$scratch/v.log")"
mandoc -Tlint -Wwarning "$root"/share/man/man1/*.1 >"$scratch/v.log" 2>&1 ||
  fail "mandoc -Tlint: $(cat "$scratch/v.log")"
icon=$root/share/icons/hicolor/scalable/apps/org.dalcrest.dalcrest.svg
# ImageMagick keeps a link to the file it reads in its temporary directory,
# and leaves it there.
size=$(TMPDIR=$scratch convert "$icon" -format '%wx%h' info: 2>"$scratch/v.log")
[ "$size" = 128x128 ] || fail "the icon does not render as 128x128: $size $(cat "$scratch/v.log")"
# The metainfo's newest release is the program's version.
release=$(grep -o '<release version="[^"]*"' "$root/share/metainfo/org.dalcrest.dalcrest.metainfo.xml" |
          head -n1 | cut -d'"' -f2)
version=$(env -u DISPLAY -u WAYLAND_DISPLAY "$root/bin/dalcrest" --version 2>&1)
[ "$version" = "dalcrest $release" ] || fail "the metainfo's release is $release, the program says \"$version\""
exec_line=$(sed -n 's/^Exec=//p' "$root/share/applications/org.dalcrest.dalcrest.desktop" | head -n1)
[ "${exec_line%% *}" = dalcrest ] || fail "the menu entry starts \"$exec_line\", not the installed program"

# The manual pages as installed: rendered, and their examples run.
bash "$here/man_pages.sh" "$root/bin" "$root/share/man/man1" >"$scratch/man.log" 2>&1
case $? in
  0) echo "installed manual pages: rendered, examples run" ;;
  77) echo "  installed manual pages: $(tail -n 1 "$scratch/man.log")" ;;
  *) sed 's/^/  /' "$scratch/man.log"; fail "installed manual pages" ;;
esac

# 3. End to end, where installed and moved elsewhere.
run_installed() {  # label, prefix directory
  if bash "$here/end_to_end.sh" "$2/bin" "$2/lib/dalcrest" "$2/share/applications/org.dalcrest.dalcrest.desktop" \
    >"$scratch/e2e.log" 2>&1; then
    echo "installed program, $1: end to end passed"
  else
    sed 's/^/  /' "$scratch/e2e.log"
    fail "installed program, $1: end to end failed"
  fi
}
run_installed "staged with DESTDIR" "$root"
mkdir -p "$scratch/elsewhere/usr"
mv "$root" "$scratch/elsewhere/usr/local"
run_installed "moved to a second prefix" "$scratch/elsewhere/usr/local"

[ $failed = 0 ] && echo "install: passed" || echo "install: FAILED"
exit $failed
