#!/usr/bin/env bash
# File handles and hashes through `mev-app --stdio`, side by side with the shell tools:
#   writing 1 GiB in "write" calls of 4 MiB base64 each   vs  base64 -d < FILE.b64 > FILE
#   "hash" sha256 of a 1 GiB file                         vs  sha256sum FILE
#   bench/handles/run.sh BUILD_DIR [handles_bench flags, e.g. --mib 256 --runs 3]
set -euo pipefail
build=$(cd "${1:?usage: run.sh BUILD_DIR}" && pwd)
shift
exec "$build/bench/handles/handles_bench" "$@"
