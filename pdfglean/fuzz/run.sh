#!/usr/bin/env bash
# Builds the text extractor's libFuzzer target in its own clang build folder (with
# AddressSanitizer and UndefinedBehaviorSanitizer) and runs it, seeded with the test fixtures.
#
#   pdfglean/fuzz/run.sh [seconds]      # default 600; extra libFuzzer flags may follow
#
# Crash inputs land in build-fuzz/artifacts/; add each as a regression fixture under
# pdfglean/tests/data/.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${ZORV_FUZZ_BUILD_DIR:-$here/build-fuzz}"
seconds="${1:-600}"
shift || true
"$here/scripts/install-deps"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 \
    -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link \
    -DZORV_BUILD_FUZZ=ON -DZORV_BUILD_BENCH=OFF -DZORV_SANITIZE=address,undefined >/dev/null
fi
cmake --build "$build" --target pdfglean_fuzz -- ${ZORV_NINJA_ARGS:-}
mkdir -p "$build/corpus-pdfglean" "$build/artifacts"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"
exec "$build/pdfglean/pdfglean_fuzz" "$build/corpus-pdfglean" "$here/pdfglean/tests/data" \
  -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
  -artifact_prefix="$build/artifacts/" -print_final_stats=1 "$@"
