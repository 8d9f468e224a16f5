#!/usr/bin/env bash
# Installs the built library into a temporary prefix and builds a small C host against it twice:
# with pkg-config (qerlinui.pc) and with CMake's find_package (QerlinUI::QerlinUI); each host
# must run. Usage: install_check.sh <build dir> <source dir of the host> [<extra C flags>]
set -euo pipefail
build=$1
host_source=$2
cflags=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"

cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$prefix" -name libQerlinUI.so -print -quit)")
[ -f "$prefix/include/QerlinUI.h" ] || { echo "header not installed"; exit 1; }

echo "== pkg-config"
export PKG_CONFIG_PATH="$libdir/pkgconfig"
# shellcheck disable=SC2046,SC2086
cc $cflags -o "$work/pc_host" "$host_source/host.c" $(pkg-config --cflags --libs qerlinui)
LD_LIBRARY_PATH="$libdir" "$work/pc_host"

echo "== find_package"
cmake -S "$host_source" -B "$work/cmake_host" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_FLAGS="$cflags" -DCMAKE_EXE_LINKER_FLAGS="$cflags" >/dev/null
cmake --build "$work/cmake_host" >/dev/null
LD_LIBRARY_PATH="$libdir" "$work/cmake_host/installed_host"
