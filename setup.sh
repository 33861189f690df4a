#!/usr/bin/env bash
# One-stop set-up for libzepredfish on a fresh Debian machine.
#
#   ./setup.sh demo    install what is missing, build, run the example program
#   ./setup.sh test    install what is missing, build twice (plain, and with
#                      AddressSanitizer + UndefinedBehaviorSanitizer) and run
#                      every test on both builds
#   ./setup.sh build   install what is missing and build (build/)
#   ./setup.sh vmtest  build, then boot a virtual machine (QEMU, software
#                      emulation) with the real Linux IPMI and USB network
#                      drivers and run the IPMI and USB link tests inside it
#                      (also part of "test", on the plain build)
#   ./setup.sh bench   build a Release build of its own (build-bench/) and run
#                      the upload benchmark on it
#   ./setup.sh fuzz [SECONDS]
#                      build the libFuzzer targets (build-fuzz/, clang) and run
#                      each for SECONDS (default 600), up to 6 at once;
#                      findings go to $ZEP_FUZZ_DIR as given, else to a new
#                      directory ${TMPDIR:-/tmp}/zepredfish-fuzz.XXXXXX for
#                      each run (printed), never into the tree
set -euo pipefail
cd "$(dirname "$0")"

PACKAGES=(cmake make g++ pkg-config libxml2-dev libcjson-dev libcurl4-openssl-dev curl
          libcpp-httplib-dev libnghttp2-dev libssl-dev openssl libgtest-dev libgmock-dev iproute2
          clang libclang-rt-14-dev)

# The virtual machine test: QEMU, a Debian kernel with its modules, and the
# tools its initramfs is made of.
VM_PACKAGES=(qemu-system-x86 linux-image-amd64 busybox-static kmod cpio)

install_missing() {  # install_missing [--vm]
    local missing=() list=("${PACKAGES[@]}") extra=()
    if [ "${1:-}" = "--vm" ]; then
        list=("${VM_PACKAGES[@]}")
        extra=(--no-install-recommends)
    fi
    for p in "${list[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "setup: installing ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    # INITRD=No: the kernel package is only used to boot the test machine,
    # no initramfs of the host's own is made for it.
    $sudo env DEBIAN_FRONTEND=noninteractive INITRD=No apt-get install -y -qq "${extra[@]}" "${missing[@]}" >/dev/null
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

vm_test() {  # vm_test DIR (a plain build)
    local start=$SECONDS
    install_missing --vm
    echo "setup: virtual machine packages ready after $((SECONDS - start)) s"
    ./tests/extra-vm/run-vm-test.sh "$1" --usb
    echo "setup: virtual machine test passed in $((SECONDS - start)) s"
}

# ---- fuzzing ------------------------------------------------------------------
fuzz_build() {
    CC=clang CXX=clang++ build build-fuzz -DZEP_FUZZ=ON
}

# fuzz_one NAME SECONDS OUTDIR: runs build-fuzz's fuzz_NAME for SECONDS over
# its seed corpus. New inputs go to OUTDIR/NAME/corpus, crashes to
# OUTDIR/NAME/artifacts, the output to OUTDIR/NAME/log. Fails on a finding.
fuzz_one() {
    local name=$1 seconds=$2 work=$3/$1
    local bin=$PWD/build-fuzz/tests/fuzz/fuzz_$name seeds=()
    [ -d "tests/fuzz/corpus/$name" ] && seeds=("$PWD/tests/fuzz/corpus/$name")
    mkdir -p "$work/corpus" "$work/artifacts"
    if (cd "$work" && "$bin" -max_total_time="$seconds" -timeout=30 -print_final_stats=1 \
            -artifact_prefix="$work/artifacts/" "$work/corpus" "${seeds[@]}" >"$work/log" 2>&1); then
        echo "fuzz $name: $(grep -E '^#[0-9]+[[:space:]]+DONE' "$work/log" | tail -1)"
    else
        echo "fuzz $name: FOUND a crash (see $work/log and $work/artifacts/)" >&2
        grep -E 'ERROR|check failed|SUMMARY' "$work/log" | head -5 >&2
        return 1
    fi
}

fuzz_names() {
    local src
    for src in tests/fuzz/fuzz_*.cpp; do
        src=${src##*/fuzz_}
        echo "${src%.cpp}"
    done
}

# fuzz_all SECONDS OUTDIR PARALLEL
fuzz_all() {
    local seconds=$1 out=$2 parallel=$3 failed=0 running=0 name
    for name in $(fuzz_names); do
        fuzz_one "$name" "$seconds" "$out" &
        running=$((running + 1))
        if [ "$running" -ge "$parallel" ]; then
            wait -n || failed=1
            running=$((running - 1))
        fi
    done
    while [ "$running" -gt 0 ]; do
        wait -n || failed=1
        running=$((running - 1))
    done
    return "$failed"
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
        vm_test build
        build build-asan -DZEP_SANITIZE=ON
        ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
            run_tests build-asan
        # A few seconds of each fuzz target over its seed corpus, then a
        # check that no way a fuzz run ends leaves scratch behind.
        fuzz_build
        smoke=$(mktemp -d "${TMPDIR:-/tmp}/zepredfish-fuzz-smoke.XXXXXX")
        fuzz_all 5 "$smoke" 1
        rm -rf "$smoke"
        ./tests/fuzz/check-scratch.sh build-fuzz ;;
    fuzz)
        seconds=${2:-600}
        if [ -n "${ZEP_FUZZ_DIR:-}" ]; then
            out=$ZEP_FUZZ_DIR
        else
            out=$(mktemp -d "${TMPDIR:-/tmp}/zepredfish-fuzz.XXXXXX")
        fi
        fuzz_build
        echo "setup: fuzzing each target for ${seconds}s; findings in $out"
        fuzz_all "$seconds" "$out" 6 ;;
    vmtest)
        build build
        vm_test build ;;
    bench)
        # Its own build directory: build/ stays the build of the demo and
        # the tests.
        build build-bench -DCMAKE_BUILD_TYPE=Release
        ./bench/run-bench.sh build-bench ;;
    *)
        echo "usage: $0 {demo|test|build|vmtest|bench|fuzz [SECONDS]}" >&2
        exit 2 ;;
esac
