#!/usr/bin/env bash
# The README's main job: starts the simulated management controller on
# loopback (HTTPS with a throwaway self-signed certificate, HTTP Basic
# authentication) and runs the example update program against it, first on
# a kMOTE controller (kind 1), then on an OpenBMC-based one (kind 2).
#
#   examples/run-demo.sh [BUILD_DIR] [--kind 1|2]
#
# Exits non-zero when an update does not complete. The library's debug logs
# stay in BUILD_DIR/demo-logs (replaced by the next run).
set -euo pipefail
build=${1:-build}
shift || true
kinds=(1 2)
if [ "${1:-}" = "--kind" ] && [ -n "${2:-}" ]; then
    kinds=("$2")
fi

simbmc="$build/tests/support-simbmc/zep-simbmc"
example="$build/examples/zep_update_example"
for program in "$simbmc" "$example"; do
    [ -x "$program" ] || { echo "run-demo: $program is missing; build first" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/zep-demo-XXXXXX")
controller=""
cleanup() {
    if [ -n "$controller" ]; then
        kill "$controller" 2>/dev/null || true
        wait "$controller" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
logs="$build/demo-logs"
mkdir -p "$logs"

# Throwaway credentials; the controller and the example both read the
# password from a file, so it never shows in the process list.
user=demo
password=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')
umask 077
printf '%s\n' "$password" > "$work/password"

# A 4 MiB package.
head -c $((4 * 1024 * 1024)) /dev/urandom > "$work/firmware-package.bin"

start_controller() {  # start_controller KIND
    local info="$work/controller-$1.info"
    "$simbmc" --kind "$1" --user "$user" --password-file "$work/password" --job-polls 2 \
        --dir "$work/controller-$1" --info-file "$info" --no-ipv6 >/dev/null &
    controller=$!
    for _ in $(seq 1 100); do
        [ -s "$info" ] && break
        kill -0 "$controller" 2>/dev/null || { echo "run-demo: controller failed" >&2; exit 1; }
        sleep 0.1
    done
    [ -s "$info" ] || { echo "run-demo: controller did not start" >&2; exit 1; }
    port=$(sed -n 's/^port=//p' "$info")
}

stop_controller() {
    kill "$controller" 2>/dev/null || true
    wait "$controller" 2>/dev/null || true
    controller=""
}

status=0
for kind in "${kinds[@]}"; do
    start_controller "$kind"
    if [ "$kind" = 1 ]; then
        echo "=== kMOTE controller (kind 1) on https://127.0.0.1:$port"
        extra=()
    else
        echo "=== OpenBMC-based controller (kind 2) on https://127.0.0.1:$port"
        extra=(--openbmc)
    fi
    log="$logs/debug-kind$kind.log"
    if "$example" --host 127.0.0.1 --port "$port" --user "$user" \
        --password-file "$work/password" --package "$work/firmware-package.bin" \
        --log "$log" --poll-interval 1 --max-wait 30 "${extra[@]}"; then
        echo "--- kind $kind: update completed"
    else
        echo "--- kind $kind: update FAILED" >&2
        status=1
    fi
    echo "--- last lines of the library's debug log:"
    tail -n 8 "$log" || true
    echo
    stop_controller
done
echo "debug logs kept in $logs"
exit $status
