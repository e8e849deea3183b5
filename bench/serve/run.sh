#!/usr/bin/env bash
# Browser server benchmarks against the real mev-app --serve (see bench/README.md, "serve"), then
# reads into a Chromium page against the same reads over stdio from Node (browser-read.mjs; skipped
# without node, Chromium or playwright-core), and the byte calls against OPFS in a page
# (browser-bytes.mjs, skipped without Chromium).
#   bench/serve/run.sh BUILD_DIR [serve_bench flags, e.g. --calls 100000 --idle 20000]
set -euo pipefail
build=$(cd "${1:?usage: run.sh BUILD_DIR}" && pwd)
shift
here=$(cd "$(dirname "$0")" && pwd)
"$build/bench/serve/serve_bench" "$build/src/mev/App/mev-app" "$@"
if command -v node >/dev/null; then
  node "$here/browser-read.mjs" "$build/src/mev/App/mev-app" || [ $? -eq 77 ]
  node "$here/browser-bytes.mjs" "$build/src/mev/App/mev-app" || [ $? -eq 77 ]
fi
