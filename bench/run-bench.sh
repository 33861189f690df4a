#!/usr/bin/env bash
# Runs the upload benchmark from the build directory given (default build/):
# 512 MiB and 2 GiB packages through the library's multipart upload and
# raw-body push and through the curl tool, against the simulated controller.
# Further arguments go to the benchmark (see bench/upload_bench.cpp).
set -euo pipefail
build=${1:-build}
shift || true
work=$(mktemp -d "${TMPDIR:-/tmp}/zep-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
"$build/bench/zep_upload_bench" --dir "$work" "$@"
