#!/usr/bin/env bash
# Filesystem plug-in through `mev-app --stdio`, side by side with the shell tools that do the
# same work:
#   (a) a 256 MiB file read in 1 MiB base64 chunks   vs  base64 -w0 FILE > /dev/null
#   (b) "readFile" of a 64 MiB file as base64        vs  base64 -w0 FILE > /dev/null
#   (w) "writeFile" of 64 MiB given as base64        vs  base64 -d < TEXT > FILE
#   (c) "readdir" of a directory of 10,000 files     vs  find DIR -maxdepth 1 -printf ...
# then mev-app's peak RSS for one run of each, for "readFile" of a 600 MiB file as base64, and
# for a 1.5 GiB "writeFile" line above a 256 MiB --max-message (a protocol error, never held).
# Reads write into /dev/null; each pair runs $RUNS times (default 7), the two sides taking turns,
# process start included; min and median of each side. PAIRS picks the pairs (default "a b w c").
# Usage: run.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:?usage: run.sh BUILD_DIR}" && pwd)
app="$build/src/mev/App/mev-app"
[ -x "$app" ] || { echo "mev-app not built in $build" >&2; exit 1; }
runs=${RUNS:-7}
pairs=${PAIRS:-a b w c}

work=$(mktemp -d "${TMPDIR:-/tmp}/mev-bench-fs-XXXXXX")
trap 'rm -rf "$work"' EXIT
container="$work/container"
mkdir -p "$container/Documents/many"
head -c $((256 << 20)) /dev/urandom >"$container/Documents/big.bin"
head -c $((64 << 20)) "$container/Documents/big.bin" >"$container/Documents/mid.bin"
truncate -s $((600 << 20)) "$container/Documents/huge.bin"
(cd "$container/Documents/many" && seq -f 'file-%05g.txt' 1 10000 | xargs touch)
base64 -w0 "$container/Documents/mid.bin" >"$work/mid.b64"
cat "$container/Documents/big.bin" "$container/Documents/mid.bin" >/dev/null  # warm the cache

call() {  # method options-json => one call line
  printf '{"type":"call","callbackId":"1","pluginId":"Filesystem","methodName":"%s","options":%s}\n' "$1" "$2"
}

# The writeFile call line, its 85 MiB of base64 text included, in a file of its own.
{
  printf '{"type":"call","callbackId":"1","pluginId":"Filesystem","methodName":"writeFile","options":{"path":"out.bin","directory":"DOCUMENTS","data":"'
  cat "$work/mid.b64"
  printf '"}}\n'
} >"$work/write.line"

# seconds CMD...: the wall time of one run of the command.
seconds() {
  local start end
  start=$(date +%s%N)
  "$@"
  end=$(date +%s%N)
  awk -v ns="$((end - start))" 'BEGIN { printf "%.4f\n", ns / 1e9 }'
}

# min and median of the numbers on standard input.
min_median() {
  sort -g | awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2;
                                      printf "%.4f %.4f", v[1], m }'
}

# pair LABEL OURS-FUNCTION PEER-FUNCTION: runs both $runs times in turns and reports.
pair() {
  local label=$1 ours=$2 peer=$3 a="" b=""
  for i in $(seq "$runs"); do
    if [ $((i % 2)) -eq 1 ]; then
      a+="$(seconds "$ours")"$'\n'
      b+="$(seconds "$peer")"$'\n'
    else
      b+="$(seconds "$peer")"$'\n'
      a+="$(seconds "$ours")"$'\n'
    fi
  done
  read -r a_min a_med <<<"$(printf '%s' "$a" | min_median)"
  read -r b_min b_med <<<"$(printf '%s' "$b" | min_median)"
  awk -v l="$label" -v am="$a_min" -v ad="$a_med" -v bm="$b_min" -v bd="$b_med" 'BEGIN {
    printf "%-36s mev-app min %7.4f med %7.4f   peer min %7.4f med %7.4f   ratio min %.2f med %.2f\n",
           l, am, ad, bm, bd, am / bm, ad / bd }'
}

