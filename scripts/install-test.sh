#!/usr/bin/env bash
# Installs the build tree into a temporary prefix, checks the installed
# files, then builds three hosts outside the tree against it: one with
# pkg-config, one with find_package(qel), one that loads the library with
# dlopen; each checks FCS32 and MD5.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
prefix=$(mktemp -d)
work=$(mktemp -d)
trap 'rm -rf "$prefix" "$work"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
for f in lib/libqel.so.1 lib/libqel_static.a lib/pkgconfig/qel.pc lib/cmake/qel/qelConfig.cmake \
         include/qel.h include/qel/exports.def bin/qelrun; do
  [ -e "$prefix/$f" ] || { echo "install-test: $f not installed" >&2; exit 1; }
done
readelf -d "$prefix/lib/libqel.so.1" | grep -q 'SONAME.*libqel\.so\.1' ||
  { echo "install-test: no soname libqel.so.1" >&2; exit 1; }
objdump -T "$prefix/lib/libqel.so.1" | grep -q 'QEL_1\.0 *FCS32' ||
  { echo "install-test: FCS32 lacks the QEL_1.0 version" >&2; exit 1; }

export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
# shellcheck disable=SC2046
cc -o "$work/pc_host" tests/install/host.c $(pkg-config --cflags --libs qel) -Wl,-rpath,"$prefix/lib"
"$work/pc_host"

cmake -S tests/install -B "$work/cmake" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake" >/dev/null
LD_LIBRARY_PATH="$prefix/lib" "$work/cmake/host"

cc -DDLOPEN -o "$work/dl_host" tests/install/host.c -I"$prefix/include" -ldl
"$work/dl_host" "$prefix/lib/libqel.so.1"

"$prefix/bin/qelrun" FCS32 samples/sample.txt >/dev/null
echo "install-test: installed tree and its three hosts work"
