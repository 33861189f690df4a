#!/usr/bin/env bash
# check-scripts.sh CASE SOURCE_DIR BUILD_DIR
#
# SetupHelp           ./setup.sh --help (-h, help): every mode on a line of its
#                     own with its rough time, exit 0, nothing installed or
#                     built; an unknown mode: the usage on stderr, exit 2
# BenchHelp           bench/run-bench.sh --help and ./setup.sh bench --help:
#                     the benchmark's usage, exit 0, nothing built
# BenchOptions        the benchmark's options reach the benchmark, with and
#                     without a build directory named
# SetupBenchOptions   ./setup.sh bench OPTIONS builds build-bench/ and hands
#                     the OPTIONS to bench/run-bench.sh
# ScratchCheckReport  tests/fuzz/check-scratch.sh on stand-in fuzz targets:
#                     no job report of bash for the runs it stops on purpose
#                     ("Killed", "Terminated"), a run dying of another signal
#                     still shown
set -euo pipefail
case=$1 src=$2 build=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/zep-scripts.XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# Stand-ins for every tool that installs or builds: each one called leaves
# its name in $work/called and fails.
mkdir "$work/bin"
for tool in apt-get dpkg-query sudo cmake ctest make g++ clang clang++; do
    printf '#!/bin/sh\necho %s >>"%s/called"\nexit 1\n' "$tool" "$work" >"$work/bin/$tool"
    chmod +x "$work/bin/$tool"
done

# run_guarded OUT ERR COMMAND...: runs COMMAND with the stand-ins first on
# PATH; prints its exit status.
run_guarded() {
    local out=$1 err=$2 status=0
    shift 2
    PATH=$work/bin:$PATH "$@" >"$out" 2>"$err" </dev/null || status=$?
    echo "$status"
}

expect_nothing_called() {
    [ ! -e "$work/called" ] || fail "$1 ran $(sort -u "$work/called" | tr '\n' ' ')"
}

check_setup_help() {
    local arg status mode lines
    for arg in --help -h help; do
        status=$(run_guarded "$work/out" "$work/err" "$src/setup.sh" "$arg")
        [ "$status" -eq 0 ] || fail "setup.sh $arg exited $status: $(cat "$work/err")"
        [ ! -s "$work/err" ] || fail "setup.sh $arg wrote to stderr: $(cat "$work/err")"
        expect_nothing_called "setup.sh $arg"
        for mode in build demo test vmtest bench fuzz; do
            lines=$(grep -E "^  $mode( |\$)" "$work/out" || true)
            [ "$(printf '%s' "$lines" | grep -c '')" -eq 1 ] ||
                fail "setup.sh $arg: not one line for mode $mode:"$'\n'"$(cat "$work/out")"
            grep -Eq "about [0-9]+ (s|min)|about [0-9]+ x SECONDS" <<<"$lines" ||
                fail "setup.sh $arg: no time for mode $mode: $lines"
        done
    done

    status=$(run_guarded "$work/out" "$work/err" "$src/setup.sh" no-such-mode)
    [ "$status" -eq 2 ] || fail "setup.sh no-such-mode exited $status"
    [ ! -s "$work/out" ] || fail "setup.sh no-such-mode wrote to stdout: $(cat "$work/out")"
    grep -q '^usage: ' "$work/err" || fail "setup.sh no-such-mode: no usage: $(cat "$work/err")"
    expect_nothing_called "setup.sh no-such-mode"
}

# expect_bench_usage COMMAND...: COMMAND prints the benchmark's usage, exits
# 0 and builds nothing.
expect_bench_usage() {
    local status
    status=$(run_guarded "$work/out" "$work/err" "$@")
    [ "$status" -eq 0 ] || fail "$* exited $status: $(cat "$work/err")"
    grep -q '^usage: .*run-bench.sh \[BUILD_DIR\] \[OPTIONS\]' "$work/out" ||
        fail "$*: no usage: $(cat "$work/out" "$work/err")"
    local option
    for option in --sizes --repeat; do
        grep -q -- "$option" "$work/out" || fail "$*: $option not listed: $(cat "$work/out")"
    done
    expect_nothing_called "$*"
}

check_bench_help() {
    expect_bench_usage "$src/bench/run-bench.sh" --help
    expect_bench_usage "$src/bench/run-bench.sh" -h
    expect_bench_usage "$src/bench/run-bench.sh" "$work/no-such-build" --sizes 4M --help
    expect_bench_usage "$src/setup.sh" bench --help
    expect_bench_usage "$src/setup.sh" bench --sizes 4M -h
}

# expect_one_small_run OUT: the benchmark ran 4 MiB packages, once each.
expect_one_small_run() {
    grep -q '^upload benchmark: 1 run(s) each' "$1" || fail "not one run each: $(cat "$1")"
    [ "$(grep -cE '^(multipart|raw-body) ' "$1")" -eq 2 ] || fail "not one row a road: $(cat "$1")"
    [ "$(grep -cE '^(multipart|raw-body) +4 MiB ' "$1")" -eq 2 ] || fail "not 4 MiB: $(cat "$1")"
}

