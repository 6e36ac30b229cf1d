#!/usr/bin/env bash
# What the Windows binaries are, read back from the files themselves:
# dalcrest.exe is a 32-bit GUI program that carries exactly the dialog, the
# version block and the application manifest; the two driver libraries export exactly the plain
# entry-point names the program looks up; every shipped binary imports
# exactly the functions tests/wine/imports.txt lists for it, all of them on
# Windows XP SP3, asks for no later Windows than XP in its header, carries
# no build time, and is at most 256 KiB once stripped.
#
#   tests/wine/check_binaries.sh BUILD_DIR
set -uo pipefail

build=${1:?usage: $0 BUILD_DIR}
bin="$build/bin"
objdump=${OBJDUMP:-i686-w64-mingw32-objdump}
windres=${WINDRES:-i686-w64-mingw32-windres}
strip=${STRIP:-i686-w64-mingw32-strip}
here=$(cd "$(dirname "$0")" && pwd)
import_list="$here/imports.txt"
scratch=$(mktemp -d) || exit 1
trap 'rm -rf "$scratch"' EXIT

# shellcheck source=checks.sh
. "$here/checks.sh"

is_pe32() { "$objdump" -f "$1" 2>/dev/null | grep -q 'file format pei-i386'; }
subsystem() { "$objdump" -p "$1" | sed -n 's/^Subsystem[[:space:]]*//p'; }
imports() { "$objdump" -p "$1" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr A-Z a-z | sort -u; }
# "dll function" for every function imported by name; one imported by
# ordinal shows as "<none>" and matches nothing listed.
imported_functions() {
  "$objdump" -p "$1" | awk '
    /^\tDLL Name: / { dll = tolower($3); inside = 1; next }
    inside && /^\tvma:/ { next }
    inside && NF == 0 { inside = 0; next }
    inside { print dll, $NF }' | sort -u
}
# The release of GCC that made the build, as CMake found it, for the lines
# of the list that only one release's runtimes make.
gcc=gcc$(sed -n 's/^set(CMAKE_CXX_COMPILER_VERSION "\([0-9]*\)\..*/\1/p' \
  "$build"/CMakeFiles/*/CMakeCXXCompiler.cmake 2>/dev/null | head -n1)
listed_functions() {  # binary name
  awk -v bin="$1" -v gcc="$gcc" '!/^#/ && NF >= 4 {
      first = 4
      if ($4 ~ /^gcc[0-9]+$/) { if ($4 != gcc) next; first = 5 }
      for (i = first; i <= NF; i++) if ($i == bin) print $1, $2 }' \
    "$import_list" | sort -u
}
# Where a list and a binary part, each line says which side has it.
imports_as_listed() {
  local listed actual
  listed=$(listed_functions "$(basename "$1")")
  actual=$(imported_functions "$1")
  [ -n "$actual" ] || { echo "        no import table read"; return 1; }
  [ "$listed" = "$actual" ] && return 0
  comm -13 <(printf '%s\n' "$listed") <(printf '%s\n' "$actual") | sed 's/^/        imported, not listed: /'
  comm -23 <(printf '%s\n' "$listed") <(printf '%s\n' "$actual") | sed 's/^/        listed, not imported: /'
  return 1
}
# Each entry's minimum Windows is XP SP3 or earlier, and it names the
# binaries it is listed for.
list_is_for_xp() {
  local bad
  bad=$(awk '!/^#/ && NF > 0 && (NF < 4 || $3 !~ /^(XP|XPSP1|XPSP2|XPSP3)$/ || ($4 ~ /^gcc/ && NF < 5))' "$import_list")
  [ -z "$bad" ] && return 0
  printf '%s\n' "$bad" | sed 's/^/        /'
  return 1
}
# Major and minor operating system and subsystem versions from the header:
# none asks for more than Windows XP's 5.1.
header_asks_for_xp() {
  local p v
  p=$("$objdump" -p "$1")
  for v in OSystem Subsystem; do
    local major minor
    major=$(sed -n "s/^Major${v}Version[[:space:]]*//p" <<<"$p")
    minor=$(sed -n "s/^Minor${v}Version[[:space:]]*//p" <<<"$p")
    [ -n "$major" ] && [ -n "$minor" ] || { echo "        no $v version read"; return 1; }
    if [ "$major" -gt 5 ] || { [ "$major" -eq 5 ] && [ "$minor" -gt 1 ]; }; then
      echo "        $v version $major.$minor"
      return 1
    fi
  done
}
# The PE header's time stamp (4 bytes, 8 into the header that e_lfanew
# points at) and, in a DLL, the export directory's: 0, no build time.
no_build_time() {
  local header stamp exports_stamp
  header=$(od -An -tu4 -j 60 -N4 "$1" | tr -d ' ')
  stamp=$(od -An -tx4 -j $((header + 8)) -N4 "$1" | tr -d ' ')
  [ "$stamp" = 00000000 ] || { echo "        header time stamp 0x$stamp"; return 1; }
  exports_stamp=$("$objdump" -p "$1" | sed -n 's/^Time\/Date stamp[[:space:]]*//p')
  [ -z "$exports_stamp" ] || [ "$exports_stamp" = 0 ] || { echo "        export time stamp $exports_stamp"; return 1; }
}
stripped_within_budget() {  # binary, budget in KiB
  local copy="$scratch/$(basename "$1")" size
  "$strip" -o "$copy" "$1" || return 1
  size=$(stat -c %s "$copy")
  echo "        $size bytes stripped"
  [ "$size" -le $(($2 * 1024)) ]
}
# Each entry of the name table, as binutils 2.40 ("[   0] NAME") and 2.44
# ("[   0] +base[   1]  0000 NAME") print it: the name is the last word.
exports() {
  "$objdump" -p "$1" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' |
    awk '/^[[:space:]]*\[[[:space:]]*[0-9]+\]/ { print $NF }' | sort
}

