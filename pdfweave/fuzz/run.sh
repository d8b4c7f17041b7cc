#!/usr/bin/env bash
# Runs the pdfweave fuzz target: pdfweave/fuzz/run.sh [seconds] [libFuzzer flags...] (see
# scripts/fuzz). Inputs may take at most 1 GB of memory and 10 s each, as the loader's budgets
# promise for files of up to 64 KiB.
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
seconds="${1:-600}"
shift || true
exec "$here/scripts/fuzz" pdfweave "$seconds" -rss_limit_mb=1024 -timeout=10 "$@"