check_bench_options() {
    "$src/bench/run-bench.sh" "$build" --sizes 4M --repeat 1 >"$work/out" 2>&1 ||
        fail "run-bench.sh BUILD_DIR --sizes 4M --repeat 1: $(cat "$work/out")"
    expect_one_small_run "$work/out"
    # No build directory named: build-bench in the current directory.
    mkdir "$work/cwd"
    ln -s "$build" "$work/cwd/build-bench"
    (cd "$work/cwd" && "$src/bench/run-bench.sh" --sizes 4M --repeat 1) >"$work/out" 2>&1 ||
        fail "run-bench.sh --sizes 4M --repeat 1: $(cat "$work/out")"
    expect_one_small_run "$work/out"
}

# ./setup.sh bench OPTIONS, run from a copy of setup.sh beside a stand-in
# bench/run-bench.sh that notes its arguments; dpkg-query reports every
# package installed and cmake notes its calls, so nothing is installed or
# built.
check_setup_bench_options() {
    local tree=$work/tree ok=$work/ok-bin
    mkdir -p "$tree/bench" "$ok"
    cp "$src/setup.sh" "$tree/setup.sh"
    printf '#!/bin/sh\nprintf "%%s\\n" "$@" >"%s/bench-args"\n' "$work" >"$tree/bench/run-bench.sh"
    printf '#!/bin/sh\nprintf "install ok installed"\n' >"$ok/dpkg-query"
    printf '#!/bin/sh\necho "$*" >>"%s/cmake-calls"\n' "$work" >"$ok/cmake"
    chmod +x "$tree/setup.sh" "$tree/bench/run-bench.sh" "$ok/dpkg-query" "$ok/cmake"
    PATH=$ok:$work/bin:$PATH "$tree/setup.sh" bench --sizes 4M --repeat 1 >"$work/out" 2>&1 </dev/null ||
        fail "setup.sh bench --sizes 4M --repeat 1: $(cat "$work/out")"
    [ "$(cat "$work/bench-args" 2>/dev/null)" = $'build-bench\n--sizes\n4M\n--repeat\n1' ] ||
        fail "run-bench.sh got: $(tr '\n' ' ' <"$work/bench-args" 2>/dev/null)"
    grep -q -- "-B build-bench -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_BUILD_TYPE=Release" \
        "$work/cmake-calls" || fail "build-bench not configured as Release: $(cat "$work/cmake-calls")"
    grep -q -- "--build build-bench" "$work/cmake-calls" || fail "build-bench not built"
    expect_nothing_called "setup.sh bench --sizes 4M --repeat 1"
}

# A stand-in fuzz target: a timed run ends at once; otherwise it waits to be
# stopped and then ends as MODE says: "plain" dies of the signal it gets,
# "hang" ignores SIGINT and SIGTERM, "crash" dies of SIGSEGV on SIGINT.
fake_target() {  # fake_target PATH MODE
    cat >"$1" <<PY
#!/usr/bin/env python3
import os, signal, sys, time
if any(arg.startswith("-max_total_time=") for arg in sys.argv[1:]):
    sys.exit(0)
mode = "$2"
stop = signal.SIG_IGN if mode == "hang" else signal.SIG_DFL
signal.signal(signal.SIGTERM, stop)
if mode == "crash":
    signal.signal(signal.SIGINT, lambda *_: os.kill(os.getpid(), signal.SIGSEGV))
else:
    signal.signal(signal.SIGINT, stop)
time.sleep(600)
PY
    chmod +x "$1"
}

check_scratch_report() {
    local names=() name mode status count
    for name in "$src"/tests/fuzz/fuzz_*.cpp; do
        name=${name##*/fuzz_}
        names+=("${name%.cpp}")
    done
    [ "${#names[@]}" -ge 2 ] || fail "fewer than two fuzz targets"
    local hang=${names[0]} crash=${names[1]}
    mkdir -p "$work/build-fuzz/tests/fuzz"
    for name in "${names[@]}"; do
        mode=plain
        [ "$name" = "$hang" ] && mode=hang
        [ "$name" = "$crash" ] && mode=crash
        fake_target "$work/build-fuzz/tests/fuzz/fuzz_$name" "$mode"
    done
    status=0
    TMPDIR=$work "$src/tests/fuzz/check-scratch.sh" "$work/build-fuzz" >"$work/out" 2>&1 || status=$?
    [ "$status" -eq 0 ] || fail "check-scratch.sh exited $status: $(cat "$work/out")"
    if grep -E 'Killed|Terminated' "$work/out"; then
        fail "bash's job report in the output:"$'\n'"$(cat "$work/out")"
    fi
    for way in INT TERM; do
        grep -q "^check-scratch: fuzz_$hang hangs after SIG$way" "$work/out" ||
            fail "no word of fuzz_$hang hanging after SIG$way: $(cat "$work/out")"
    done
    grep -q "^check-scratch: fuzz_$crash died of SIGSEGV after SIGINT" "$work/out" ||
        fail "fuzz_$crash's end by SIGSEGV not shown: $(cat "$work/out")"
    count=${#names[@]}
    [ "$(tail -n 1 "$work/out")" = \
        "check-scratch: nothing left by $count fuzz targets (run to their end, interrupted, terminated)" ] ||
        fail "no closing line: $(cat "$work/out")"
}

case "$case" in
    SetupHelp) check_setup_help ;;
    BenchHelp) check_bench_help ;;
    BenchOptions) check_bench_options ;;
    SetupBenchOptions) check_setup_bench_options ;;
    ScratchCheckReport) check_scratch_report ;;
    *) fail "unknown case $case" ;;
esac
echo "$case: passed"
