#!/usr/bin/env bash
# Runs the upload benchmark from the build directory given (default
# build-bench/, the Release build that "./setup.sh bench" makes):
# 512 MiB and 8 GiB packages (sparse files) through the library's multipart
# upload and raw-body push and through the curl tool, to a receiver that
# reads and discards the bodies; prints wall-time ratios and the client's CPU
# seconds per GiB. Needs little disk space: the packages are sparse.
# Further arguments go to the benchmark (see bench/upload_bench.cpp).
set -euo pipefail

usage() {
    cat <<USAGE
usage: $0 [BUILD_DIR] [OPTIONS]
Runs BUILD_DIR/bench/zep_upload_bench (BUILD_DIR defaults to build-bench, which
"./setup.sh bench" builds) with its packages in a temporary directory.
  --sizes LIST          package sizes, e.g. 4M,64M,1G (default 512M,8G; the full run takes about 3 min)
  --repeat N            runs of each upload path and size (default 5)
  --generated           packages of written pseudo-random bytes instead of sparse files
  --receiver sink|simbmc
                        a sink that discards the bodies (default), or the simulated controller
  --store               with --receiver simbmc: keep what it receives on disk
  --curl PATH           the curl tool to compare with (default: curl on PATH)
USAGE
}

for arg in "$@"; do
    case "$arg" in
        -h | --help)
            usage
            exit 0 ;;
    esac
done
build="build-bench"
if [ $# -gt 0 ] && [ "${1#-}" = "$1" ]; then
    build=$1
    shift
fi
if [ ! -x "$build/bench/zep_upload_bench" ]; then
    echo "run-bench: no $build/bench/zep_upload_bench (./setup.sh bench builds it)" >&2
    exit 2
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/zep-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
"$build/bench/zep_upload_bench" --dir "$work" "$@"
