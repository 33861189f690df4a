#!/usr/bin/env bash
# check-scratch.sh BUILD_FUZZ_DIR
#
# Every fuzz target leaves nothing in the temp directory, however its run
# ends: after -max_total_time, and interrupted (SIGINT to its process group,
# as Ctrl-C sends it) or terminated (SIGTERM) mid-run. The targets run over
# their seed corpora with TMPDIR in a fresh directory, which must be empty
# afterwards.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: check-scratch.sh BUILD_FUZZ_DIR}" && pwd)
tmp=$(mktemp -d "${TMPDIR:-/tmp}/zep-fuzz-check.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/tmp" "$tmp/corpus"

# run NAME WAY: one run of fuzz_NAME that ends WAY (time, SIGINT, SIGTERM).
run() {
    local name=$1 way=$2 seeds=() pid
    local bin=$build/tests/fuzz/fuzz_$name corpus=$tmp/corpus/$name-$way
    [ -d "$here/corpus/$name" ] && seeds=("$here/corpus/$name")
    mkdir -p "$corpus"
    if [ "$way" = time ]; then
        TMPDIR=$tmp/tmp "$bin" -max_total_time=2 -artifact_prefix="$corpus/" "$corpus" "${seeds[@]}" >"$corpus.log" 2>&1
        return
    fi
    # How the run ended is told below, not by bash: bash reports a job that
    # dies of a signal ("Killed", "Terminated") on its stderr at whatever
    # command runs when the job is reaped, so its stderr goes nowhere from the
    # start of the run to its reaping; the messages of this block go to fd 3.
    local sent=$way status=0
    {
        # A process group of its own, so that the interrupt reaches every
        # process of the run, as from a terminal.
        TMPDIR=$tmp/tmp setsid "$bin" -artifact_prefix="$corpus/" "$corpus" "${seeds[@]}" >"$corpus.log" 2>&1 &
        pid=$!
        sleep 2
        kill -s "$way" -- "-$pid" 2>&3
        # libFuzzer's interrupt handler prints its statistics from the signal
        # handler and can hang there; a run still alive after 10 s is killed
        # (the scratch watcher covers that end too).
        for _ in $(seq 100); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        if kill -0 "$pid" 2>/dev/null; then
            echo "check-scratch: fuzz_$name hangs after SIG$way; stopped with SIGKILL" >&3
            sent=KILL
            kill -s KILL -- "-$pid" 2>/dev/null || true
        fi
        wait "$pid" || status=$?
    } 3>&2 2>/dev/null
    # Only the end by the signal sent is expected; any other is shown.
    if [ "$status" -gt 128 ] && [ "$(kill -l "$status")" != "$sent" ]; then
        echo "check-scratch: fuzz_$name died of SIG$(kill -l "$status") after SIG$way (see $corpus.log)" >&2
    fi
}

failed=0 count=0
for src in "$here"/fuzz_*.cpp; do
    name=${src##*/fuzz_}
    name=${name%.cpp}
    pids=()
    for way in time INT TERM; do
        run "$name" "$way" &
        pids+=($!)
    done
    for pid in "${pids[@]}"; do
        wait "$pid" || failed=1
    done
    count=$((count + 1))
done
if [ "$failed" -ne 0 ]; then
    echo "check-scratch: a fuzz run failed (logs in $tmp/corpus)" >&2
    trap - EXIT
    exit 1
fi

# What a run leaves is removed as it ends; give the last removals a moment.
for _ in $(seq 50); do
    [ -z "$(ls -A "$tmp/tmp")" ] && break
    sleep 0.1
done
left=$(ls -A "$tmp/tmp")
if [ -n "$left" ]; then
    echo "check-scratch: left in the temp directory:" $left >&2
    exit 1
fi
echo "check-scratch: nothing left by $count fuzz targets (run to their end, interrupted, terminated)"
