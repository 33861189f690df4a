#!/usr/bin/env bash
# Runs the upload benchmark from the build directory given (default
# build-bench/, the Release build that "./setup.sh bench" makes):
# 512 MiB and 8 GiB packages (sparse files) through the library's multipart
# upload and raw-body push and through the curl tool, to a receiver that
# reads and discards the bodies; prints wall-time ratios and the client's CPU
# seconds per GiB. Needs little disk space: the packages are sparse.
# Further arguments go to the benchmark (see bench/upload_bench.cpp).
set -euo pipefail
build=${1:-build-bench}
shift || true
if [ ! -x "$build/bench/zep_upload_bench" ]; then
    echo "run-bench: no $build/bench/zep_upload_bench (./setup.sh bench builds it)" >&2
    exit 2
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/zep-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
"$build/bench/zep_upload_bench" --dir "$work" "$@"
