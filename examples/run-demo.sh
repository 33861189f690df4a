#!/usr/bin/env bash
# Runs the example program from the build directory given.
set -euo pipefail
build=${1:-build}
log=$(mktemp -d)/zepredfish-debug.log
"$build/examples/zep_dbglog_demo" "$log"
cat "$log"
