#!/usr/bin/env bash
# Browser server benchmarks against the real mev-app --serve (see bench/README.md, "serve").
#   bench/serve/run.sh BUILD_DIR [serve_bench flags, e.g. --calls 100000 --idle 20000]
set -euo pipefail
build=$(cd "${1:?usage: run.sh BUILD_DIR}" && pwd)
shift
exec "$build/bench/serve/serve_bench" "$build/src/App/mev-app" "$@"
