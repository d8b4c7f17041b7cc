#!/usr/bin/env bash
# Builds the PDF loader's libFuzzer target in its own clang build folder (with AddressSanitizer
# and UndefinedBehaviorSanitizer) and runs it, seeded with the test fixtures.
#
#   pdfweave/fuzz/run.sh [seconds]      # default 600; extra libFuzzer flags may follow
#
# Crash inputs land in build-fuzz/artifacts/; add each as a regression fixture under
# pdfweave/tests/data/fuzz/.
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
cmake --build "$build" --target pdfweave_fuzz -- ${ZORV_NINJA_ARGS:-}
mkdir -p "$build/corpus" "$build/artifacts"
seeds=("$here/pdfweave/tests/data")
[ -d "$here/pdfweave/tests/data/fuzz" ] && seeds+=("$here/pdfweave/tests/data/fuzz")
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"
exec "$build/pdfweave/pdfweave_fuzz" "$build/corpus" "${seeds[@]}" \
  -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
  -artifact_prefix="$build/artifacts/" -print_final_stats=1 "$@"