# The C runtime is msvcrt.dll, which MinGW links dynamically and every
# Windows has; the C++ runtime and libgcc are linked in.
only_system_dlls() {
  local extra
  imports "$1" | grep -qx 'kernel32\.dll' || { echo "        no import table read"; return 1; }
  extra=$(imports "$1" | grep -vxE 'kernel32\.dll|user32\.dll|ole32\.dll|advapi32\.dll|shell32\.dll|msvcrt\.dll')
  [ -z "$extra" ] || { echo "        also imports: $extra"; return 1; }
}

same() {  # expected, actual
  [ "$1" = "$2" ] && return 0
  diff <(printf '%s\n' "$1") <(printf '%s\n' "$2") | sed 's/^/        /'
  return 1
}

exe="$bin/dalcrest.exe"
echo "binaries: dalcrest.exe"
check "is a 32-bit PE executable" is_pe32 "$exe"
check "runs in the GUI subsystem, with no console" same "00000002	(Windows GUI)" "$(subsystem "$exe")"
check "imports only system DLLs" only_system_dlls "$exe"

resources=$("$windres" -i "$exe" -O rc 2>/dev/null)
check "holds a dialog, a version block and a manifest (24) and nothing else" same \
  "$(printf '%s\n' dialog version 24)" \
  "$(printf '%s\n' "$resources" | sed -n 's/^\/\* Type: //p')"

