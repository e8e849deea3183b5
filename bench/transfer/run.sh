#!/usr/bin/env bash
# Transfer benchmarks: MEVFLTRManager next to curl on a server on 127.0.0.1.
#   bench/transfer/run.sh BUILD_DIR [transfer_bench flags, e.g. --download-mib 256 --runs 1]
set -euo pipefail
build=$(cd "${1:?usage: run.sh BUILD_DIR}" && pwd)
shift
exec "$build/bench/transfer/transfer_bench" "$@"
