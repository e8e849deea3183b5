#!/usr/bin/env bash
# Directory watches and archives through `mev-app --stdio`, side by side with bsdtar:
#   a write to its "fileChange" event, 200 times          (p50, p95, worst)
#   "extract" of a zip of 20,000 entries, 256 MiB         vs  bsdtar -xf FILE.zip -C DIR
#   "compress" of that tree to tar.zst                    vs  bsdtar --zstd -cf FILE -C DIR tree
#   bench/archive/run.sh BUILD_DIR [archive_bench flags, e.g. --entries 2000 --mib 32 --runs 3]
set -euo pipefail
build=$(cd "${1:?usage: run.sh BUILD_DIR}" && pwd)
shift
exec "$build/bench/archive/archive_bench" "$@"
