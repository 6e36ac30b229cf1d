#!/usr/bin/env bash
# The Debian package, built by the ordinary Debian tools from a copy of the
# source tree, then inspected without installing it on this machine:
#   tests/linux/package_test.sh SOURCE_DIR WORK_DIR
# 1. dpkg-buildpackage -us -uc -b builds it;
# 2. lintian reports no error and no warning;
# 3. dpkg-deb -c lists exactly the files expected, and the package depends
#    on the Qt libraries the program links;
# 4. dpkg-deb -x into a scratch root: the real-card guide is there; the menu
#    entry's commands start the program there, which runs end to end, and
#    --version answers;
# 5. dpkg-deb -e: postinst alone, which replays udev's I2C and i2c-dev add
#    events where udev runs and never fails.
# Exit 77 when the Debian packaging tools are not installed.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "${1:?usage: $0 SOURCE_DIR WORK_DIR}" && pwd)
work=${2:?usage: $0 SOURCE_DIR WORK_DIR}

for tool in dpkg-buildpackage dh lintian fakeroot; do
  command -v $tool >/dev/null || { echo "SKIP: $tool is not installed (scripts/setup.sh packaging installs it)"; exit 77; }
done

rm -rf "$work"
mkdir -p "$work/src"
work=$(cd "$work" && pwd)
failed=0
fail() { echo "FAIL: $*"; failed=1; }

# The tree as the version control sees it, with uncommitted changes: no
# build directories, nothing ignored.
in_git=0
git -C "$src" rev-parse --is-inside-work-tree >/dev/null 2>&1 && in_git=1
if [ $in_git = 1 ]; then
  (cd "$src" && git ls-files -z --cached --others --exclude-standard |
     tar --null -T - --ignore-failed-read -cf - 2>/dev/null) | tar -xf - -C "$work/src"
else
  (cd "$src" && tar --exclude='./build*' --exclude=./.git -cf - .) | tar -xf - -C "$work/src"
fi

# 1. Build.
if ! (cd "$work/src" && DEB_BUILD_OPTIONS="parallel=$(nproc)" dpkg-buildpackage -us -uc -b) \
     >"$work/build.log" 2>&1; then
  tail -n 40 "$work/build.log"
  echo "package: FAILED (dpkg-buildpackage)"
  exit 1
fi
# The build leaves a checkout clean: whatever it made in the tree is
# ignored by git (the copy is no checkout, so the source tree's rules judge).
(cd "$work/src" && find . ! -type d | sed 's|^\./||' | LC_ALL=C sort) >"$work/after-build"
if [ $in_git = 1 ]; then
  (cd "$src" && git ls-files --cached --others --exclude-standard | LC_ALL=C sort) |
    comm -13 - "$work/after-build" >"$work/made-by-build"
  left=$( (cd "$src" && git check-ignore --no-index --verbose --non-matching --stdin <"$work/made-by-build") |
          awk -F'\t' '$1 == "::" { print $2 }')
  [ -z "$left" ] || fail "the package build leaves files git does not ignore: $left"
fi
deb=$(ls "$work"/dalcrest_*_*.deb 2>/dev/null | head -n1)
[ -n "$deb" ] || { echo "package: FAILED (no dalcrest .deb was made)"; exit 1; }
echo "built $(basename "$deb")"

# 2. lintian, of whichever release this is: no error and no warning. Its
# one override (debian/lintian-overrides.appstream) stands for the AppStream
# validator's missing homepage; the validator's own run below lets nothing
# else through.
lintian --fail-on error,warning "$work"/dalcrest_*.changes >"$work/lintian.log" 2>&1 ||
  fail "lintian reports errors or warnings: $(grep -E '^[EW]:' "$work/lintian.log")"
grep -E '^[EWIO]:' "$work/lintian.log" | sed 's/^/  lintian: /'

# 3. The contents.
cat >"$work/expected" <<'LIST'
./usr/bin/dalcrest
./usr/bin/korin-eeprom
./usr/lib/dalcrest/KorinTV2K.dll
./usr/lib/dalcrest/KorinTV32.dll
./usr/lib/udev/rules.d/70-dalcrest-i2c.rules
./usr/share/applications/org.dalcrest.dalcrest.desktop
./usr/share/bash-completion/completions/korin-eeprom
./usr/share/doc/dalcrest/README-i2c.md.gz
./usr/share/doc/dalcrest/changelog.gz
./usr/share/doc/dalcrest/copyright
./usr/share/icons/hicolor/scalable/apps/org.dalcrest.dalcrest.svg
./usr/share/man/man1/dalcrest.1.gz
./usr/share/man/man1/korin-eeprom.1.gz
./usr/share/metainfo/org.dalcrest.dalcrest.metainfo.xml
LIST
# The lintian override of debian/rules, from Debian 13 on.
if dpkg --compare-versions "$(cat /etc/debian_version)" ge 13; then
  echo ./usr/share/lintian/overrides/dalcrest >>"$work/expected"
  LC_ALL=C sort -o "$work/expected" "$work/expected"
