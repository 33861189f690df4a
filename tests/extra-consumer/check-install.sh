#!/usr/bin/env bash
# check-install.sh BUILD_DIR CONSUMER_SOURCE SANITIZE
set -euo pipefail
build=$1 consumer=$2 sanitize=${3:-OFF}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null

libdir=$(dirname "$(find "$prefix" -name 'libzepredfish.so.22.01.01' -print -quit)")
[ -f "$libdir/libzepredfish.so.22.01.01" ] || { echo "library not installed"; exit 1; }
[ "$(readlink "$libdir/libzepredfish.so")" = "libzepredfish.so.22.01.01" ] || { echo "no development link"; exit 1; }
soname=$(readelf -d "$libdir/libzepredfish.so.22.01.01" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
[ "$soname" = "libzepredfish.so.22.01.01" ] || { echo "wrong soname: $soname"; exit 1; }
if readelf -d "$libdir/libzepredfish.so.22.01.01" | grep NEEDED | grep -qi curl; then
    echo "the library links libcurl"; exit 1
fi

flags=()
[ "$sanitize" = "ON" ] && flags=(-fsanitize=address,undefined)
export PKG_CONFIG_PATH=$libdir/pkgconfig
cflags=$(pkg-config --cflags zepredfish)
libs=$(pkg-config --libs zepredfish)

# Every exported header stands alone.
for header in "$prefix"/include/zepredfish/*.h; do
    printf '#include <%s>\n' "$(basename "$header")" > "$work/one.cpp"
    g++ -std=c++17 -fsyntax-only $cflags "$work/one.cpp" || { echo "header $header does not stand alone"; exit 1; }
done

g++ -std=c++17 "${flags[@]}" $cflags "$consumer" -o "$work/consumer" $libs
# The soname must resolve from the installed tree alone.
readelf -d "$work/consumer" | grep -q 'NEEDED.*libzepredfish.so.22.01.01' || { echo "consumer does not need the soname"; exit 1; }
LD_LIBRARY_PATH=$libdir "$work/consumer"
echo "install check passed"