app_with() {  # input-line => runs mev-app on it, output discarded
  printf '%s\n' "$1" | "$app" --stdio --container "$container" >/dev/null 2>&1
}

chunked=$(call readFileInChunks '{"path":"big.bin","directory":"DOCUMENTS","chunkSize":1048576}')
whole=$(call readFile '{"path":"mid.bin","directory":"DOCUMENTS"}')
huge=$(call readFile '{"path":"huge.bin","directory":"DOCUMENTS"}')
listing=$(call readdir '{"path":"many","directory":"DOCUMENTS"}')

# Check once that each call succeeds, so that a failure is not timed as a fast run.
for line in "$chunked" "$whole" "$listing" "$(cat "$work/write.line")"; do
  printf '%s\n' "$line" | "$app" --stdio --container "$container" 2>/dev/null |
    grep -q '"success":true' || { echo "call failed: ${line:0:200}" >&2; exit 1; }
done
cmp "$container/Documents/out.bin" "$container/Documents/mid.bin" ||
  { echo "writeFile wrote other bytes" >&2; exit 1; }

a_ours() { app_with "$chunked"; }
a_peer() { base64 -w0 "$container/Documents/big.bin" >/dev/null; }
b_ours() { app_with "$whole"; }
b_peer() { base64 -w0 "$container/Documents/mid.bin" >/dev/null; }
w_ours() { "$app" --stdio --container "$container" <"$work/write.line" >/dev/null 2>&1; }
w_peer() { base64 -d <"$work/mid.b64" >"$container/Documents/peer.bin"; }
c_ours() { app_with "$listing"; }
c_peer() { find "$container/Documents/many" -maxdepth 1 -printf "%s %T@ %y %f\n" >/dev/null; }

echo "filesystem ($runs runs each, sides in turns; ratio = mev-app / peer, below 1 is faster)"
picked() { [[ " $pairs " == *" $1 "* ]]; }
! picked a || pair "(a) 256 MiB in 1 MiB base64 chunks" a_ours a_peer
! picked b || pair "(b) readFile 64 MiB as base64" b_ours b_peer
! picked w || pair "(w) writeFile 64 MiB from base64" w_ours w_peer
! picked c || pair "(c) readdir of 10,000 files" c_ours c_peer

# Peak resident memory of one run of each call, when GNU time is there to tell it.
if [ -x /usr/bin/time ]; then
  peak() {  # label, then the input file or line
    local kib
    if [ -f "$2" ]; then
      kib=$(/usr/bin/time -f '%M' "$app" --stdio --container "$container" <"$2" 2>&1 >/dev/null | tail -1)
    else
      kib=$(printf '%s\n' "$2" |
        /usr/bin/time -f '%M' "$app" --stdio --container "$container" 2>&1 >/dev/null | tail -1)
    fi
    echo "$1 mev-app peak RSS $((kib / 1024)) MiB"
  }
  peak "(a)" "$chunked"
  peak "(b)" "$whole"
  peak "(w)" "$work/write.line"
  peak "(c)" "$listing"
  peak "(e) readFile 600 MiB as base64:" "$huge"
  # A line of 1.5 GiB above a 256 MiB limit, streamed in: answered with a protocol error.
  kib=$({
    printf '{"type":"call","callbackId":"1","pluginId":"Filesystem","methodName":"writeFile","options":{"path":"o.bin","directory":"DOCUMENTS","data":"'
    head -c $((1536 << 20)) /dev/zero | tr '\0' 'A'
    printf '"}}\n'
  } | /usr/bin/time -f '%M' "$app" --stdio --container "$container" --max-message $((256 << 20)) \
      2>&1 >"$work/oversize.out" | tail -1)
  grep -q '"protocolError"' "$work/oversize.out" ||
    { echo "the oversize line was not refused" >&2; exit 1; }
  echo "(o) 1.5 GiB line, --max-message 256 MiB: mev-app peak RSS $((kib / 1024)) MiB"
fi