fi
dpkg-deb -c "$deb" | grep -v '^d' | awk '{print $6}' | LC_ALL=C sort >"$work/found"
diff -u "$work/expected" "$work/found" >"$work/files.diff" ||
  fail "the package's files differ from the expected ones: $(cat "$work/files.diff")"
# Depends comes from shlibs, so it names each release's own packages:
# Debian 13 renamed Qt Core for its 64-bit time_t (libqt6core6t64).
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libqt6widgets6 libqt6gui6 'libqt6core6(t64)?' libc6; do
  grep -Eq "(^|, )$lib( |,|\$)" <<<"$depends" || fail "Depends lacks $lib: $depends"
done

# 4. The installed program, from an unpacked root.
dpkg-deb -x "$deb" "$work/unpacked"
# The real-card guide dalcrest(1) points to is there as written.
zcat "$work/unpacked/usr/share/doc/dalcrest/README-i2c.md.gz" 2>/dev/null | cmp -s - "$src/driver/README-i2c.md" ||
  fail "/usr/share/doc/dalcrest/README-i2c.md.gz is not driver/README-i2c.md"

# Every file an installed document names is installed: each path under
# /usr, and each README (the source tree's are not).
for doc in "$work/unpacked/usr/share/doc/dalcrest/README-i2c.md.gz" "$work/unpacked"/usr/share/man/man1/*.1.gz; do
  text=$(zcat "$doc")
  for path in $(grep -oE '/usr/[A-Za-z0-9_./-]*[A-Za-z0-9_]' <<<"$text" | LC_ALL=C sort -u); do
    [ -e "$work/unpacked$path" ] || fail "$(basename "$doc") names $path, which the package does not install"
  done
  for name in $(grep -oE 'README[A-Za-z0-9_-]*(\.[a-z]+)?' <<<"$text" | LC_ALL=C sort -u); do
    [ -e "$work/unpacked/usr/share/doc/dalcrest/$name" ] || [ -e "$work/unpacked/usr/share/doc/dalcrest/$name.gz" ] ||
      fail "$(basename "$doc") points to $name, which the package does not install"
  done
done

# 5. The maintainer scripts. Removal has nothing to undo: dpkg takes the
# rule away, and udev notices a changed rules directory by itself; the
# module and the user's card images, backups and profile stay.
dpkg-deb -e "$deb" "$work/control"
scripts=$(cd "$work/control" && ls | grep -E '^(pre|post)(inst|rm)$' | tr '\n' ' ')
[ "$scripts" = "postinst " ] || fail "the package's maintainer scripts are \"$scripts\", not postinst alone"
# postinst, run by dpkg's rules (sh, the first argument), with a udevadm
# that records its calls: where udev runs it reloads the rules, then
# replays the add events of the I2C adapters and of the i2c-dev nodes; elsewhere it does nothing; it never
# fails, whatever udevadm does. /run is a scratch tmpfs in a mount
# namespace of the row's own, so the test decides whether udev runs.
postinst_row() {  # label, udev running (yes/no), udevadm (ok/fails/missing), argument, expected calls
  local label=$1 running=$2 tool=$3 arg=$4 want=$5 row=$work/postinst-$1 status
  mkdir -p "$row/bin"
  : >"$row/calls"
  case $tool in
    ok) printf '#!/bin/sh\necho "$*" >>"%s"\n' "$row/calls" >"$row/bin/udevadm" ;;
    fails) printf '#!/bin/sh\necho "$*" >>"%s"\necho "udevadm: cannot" >&2\nexit 1\n' "$row/calls" >"$row/bin/udevadm" ;;
  esac
  [ -f "$row/bin/udevadm" ] && chmod 0755 "$row/bin/udevadm"
  # The system's udevadm is kept out of a PATH of the row's own.
  for t in sh test cat; do ln -s "$(command -v $t)" "$row/bin/$t" 2>/dev/null || true; done
  unshare --mount --propagation private sh -c '
    mount -t tmpfs -o size=1m,mode=0755 scratch-run /run || exit 99
    [ "$1" = yes ] && mkdir /run/udev
    PATH=$2 exec sh "$3" "$4"' _ "$running" "$row/bin" "$work/control/postinst" "$arg" \
    >"$row/out" 2>&1
  status=$?
  [ $status = 0 ] || fail "postinst ($label): exit status $status: $(cat "$row/out")"
  [ "$(cat "$row/calls")" = "$want" ] || fail "postinst ($label): udevadm was called with \"$(cat "$row/calls")\", not \"$want\""
}
if [ "$(id -u)" = 0 ] && unshare --mount --propagation private true 2>/dev/null; then
  replay=$'control --reload-rules\ntrigger --action=add --subsystem-match=i2c\ntrigger --action=add --subsystem-match=i2c-dev'
  postinst_row udev-runs yes ok configure "$replay"
  postinst_row udevadm-fails yes fails configure "$replay"
  postinst_row no-udev no ok configure ""
  postinst_row no-udevadm yes missing configure ""
  postinst_row not-configure yes ok abort-remove ""
else
  echo "  postinst rows skipped: they need root and a mount namespace of their own"
fi
# What lintian asks the AppStream validator about the package.
# shellcheck source=metainfo_check.sh
. "$here/metainfo_check.sh"
metainfo_problems validate-tree "$work/unpacked" >"$work/appstream.log" ||
  fail "appstreamcli validate-tree: $(cat "$work/appstream.log")"
# The licence: the packaged copyright grants the terms of LICENSE, word for
# word, and the metainfo names the same licence.
words() { tr -s ' \n' '\n\n' | grep -vx '\.' | grep -v '^$'; }
# (the stand-alone paragraph that opens with "License: Expat", its body)
awk 'BEGIN { RS = "" } $1 == "License:" && $2 == "Expat" { sub(/^[^\n]*\n/, ""); print }' \
  "$work/unpacked/usr/share/doc/dalcrest/copyright" | words >"$work/licence.copyright"
sed -n '/^Permission/,$p' "$src/LICENSE" | words >"$work/licence.upstream"
[ -s "$work/licence.upstream" ] && cmp -s "$work/licence.upstream" "$work/licence.copyright" ||
  fail "the packaged copyright does not grant the terms of LICENSE: $(diff "$work/licence.upstream" "$work/licence.copyright" | head -n 5)"
grep -q '<project_license>MIT</project_license>' "$work/unpacked/usr/share/metainfo/org.dalcrest.dalcrest.metainfo.xml" ||
  fail "the metainfo does not name the MIT licence"
# Nothing shipped names a placeholder address (RFC 2606 domains).
placeholders=$(grep -rlE '[a-z0-9.-]*example\.(org|com|net)\b' "$work/unpacked" | sed "s|^$work/unpacked||")
[ -z "$placeholders" ] || fail "these shipped files name a placeholder address: $placeholders"
# The packaged rule runs no program as root, and loads i2c-dev by udev's
# built-in.
rule=$work/unpacked/usr/lib/udev/rules.d/70-dalcrest-i2c.rules
grep -nE '(PROGRAM|RUN|IMPORT)(\{(program|file)\})?[+:]?={1,2}' "$rule" >"$work/runs" &&
  fail "the packaged udev rule runs a program: $(cat "$work/runs")"
grep -qF 'RUN{builtin}+="kmod load i2c-dev"' "$rule" || fail "the packaged udev rule does not load i2c-dev"
# Each of the menu entry's commands starts the packaged program once its
# bin/ is on PATH, as /usr/bin is.
exec_program() {  # an Exec value: its program, past "env NAME=VALUE..."
  set -f; set -- $1; set +f
  if [ "${1:-}" = env ]; then
    shift
    while [ $# -gt 0 ] && [[ $1 == *=* ]]; do shift; done
  fi
  echo "${1:-}"
}
while read -r line; do
  found=$(PATH="$work/unpacked/usr/bin:$PATH" command -v "$(exec_program "${line#Exec=}")")
  [ "$found" = "$work/unpacked/usr/bin/dalcrest" ] || fail "the menu entry's $line does not start the packaged program"
done < <(grep '^Exec=' "$work/unpacked/usr/share/applications/org.dalcrest.dalcrest.desktop")
version=$(env -u DISPLAY -u WAYLAND_DISPLAY "$work/unpacked/usr/bin/dalcrest" --version 2>&1)
package_version=$(dpkg-deb -f "$deb" Version)
[ "$version" = "dalcrest ${package_version%%-*}" ] || fail "--version printed \"$version\""
if bash "$here/end_to_end.sh" "$work/unpacked/usr/bin" "$work/unpacked/usr/lib/dalcrest" \
  "$work/unpacked/usr/share/applications/org.dalcrest.dalcrest.desktop" >"$work/e2e.log" 2>&1; then
  echo "unpacked package: end to end passed"
else
  sed 's/^/  /' "$work/e2e.log"
  fail "unpacked package: end to end failed"
fi

[ $failed = 0 ] && echo "package: passed" || echo "package: FAILED"
exit $failed
