#!/usr/bin/env bash
# Installs the built library as a packager does (DESTDIR, the configured GNU layout) and checks
# what a distribution ships: the versioned file with its SONAME link and development link, the
# exports' version node, the data folder, the header and a pkg-config file of plain install
# paths. Then hosts built against the staged tree run: one with pkg-config (qerlinui.pc), one
# with CMake's find_package (QerlinUI::QerlinUI), and one that dlopens the SONAME. The hosts are
# compiled by $CC (cc when unset): the build's own compiler, whose sanitizer runtime the library
# takes in a sanitizer build.
# Usage: install_check.sh <build dir> <host sources> <version> <prefix> <libdir> <includedir>
#                         <datadir> [<extra C flags>]   (the directories absolute, as configured)
set -euo pipefail
build=$1 host_source=$2 version=$3 prefix=$4 libdir=$5 includedir=$6 datadir=$7
cflags=${8:-}
cc=${CC:-cc}
major=${version%%.*}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root="$work/root"
fail() { echo "FAILED: $*"; exit 1; }

DESTDIR="$root" cmake --install "$build" >/dev/null
lib="$root$libdir"

echo "== the library file, its SONAME link and its development link"
[ -f "$lib/libQerlinUI.so.$version" ] && [ ! -L "$lib/libQerlinUI.so.$version" ] ||
  fail "no file $libdir/libQerlinUI.so.$version"
[ "$(readlink "$lib/libQerlinUI.so.$major")" = "libQerlinUI.so.$version" ] ||
  fail "libQerlinUI.so.$major is not a link to libQerlinUI.so.$version"
[ "$(readlink "$lib/libQerlinUI.so")" = "libQerlinUI.so.$major" ] ||
  fail "libQerlinUI.so is not a link to libQerlinUI.so.$major"
soname=$(readelf -d "$lib/libQerlinUI.so.$version" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = "libQerlinUI.so.$major" ] || fail "SONAME is '$soname'"

echo "== the version node"
node="QERLINUI_$major"
symbols=$(nm -D --defined-only "$lib/libQerlinUI.so.$version")
grep -q " AddXMLJPK@@$node\$" <<<"$symbols" || fail "AddXMLJPK is not under the version node $node"

echo "== the header and the data folder"
[ -f "$root$includedir/QerlinUI.h" ] || fail "no $includedir/QerlinUI.h"
[ -f "$root$datadir/qerlinui/Xsd/JpkUPO_v7-0.xsl" ] ||
  fail "the stylesheets are not in $datadir/qerlinui/Xsd"
[ ! -e "$lib/Xsd" ] || fail "data installed into $libdir/Xsd"
grep -qF "$datadir/qerlinui/Xsd" "$lib/libQerlinUI.so.$version" ||
  fail "the library does not look into $datadir/qerlinui/Xsd"

# A consumer links the SONAME and takes the exports under the version node.
check_consumer() {
  local needed versions
  needed=$(readelf -d "$1")
  versions=$(readelf -V "$1")
  grep -q "(NEEDED).*\[libQerlinUI.so.$major\]" <<<"$needed" || fail "$1 needs no libQerlinUI.so.$major"
  grep -q "Name: $node" <<<"$versions" || fail "$1 takes no symbol of $node"
  LD_LIBRARY_PATH="$lib" "$1"
}

echo "== pkg-config"
export PKG_CONFIG_PATH="$lib/pkgconfig"
for entry in "prefix=$prefix" "libdir=$libdir" "includedir=$includedir"; do
  value=$(env -u PKG_CONFIG_SYSROOT_DIR pkg-config --variable="${entry%%=*}" qerlinui)
  [ "$value" = "${entry#*=}" ] || fail "qerlinui.pc gives ${entry%%=*}=$value, not ${entry#*=}"
done
flags=$(PKG_CONFIG_SYSROOT_DIR="$root" pkg-config --cflags --libs qerlinui)
# shellcheck disable=SC2086
"$cc" $cflags -o "$work/pc_host" "$host_source/host.c" $flags
check_consumer "$work/pc_host"

echo "== find_package"
cmake -S "$host_source" -B "$work/cmake_host" -DCMAKE_PREFIX_PATH="$root$prefix" \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS="$cflags" -DCMAKE_EXE_LINKER_FLAGS="$cflags" >/dev/null
cmake --build "$work/cmake_host" --target installed_host >/dev/null
check_consumer "$work/cmake_host/installed_host"

echo "== dlopen(\"libQerlinUI.so.$major\")"
# shellcheck disable=SC2086
"$cc" $cflags -I"$root$includedir" -o "$work/dlopen_host" "$host_source/dlopen_host.c" -ldl
LD_LIBRARY_PATH="$lib" "$work/dlopen_host" "libQerlinUI.so.$major" "$node"
