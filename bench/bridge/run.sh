#!/usr/bin/env bash
# Bridge benchmarks: reading call lines and writing results with long texts, and chunk results
# through the stdio channel; then mev-app itself taking a 100 MiB line. bytes_per_second is the
# throughput. Usage: run.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:?usage: run.sh BUILD_DIR}" && pwd)
bench="$build/bench/bridge/bridge_bench"
app="$build/src/mev/App/mev-app"
[ -x "$bench" ] || { echo "bridge_bench not built in $build" >&2; exit 1; }
"$bench" --benchmark_min_time=0.2 --benchmark_counters_tabular=true

[ -x "$app" ] || exit 0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 - "$work/line" <<'PY'
import json, sys
data = "A" * (100 * 1024 * 1024)
with open(sys.argv[1], "w") as out:
    out.write(json.dumps({"type": "call", "callbackId": "1", "pluginId": "None",
                          "methodName": "writeFile", "options": {"data": data}}) + "\n")
PY
cd "$work"
/usr/bin/time -f "mev-app, one 100 MiB call line: %e s, peak RSS %M kB" \
  "$app" --stdio --container "$work/c" < "$work/line" > /dev/null
