#!/usr/bin/env bash
# A background download whose host is killed at random points, then goes on by itself.
#   bench/background/run.sh BUILD_DIR [--mib 256] [--kills 20] [--seed N]
set -euo pipefail
build=$(cd "${1:?usage: run.sh BUILD_DIR}" && pwd)
shift
exec "$build/bench/background/background_bench" "$@"
