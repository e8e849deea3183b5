#!/usr/bin/env bash
# A 512 MiB download from nginx limited to 20 MB/s per connection ("limit_rate"), with
# "segments" 8 against 1: the speed ratio and each run's peak RSS. nginx (Debian's nginx-light)
# is started here on 127.0.0.1 with a configuration of its own, and stopped at the end.
#   bench/segments/run.sh BUILD_DIR [MIB] [RUNS]
set -euo pipefail
build=$(cd "${1:?usage: run.sh BUILD_DIR [MIB] [RUNS]}" && pwd)
mib=${2:-512}
runs=${3:-3}
nginx=$(command -v nginx || echo /usr/sbin/nginx)
if [ ! -x "$nginx" ]; then
  echo "segments: nginx is not installed (apt-get install nginx-light); skipped"
  exit 0
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/mev-segments-bench-XXXXXX")
stop() {
  if [ -f "$work/nginx.pid" ]; then kill "$(cat "$work/nginx.pid")" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap stop EXIT
mkdir -p "$work/www" "$work/logs"
# nginx's workers drop to an unprivileged user: they must be able to read the file.
chmod a+rx "$work" "$work/www"
head -c "$((mib * 1024 * 1024))" /dev/urandom > "$work/www/f.bin"
chmod a+r "$work/www/f.bin"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat > "$work/nginx.conf" <<CONF
daemon on;
worker_processes 2;
pid $work/nginx.pid;
error_log $work/logs/error.log;
events { worker_connections 256; }
http {
  access_log off;
  client_body_temp_path $work/logs;
  proxy_temp_path $work/logs;
  fastcgi_temp_path $work/logs;
  uwsgi_temp_path $work/logs;
  scgi_temp_path $work/logs;
  sendfile on;
  server {
    listen 127.0.0.1:$port;
    root $work/www;
    limit_rate 20m;
  }
}
CONF
"$nginx" -c "$work/nginx.conf" -p "$work"
for _ in $(seq 50); do [ -f "$work/nginx.pid" ] && break; sleep 0.1; done
want=$(sha256sum < "$work/www/f.bin" | cut -d' ' -f1)

best() { sort -n | head -1; }
for segments in 1 8; do
  : > "$work/times-$segments"
  : > "$work/rss-$segments"
  for _ in $(seq "$runs"); do
    rm -rf "$work/client"
    mkdir -p "$work/client"
    line=$("$build/bench/segments/segments_bench" "http://127.0.0.1:$port/f.bin" "$work/client" "$segments")
    got=$(sha256sum < "$work/client/Documents/f.bin" | cut -d' ' -f1)
    [ "$got" = "$want" ] || { echo "segments $segments: the file differs"; exit 1; }
    echo "$line" | awk '{print $2}' >> "$work/times-$segments"
    echo "$line" | awk '{print $4}' >> "$work/rss-$segments"
  done
done
one=$(best < "$work/times-1")
eight=$(best < "$work/times-8")
rss1=$(sort -n "$work/rss-1" | tail -1)
rss8=$(sort -n "$work/rss-8" | tail -1)
awk -v mib="$mib" -v one="$one" -v eight="$eight" -v rss1="$rss1" -v rss8="$rss8" -v runs="$runs" 'BEGIN {
  printf "download %d MiB, limit_rate 20m per connection, best of %d runs:\n", mib, runs
  printf "  segments 1  %7.2f s  %7.1f MiB/s  peak RSS %.1f MiB\n", one, mib / one, rss1 / 1024
  printf "  segments 8  %7.2f s  %7.1f MiB/s  peak RSS %.1f MiB\n", eight, mib / eight, rss8 / 1024
  printf "  speed ratio %.2f\n", one / eight
}'
