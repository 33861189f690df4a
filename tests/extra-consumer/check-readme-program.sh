#!/usr/bin/env bash
# check-readme-program.sh BUILD_DIR README SANITIZE
# Takes the C++ program of the README (its one ```cpp block), installs the
# library into a scratch prefix, builds the program against the installed
# tree only and runs it against the simulated controller on loopback.
set -euo pipefail
build=$1 readme=$2 sanitize=${3:-OFF}
work=$(mktemp -d)
simbmc_pid=
cleanup() {
    if [ -n "$simbmc_pid" ]; then
        kill -TERM "$simbmc_pid" 2>/dev/null || true
        wait "$simbmc_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

awk '/^```cpp$/ { n++; inside = 1; next }
     /^```$/    { inside = 0; next }
     inside && n == 1 { print }
     END { if (n != 1) { print "expected one cpp block, found " n > "/dev/stderr"; exit 1 } }' \
    "$readme" > "$work/inventory.cpp"
[ -s "$work/inventory.cpp" ] || { echo "no program in $readme"; exit 1; }

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$prefix" -name 'libzepredfish.so.22.01.01' -print -quit)")
export PKG_CONFIG_PATH=$libdir/pkgconfig

flags=()
[ "$sanitize" = "ON" ] && flags=(-fsanitize=address,undefined)
# The README's own build line.
g++ -std=c++17 "${flags[@]}" "$work/inventory.cpp" $(pkg-config --cflags --libs zepredfish) \
    -Wl,-rpath,"$(pkg-config --variable=libdir zepredfish)" -o "$work/inventory"

# The simulated controller, with a password of its own.
printf 'readme-%s\n' "$$" > "$work/pw.txt"
"$build/tests/support-simbmc/zep-simbmc" --kind 1 --user root --password-file "$work/pw.txt" \
    --no-ipv6 --info-file "$work/info" >/dev/null 2>"$work/simbmc.err" &
simbmc_pid=$!
for _ in $(seq 100); do
    [ -s "$work/info" ] && break
    kill -0 "$simbmc_pid" 2>/dev/null || { cat "$work/simbmc.err"; echo "zep-simbmc ended"; exit 1; }
    sleep 0.1
done
port=$(sed -n 's/^port=//p' "$work/info")
[ -n "$port" ] || { echo "zep-simbmc gave no port"; exit 1; }

fail() { echo "$1"; echo "--- output:"; cat "$work/out"; exit 1; }

# The right password: the inventory is listed.
(cd "$work" && ./inventory 127.0.0.1 "$port" root < pw.txt) > "$work/out" 2>&1 \
    || fail "the README program failed with the right password"
grep -qx 'BIOS 2.19.1' "$work/out" || fail "no BIOS 2.19.1 line"
grep -qx 'Integrated Remote Access Controller 7.10.30.00' "$work/out" || fail "no controller firmware line"
[ -s "$work/inventory-debug.log" ] || fail "no debug log"
if grep -qF "$(head -1 "$work/pw.txt")" "$work/inventory-debug.log" "$work/out"; then
    fail "the password shows in the output or the log"
fi

# A wrong password: refused, exit 1, the failure code printed.
(cd "$work" && echo wrong | ./inventory 127.0.0.1 "$port" root) > "$work/out" 2>&1 \
    && fail "the README program passed with a wrong password"
grep -q '^failed: 0x' "$work/out" || fail "no failure line"
echo "README program passed"
