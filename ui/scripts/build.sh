#!/usr/bin/env bash
# Builds the front end into <out folder> (the build calls this when a file of ui/ changes).
# Offline: node_modules comes from scripts/install-deps; when the lock file has changed since,
# `npm ci --offline` reinstalls from npm's cache alone.
# Usage: ui/scripts/build.sh <out folder> <public folder> <stamp file>
set -euo pipefail
ui="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="$1" public="$2" stamp="$3"
cd "$ui"
source "$ui/../scripts/use-node"
if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --offline --ignore-scripts --no-audit --no-fund --loglevel=error || {
    echo "ui: npm packages missing from the cache; run scripts/install-deps" >&2; exit 1; }
fi
node scripts/make-public.mjs "$public"
node_modules/.bin/tsc --noEmit
ZORV_UI_PUBLIC_DIR="$public" ZORV_UI_OUT_DIR="$out" node_modules/.bin/vite build --logLevel warn
touch "$stamp"
