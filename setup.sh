#!/usr/bin/env bash
# One-stop set-up for libzepredfish on a fresh Debian machine: installs the
# Debian packages that are missing, builds, and runs what the mode asks for.
# "./setup.sh --help" lists the modes (usage() below); it installs and builds
# nothing.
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

usage() {
    cat <<EOF
usage: $0 [MODE [ARGUMENTS]]   (MODE defaults to build)
Each mode installs the Debian packages that are missing first; times are on a 15-core machine.
  build           build build/ (about 30 s from scratch)
  demo            build, run the example program on the simulated controller (about 15 s after the build)
  test            build plain and ASan+UBSan, run every test on both, the VM test and fuzz checks (about 10 min)
  vmtest          build, run the IPMI and USB link tests in a QEMU virtual machine (about 2 min after the build)
  bench [OPTIONS] Release build in build-bench/, run the upload benchmark with OPTIONS (about 3 min in full)
  fuzz [SECONDS]  build build-fuzz/ (clang), run each fuzz target SECONDS (default 600), 6 at once (about 3 x SECONDS)
  help            this text (also -h, --help); installs and builds nothing
bench: OPTIONS are those of bench/run-bench.sh (see its --help); "bench --sizes 4M --repeat 1" takes
  about 25 s from scratch.
fuzz: findings go to \$ZEP_FUZZ_DIR if set, else to a new \${TMPDIR:-/tmp}/zepredfish-fuzz.XXXXXX.
EOF
}

is_help() {
    case "$1" in -h | --help | help) return 0 ;; esac
    return 1
}

mode=${1:-build}
if [ $# -gt 0 ]; then
    shift
fi
if is_help "$mode"; then
    usage
    exit 0
fi
case "$mode" in
    build | demo | test | vmtest | bench | fuzz) ;;
    *)
        usage >&2
        exit 2 ;;
esac
# The benchmark's own usage needs neither packages nor a build.
if [ "$mode" = bench ]; then
    for arg in "$@"; do
        if is_help "$arg"; then
            exec ./bench/run-bench.sh --help
        fi
    done
fi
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
        seconds=${1:-600}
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
        # the tests. The further arguments are the benchmark's options.
        build build-bench -DCMAKE_BUILD_TYPE=Release
        ./bench/run-bench.sh build-bench "$@" ;;
esac
