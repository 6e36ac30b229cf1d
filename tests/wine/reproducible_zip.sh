#!/usr/bin/env bash
# The release zip is the same bytes whoever builds it from one tree: two
# copies of the tree, at different paths, each packed by
# scripts/package-windows.sh, make identical zips. Also checks the order
# and time of the entries, and that a set SOURCE_DATE_EPOCH is the time.
#
#   tests/wine/reproducible_zip.sh
#
# The copies hold the tree as it is, changes not yet committed included.
set -uo pipefail

repo=$(cd "$(dirname "$0")/../.." && pwd)
scratch=$(mktemp -d) || exit 1
trap 'rm -rf "$scratch"' EXIT

# shellcheck source=checks.sh
. "$(dirname "$0")/checks.sh"

copy_tree() {  # destination: the tracked and the new, not ignored, files
  mkdir -p "$1" &&
    (cd "$repo" && git ls-files -z --cached --others --exclude-standard |
      while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
      tar --null -T - -cf -) | tar -xf - -C "$1"
}

package() {  # tree, log: prints the zip's path
  (cd "$1" && scripts/package-windows.sh) 2>"$2" | tail -n1
}

# Where two zips part: the first entry that differs, or their lists.
explain() {
  local a=$scratch/explain-a b=$scratch/explain-b f
  mkdir -p "$a" "$b"
  unzip -q "$1" -d "$a"; unzip -q "$2" -d "$b"
  diff <(zipinfo -l "$1" | sed '1,2d') <(zipinfo -l "$2" | sed '1,2d') | sed 's/^/        /'
  for f in $(cd "$a" && find . -type f | sort); do
    cmp -s "$a/$f" "$b/$f" || echo "        $f differs: $(cmp "$a/$f" "$b/$f" 2>&1 | head -n1)"
  done
}
same_bytes() {
  cmp -s "$1" "$2" && return 0
  explain "$1" "$2"
  return 1
}

built_for_release() {  # zip...: the build type of the directory each was packed in
  local z type ok=0
  for z in "$@"; do
    type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$(dirname "$z")/CMakeCache.txt")
    [ "$type" = Release ] || { echo "        $z: built as \"$type\""; ok=1; }
  done
  return $ok
}

entries_as_released() {  # zip, expected time "yy-Mon-dd hh:mm"
  local want got
  want=$'README.txt\nLICENSE.txt\ndalcrest.exe\nkorin-eeprom.exe\nemulated-card/KorinTV2K.dll\nemulated-card/KorinTV32.dll'
  got=$(zipinfo -1 "$1")
  [ "$got" = "$want" ] || { echo "        entries: $(tr '\n' ' ' <<<"$got")"; return 1; }
  got=$(TZ=UTC zipinfo -s "$1" | awk 'NF >= 9 && $1 ~ /^-/ { print $7, $8 }' | sort -u)
  [ "$got" = "$2" ] || { echo "        times: $(tr '\n' ' ' <<<"$got"), expected $2"; return 1; }
}

# The release date as the changelog gives it, as zipinfo prints a time.
changelog_date=$(sed -n 's/^ -- .*>  //p' "$repo/debian/changelog" | head -n1)
release_time=$(TZ=UTC date -d "$changelog_date" '+%y-%b-%d %H:%M')

echo "zip: two copies of the tree make the same zip"
copy_tree "$scratch/one" && copy_tree "$scratch/copy-two" || { echo "  FAIL  cannot copy the tree"; exit 1; }
zip_one=$(package "$scratch/one" "$scratch/one.log")
# The second one later and in another time zone, as another machine would,
# in a build directory left configured for debugging: a release is never
# a Debug build.
sleep 2
mkdir -p "$scratch/copy-two/build-win32-release"
echo 'CMAKE_BUILD_TYPE:STRING=Debug' >"$scratch/copy-two/build-win32-release/CMakeCache.txt"
zip_two=$(TZ=Pacific/Auckland package "$scratch/copy-two" "$scratch/two.log")
if [ ! -f "$zip_one" ] || [ ! -f "$zip_two" ]; then
  cat "$scratch/one.log" "$scratch/two.log"
  echo "  FAIL  scripts/package-windows.sh made no zip"
  failed=$((failed + 1))
else
  check "both were built for Release" built_for_release "$zip_one" "$zip_two"
  check "the two zips are byte for byte the same" same_bytes "$zip_one" "$zip_two"
  check "entries in the release's order, each dated $release_time UTC (debian/changelog)" \
    entries_as_released "$zip_one" "$release_time"
  # SOURCE_DATE_EPOCH is the time when set: only the zip is made again.
  rm -f "$zip_one"
  SOURCE_DATE_EPOCH=1262304000 cmake --build "$(dirname "$zip_one")" --target windows-zip >"$scratch/epoch.log" 2>&1 ||
    cat "$scratch/epoch.log"
  check "with SOURCE_DATE_EPOCH set, each entry is dated by it" entries_as_released "$zip_one" "10-Jan-01 00:00"
fi

echo "zip: $passed passed, $failed failed"
[ $failed = 0 ]
