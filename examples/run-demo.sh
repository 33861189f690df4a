#!/usr/bin/env bash
# The README's main job: starts the simulated management controller on
# loopback (HTTPS with a throwaway self-signed certificate) and runs the
# example update program against it: on a kMOTE controller (kind 1) with HTTP
# Basic authentication and with token authentication, then on an
# OpenBMC-based one (kind 2) with token authentication; with the token the
# library learns the controller kind and reads the bearer token over the
# host's IPMI device.
#
# This machine has no management controller behind an IPMI device, so for
# the token runs the demo stands one in, as test support and only in the
# example's process: the preloaded library
# BUILD_DIR/tests/extra-ipmipreload/libzep-ipmi-preload.so (LD_PRELOAD)
# answers the IPMI device with the simulated controller's OEM model, which
# hands out the token that zep-simbmc accepts (both read it from one file),
# and a stand-in "lsmod" first on the example's PATH lists the IPMI modules
# as loaded, so the library tries to load none.
#
#   examples/run-demo.sh [BUILD_DIR] [--kind 1|2]
#
# The options come in any order; BUILD_DIR defaults to "build" in the
# current directory. Exits non-zero when an update does not complete (2 on a
# bad command line). The library's debug logs stay in BUILD_DIR/demo-logs
# (replaced by the next run).
set -euo pipefail

usage() {  # usage STREAM
    echo "usage: $0 [BUILD_DIR] [--kind 1|2]" >&"$1"
    echo "  BUILD_DIR  the build folder (default: build)" >&"$1"
    echo "  --kind K   run on one controller kind only: 1 kMOTE, 2 OpenBMC-based" >&"$1"
}

bad_usage() {  # bad_usage MESSAGE
    echo "run-demo: $1" >&2
    usage 2
    exit 2
}

build=""
kinds=(1 2)
while [ $# -gt 0 ]; do
    case "$1" in
        --kind)
            case "${2:-}" in
                1 | 2) kinds=("$2") ;;
                *) bad_usage "--kind needs 1 or 2" ;;
            esac
            shift 2 ;;
        -h | --help)
            usage 1
            exit 0 ;;
        -*)
            bad_usage "unknown option $1" ;;
        *)
            [ -z "$build" ] || bad_usage "one build folder only: $build or $1"
            build=$1
            shift ;;
    esac
done
build=${build:-build}

simbmc="$build/tests/support-simbmc/zep-simbmc"
example="$build/examples/zep_update_example"
ipmi_preload="$build/tests/extra-ipmipreload/libzep-ipmi-preload.so"
for program in "$simbmc" "$example"; do
    [ -x "$program" ] || { echo "run-demo: $program is missing; build first" >&2; exit 1; }
done
[ -f "$ipmi_preload" ] || { echo "run-demo: $ipmi_preload is missing; build first" >&2; exit 1; }
ipmi_preload=$(cd "$(dirname "$ipmi_preload")" && pwd)/$(basename "$ipmi_preload")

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
rm -rf "$logs"
mkdir -p "$logs"

# Throwaway credentials; the controller and the example both read the
# password from a file, so it never shows in the process list.
user=demo
password=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')
umask 077
printf '%s\n' "$password" > "$work/password"
# The bearer token the kind-2 controller hands out over IPMI and accepts.
head -c 24 /dev/urandom | od -An -tx1 | tr -d ' \n' > "$work/token"
echo >> "$work/token"

# The stand-in lsmod of the token run (see above).
mkdir -p "$work/bin"
cat > "$work/bin/lsmod" <<'LSMOD'
#!/bin/sh
printf 'Module Size Used by\nipmi_si 1 0\nipmi_devintf 1 0\nipmi_msghandler 1 2 ipmi_devintf,ipmi_si\n'
LSMOD
chmod 755 "$work/bin/lsmod"

# A 4 MiB package.
head -c $((4 * 1024 * 1024)) /dev/urandom > "$work/firmware-package.bin"

start_controller() {  # start_controller KIND
    local info="$work/controller-$1.info"
    rm -rf "$info" "$work/controller-$1"
    "$simbmc" --kind "$1" --user "$user" --password-file "$work/password" --job-polls 2 \
        --token-file "$work/token" --dir "$work/controller-$1" --info-file "$info" --no-ipv6 \
        >/dev/null &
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
    # Kind 1 runs twice: with HTTP Basic authentication (the kind is then taken
    # for kMOTE) and with token authentication (the kind is learned over IPMI);
    # kind 2 needs the kind from IPMI, so it runs with the token only.
    auths=(token)
    [ "$kind" = 1 ] && auths=(basic token)
    for auth in "${auths[@]}"; do
        start_controller "$kind"
        log="$logs/debug-kind$kind-$auth.log"
        common=(--host 127.0.0.1 --port "$port" --package "$work/firmware-package.bin" --log "$log"
                --poll-interval 1 --max-wait 30)
        name="kMOTE controller (kind 1)"
        [ "$kind" = 2 ] && name="OpenBMC-based controller (kind 2)"
        if [ "$auth" = basic ]; then
            echo "=== $name on https://127.0.0.1:$port, Basic authentication"
            run=("$example" "${common[@]}" --user "$user" --password-file "$work/password")
        else
            echo "=== $name on https://127.0.0.1:$port, token authentication over the" \
                "(simulated) IPMI device, the controller kind learned over IPMI"
            run=(env LD_PRELOAD="$ipmi_preload" ZEP_DEMO_OEM_KIND="$kind"
                 ZEP_DEMO_OEM_TOKEN_FILE="$work/token" PATH="$work/bin:$PATH"
                 "$example" "${common[@]}" --token)
        fi
        if "${run[@]}"; then
            echo "--- kind $kind, $auth authentication: update completed"
        else
            echo "--- kind $kind, $auth authentication: update FAILED" >&2
            status=1
        fi
        echo "--- last lines of the library's debug log:"
        tail -n 8 "$log" || true
        echo
        stop_controller
    done
done
echo "debug logs kept in $logs"
exit $status
