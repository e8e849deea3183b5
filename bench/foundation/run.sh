#!/usr/bin/env bash
# Foundation benchmarks: base64 encode (dispatched and scalar) and decode, UTF-8 validation and
# UTF-16 decoding. Prints Google Benchmark's table; the bytes_per_second column is the throughput.
# Usage: run.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:?usage: run.sh BUILD_DIR}" && pwd)
bench="$build/bench/foundation/foundation_bench"
[ -x "$bench" ] || { echo "foundation_bench not built in $build" >&2; exit 1; }
"$bench" --benchmark_min_time=0.2 --benchmark_counters_tabular=true