# The dialog as the system reads it: US English, a pop-up with a caption and
# a modal frame but no system menu, 8-point "MS Sans Serif", 166 x 188, and
# the controls in tab order with their IDs, kinds, styles and positions.
expected_dialog='LANGUAGE 9, 1
101 DIALOGEX 0, 0, 166, 188
STYLE 0x80c000c0
CAPTION "Dalcrest Utility Ver. 1.0"
FONT 8, "MS Sans Serif"
BEGIN
CONTROL "", 1000, "LISTBOX", 0x50a10101, 18, 28, 48, 127
CONTROL "OK", 1, "BUTTON", 0x50010001, 18, 161, 50, 14
CONTROL "Cancel", 2, "BUTTON", 0x50010000, 90, 162, 50, 14
CONTROL "Please select the last two-digit identification number at the back of TV Tuner Card.", -1, "STATIC", 0x50020000, 7, 4, 143, 18
CONTROL "Values of EEPROM", 1001, "STATIC", 0x50020000, 70, 139, 76, 17
CONTROL "Product Line:", -1, "STATIC", 0x50020000, 70, 30, 46, 8
CONTROL "Remote:", -1, "STATIC", 0x50020000, 70, 122, 39, 8
CONTROL "Tuner Brand:", -1, "STATIC", 0x50020000, 70, 82, 44, 11
CONTROL "Tuner System:", -1, "STATIC", 0x50020000, 70, 96, 59, 11
CONTROL "Tuner Style:", -1, "STATIC", 0x50020000, 70, 67, 45, 11
CONTROL "Sound Type:", -1, "STATIC", 0x50020000, 70, 109, 52, 11
CONTROL "Sound Path:", -1, "STATIC", 0x50020000, 70, 42, 47, 10
CONTROL "Static", 1002, "STATIC", 0x50020000, 129, 30, 22, 9
CONTROL "Static", 1003, "STATIC", 0x50020000, 129, 122, 22, 9
CONTROL "Static", 1004, "STATIC", 0x50020000, 129, 82, 22, 9
CONTROL "Static", 1005, "STATIC", 0x50020000, 129, 95, 23, 8
CONTROL "Static", 1006, "STATIC", 0x50020000, 129, 68, 22, 11
CONTROL "Static", 1007, "STATIC", 0x50020000, 129, 109, 23, 9
CONTROL "Static", 1008, "STATIC", 0x50020000, 129, 42, 22, 9
CONTROL "Tuner Module", -1, "STATIC", 0x50020000, 69, 55, 47, 8
CONTROL "Static", 1009, "STATIC", 0x50020000, 129, 55, 26, 8
END'
actual_dialog=$(printf '%s\n' "$resources" |
  sed -n '/^\/\* Type: dialog/,/^END/p' | sed -e '/^\/\*/d' -e '/^   Name:/d' -e '/^$/d' \
    -e 's/^[[:space:]]*//' -e 's/ MOVEABLE PURE DISCARDABLE//')
check "dialog 101 with its 21 controls" same "$expected_dialog" "$actual_dialog"

version=$(printf '%s\n' "$resources" | sed -n '/^\/\* Type: version/,$p')
check "version block names the product and version 1.0.0.0" \
  bash -c 'v=$1; grep -q "FILEVERSION 1, 0, 0, 0" <<<"$v" &&
    grep -q "VALUE \"ProductName\", \"Dalcrest Utility\"" <<<"$v" &&
    grep -q "VALUE \"FileVersion\", \"1.0.0.0\"" <<<"$v" &&
    grep -q "VALUE \"Translation\", 0x409, 1200" <<<"$v"' _ "$version"

# The manifest Windows reads at start-up is resource 1 of type 24, stored as
# it was written: the exe holds res/dalcrest.manifest byte for byte, and it
# is well-formed XML that asks for the administrator (Windows Vista and
# later) and declares system DPI awareness, each in the form Windows XP
# ignores, and names Vista to 10.
manifest_source="$here/../../res/dalcrest.manifest"
check "the manifest is resource 1 of type 24" \
  grep -qx '   Name: 1\.  \*/' <(printf '%s\n' "$resources" | sed -n '/^\/\* Type: 24/,/Name:/p')
embedded_manifest() { perl -0777 -ne 'print $1 if /(<\?xml[^\0]*?<\/assembly>\n?)/' "$1"; }
check "the exe holds res/dalcrest.manifest byte for byte" \
  cmp -s "$manifest_source" <(embedded_manifest "$exe")
check "the manifest is well-formed XML" xmllint --noout "$manifest_source"
manifest_says() {  # xpath, expected
  local got
  got=$(xmllint --xpath "$1" "$manifest_source" 2>/dev/null)
  [ "$got" = "$2" ] && return 0
  echo "        $1: \"$got\", expected \"$2\""
  return 1
}
# Windows refuses to start a program whose manifest names another processor.
check "it is for the processor the exe is built for, x86" manifest_says \
  "string(/*[local-name()='assembly']/*[local-name()='assemblyIdentity']/@processorArchitecture)" x86
check "it asks for requireAdministrator, in the asm.v2 form Windows XP reads" manifest_says \
  "string(//*[local-name()='trustInfo' and namespace-uri()='urn:schemas-microsoft-com:asm.v2']//*[local-name()='requestedExecutionLevel']/@level)" \
  requireAdministrator
