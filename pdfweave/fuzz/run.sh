#!/usr/bin/env bash
# Runs the pdfweave fuzz target: pdfweave/fuzz/run.sh [seconds] [libFuzzer flags...] (see scripts/fuzz).
exec "$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/scripts/fuzz" pdfweave "$@"
