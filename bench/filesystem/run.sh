#!/usr/bin/env bash
# Filesystem plug-in through `mev-app --stdio`, side by side with the shell tools that do the
# same work:
#   (a) a 256 MiB file read in 1 MiB base64 chunks   vs  base64 -w0 FILE > /dev/null
#   (b) "readFile" of a 64 MiB file as base64        vs  base64 -w0 FILE > /dev/null
#   (c) "readdir" of a directory of 10,000 files     vs  find DIR -maxdepth 1 -printf ...
# Both sides write into /dev/null; each figure is the best of $RUNS runs (default 5), process
# start included. Usage: run.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:?usage: run.sh BUILD_DIR}" && pwd)
app="$build/src/App/mev-app"
[ -x "$app" ] || { echo "mev-app not built in $build" >&2; exit 1; }
runs=${RUNS:-5}

work=$(mktemp -d "${TMPDIR:-/tmp}/mev-bench-fs-XXXXXX")
trap 'rm -rf "$work"' EXIT
container="$work/container"
mkdir -p "$container/Documents/many"
head -c $((256 << 20)) /dev/urandom >"$container/Documents/big.bin"
head -c $((64 << 20)) "$container/Documents/big.bin" >"$container/Documents/mid.bin"
(cd "$container/Documents/many" && seq -f 'file-%05g.txt' 1 10000 | xargs touch)
cat "$container/Documents/big.bin" "$container/Documents/mid.bin" >/dev/null  # warm the cache

call() {  # method options-json => one call line
  printf '{"type":"call","callbackId":"1","pluginId":"Filesystem","methodName":"%s","options":%s}\n' "$1" "$2"
}

# best_of CMD...: the fastest wall time of the command in seconds.
best_of() {
  local best="" start end t
  for _ in $(seq "$runs"); do
    start=$(date +%s%N)
    "$@"
    end=$(date +%s%N)
    t=$((end - start))
    if [ -z "$best" ] || [ "$t" -lt "$best" ]; then best=$t; fi
  done
  awk -v ns="$best" 'BEGIN { printf "%.4f", ns / 1e9 }'
}

app_with() {  # input-line => runs mev-app on it, output discarded
  printf '%s\n' "$1" | "$app" --stdio --container "$container" >/dev/null 2>&1
}

report() {  # label ours peer
  awk -v l="$1" -v a="$2" -v b="$3" \
    'BEGIN { printf "%-44s mev-app %8.4f s   peer %8.4f s   ratio %.2f\n", l, a, b, a / b }'
}

chunked=$(call readFileInChunks '{"path":"big.bin","directory":"DOCUMENTS","chunkSize":1048576}')
whole=$(call readFile '{"path":"mid.bin","directory":"DOCUMENTS"}')
listing=$(call readdir '{"path":"many","directory":"DOCUMENTS"}')

# Check once that each call succeeds, so that a failure is not timed as a fast run.
for line in "$chunked" "$whole" "$listing"; do
  printf '%s\n' "$line" | "$app" --stdio --container "$container" 2>/dev/null |
    grep -q '"success":true' || { echo "call failed: $line" >&2; exit 1; }
done

a_ours=$(best_of app_with "$chunked")
a_peer=$(best_of sh -c 'base64 -w0 "$1" >/dev/null' _ "$container/Documents/big.bin")
b_ours=$(best_of app_with "$whole")
b_peer=$(best_of sh -c 'base64 -w0 "$1" >/dev/null' _ "$container/Documents/mid.bin")
c_ours=$(best_of app_with "$listing")
c_peer=$(best_of sh -c 'find "$1" -maxdepth 1 -printf "%s %T@ %y %f\n" >/dev/null' _ \
  "$container/Documents/many")

echo "filesystem (best of $runs; ratio = mev-app / peer, below 1 is faster)"
report "(a) 256 MiB in 1 MiB base64 chunks" "$a_ours" "$a_peer"
report "(b) readFile 64 MiB as base64" "$b_ours" "$b_peer"
report "(c) readdir of 10,000 files" "$c_ours" "$c_peer"

# Peak resident memory of one run of each call, when GNU time is there to tell it.
if [ -x /usr/bin/time ]; then
  for pair in "(a):$chunked" "(b):$whole" "(c):$listing"; do
    kib=$(printf '%s\n' "${pair#*:}" |
      /usr/bin/time -f '%M' "$app" --stdio --container "$container" 2>&1 >/dev/null | tail -1)
    echo "${pair%%:*} mev-app peak RSS $((kib / 1024)) MiB"
  done
fi
