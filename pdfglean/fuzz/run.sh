#!/usr/bin/env bash
# Runs the pdfglean fuzz target: pdfglean/fuzz/run.sh [seconds] [libFuzzer flags...] (see
# scripts/fuzz). Inputs may take at most 1 GB of memory and 10 s each, as the extraction's
# budgets promise; the hostile files of pdfweave/tests/data/fuzz are seeds too.
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
seconds="${1:-600}"
shift || true
exec "$here/scripts/fuzz" pdfglean "$seconds" -rss_limit_mb=1024 -timeout=10 "$@" \
  "$here/pdfweave/tests/data/fuzz"