check "it is system DPI aware, in the asm.v3 windowsSettings form Windows XP ignores" manifest_says \
  "string(/*[local-name()='assembly']/*[local-name()='application' and namespace-uri()='urn:schemas-microsoft-com:asm.v3']/*[local-name()='windowsSettings' and namespace-uri()='urn:schemas-microsoft-com:asm.v3']/*[local-name()='dpiAware' and namespace-uri()='http://schemas.microsoft.com/SMI/2005/WindowsSettings'])" \
  true
check "it declares DPI awareness once, and nothing of it in the asm.v1 namespace Windows XP refuses" manifest_says \
  "concat(count(//*[local-name()='dpiAware' or local-name()='dpiAwareness']), ' ', count(//*[namespace-uri()='urn:schemas-microsoft-com:asm.v1'][local-name()='application' or local-name()='windowsSettings' or local-name()='dpiAware']))" \
  "1 0"
check "it names Windows Vista, 7, 8, 8.1 and 10 as supported" manifest_says \
  "count(//*[namespace-uri()='urn:schemas-microsoft-com:compatibility.v1' and local-name()='supportedOS'][@Id='{e2011457-1546-43c5-a5fe-008deee3d3f0}' or @Id='{35138b9a-5d96-4fbd-8e2d-a2440225f93a}' or @Id='{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}' or @Id='{1f676c76-80e1-4239-95bb-83d0f6d0da78}' or @Id='{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}'])" \
  5

echo "binaries: korin-eeprom.exe"
# Its manifest declares an execution level, in the form Windows XP reads and
# ignores: that alone turns file virtualization off on Vista and later, so a
# profile it may not write fails instead of landing in the VirtualStore.
tool_manifest="$here/../../tool/korin-eeprom.manifest"
check "the exe holds tool/korin-eeprom.manifest byte for byte" \
  cmp -s "$tool_manifest" <(embedded_manifest "$bin/korin-eeprom.exe")
check "the manifest is well-formed XML" xmllint --noout "$tool_manifest"
check "it runs as the invoker, in the asm.v2 form Windows XP reads" bash -c '
  got=$(xmllint --xpath "string(//*[local-name()=\"trustInfo\" and namespace-uri()=\"urn:schemas-microsoft-com:asm.v2\"]//*[local-name()=\"requestedExecutionLevel\"]/@level)" "$1" 2>/dev/null)
  [ "$got" = asInvoker ] || { echo "        level \"$got\""; exit 1; }' _ "$tool_manifest"

echo "binaries: the driver ABI"
# The names the ABI header declares, and nothing else: a decorated name
# (_KORIN_HWInit, KORIN_HWInit@0) or a stray internal symbol is a defect.
header="$(dirname "$0")/../../driver/korin_driver.h"
entry_points=$(sed -n 's/^#define KORIN_NAME_[A-Z0-9_]* "\(KORIN_[A-Za-z0-9]*\)".*/\1/p' "$header" | sort)
check "the ABI header names the four entry points the program calls" \
  bash -c 'for n in KORIN_HWInit KORIN_I2CWrite2 KORIN_Delay KORIN_Free; do grep -qx "$n" <<<"$1" || exit 1; done' _ "$entry_points"

for dll in KorinTV2K KorinTV32; do
  file="$bin/$dll.dll"
  echo "binaries: $dll.dll"
  # The report on the i2c-dev back-end is Linux's alone, as i2c-dev is.
  want=$(grep -vx KORIN_Diagnose <<<"$entry_points")
  # The VxD variant has no release entry point.
  [ $dll = KorinTV32 ] && want=$(grep -vx KORIN_Free <<<"$want")
  check "is a 32-bit PE library" is_pe32 "$file"
  check "exports exactly the plain entry-point names" same "$want" "$(exports "$file")"
  check "imports only system DLLs" only_system_dlls "$file"
done

echo "binaries: for Windows XP SP3 and later"
check "every listed import is on Windows XP SP3" list_is_for_xp
for name in dalcrest.exe korin-eeprom.exe KorinTV2K.dll KorinTV32.dll; do
  file="$bin/$name"
  check "$name imports exactly what the list names for it" imports_as_listed "$file"
  check "$name asks for Windows XP (5.1) or earlier in its header" header_asks_for_xp "$file"
  check "$name has no build time in it" no_build_time "$file"
  check "$name is at most 256 KiB stripped" stripped_within_budget "$file" 256
done

echo "binaries: $passed passed, $failed failed"
[ $failed = 0 ]
