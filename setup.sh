#!/usr/bin/env bash
# One-stop set-up for libzepredfish on a fresh Debian machine.
#
#   ./setup.sh demo    install what is missing, build, run the example program
#   ./setup.sh test    install what is missing, build twice (plain, and with
#                      AddressSanitizer + UndefinedBehaviorSanitizer) and run
#                      every test on both builds
#   ./setup.sh build   install what is missing and build (build/)
#   ./setup.sh bench   build and run the upload benchmark
set -euo pipefail
cd "$(dirname "$0")"

PACKAGES=(cmake make g++ pkg-config libxml2-dev libcjson-dev libcurl4-openssl-dev curl
          libcpp-httplib-dev libnghttp2-dev libssl-dev openssl libgtest-dev libgmock-dev iproute2)

install_missing() {
    local missing=()
    for p in "${PACKAGES[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "setup: installing ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
}

JOBS=$(nproc)

build() {  # build DIR [cmake options...]
    local dir=$1; shift
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
    cmake --build "$dir" -j "$JOBS"
}

run_tests() {  # run_tests DIR
    ctest --test-dir "$1" -j "$JOBS" --output-on-failure --timeout 600
}

mode=${1:-build}
install_missing
case "$mode" in
    build)
        build build ;;
    demo)
        build build
        ./examples/run-demo.sh build ;;
    test)
        build build
        run_tests build
        build build-asan -DZEP_SANITIZE=ON
        ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
            run_tests build-asan ;;
    bench)
        build build -DCMAKE_BUILD_TYPE=Release
        ./bench/run-bench.sh build ;;
    *)
        echo "usage: $0 {demo|test|build|bench}" >&2
        exit 2 ;;
esac
