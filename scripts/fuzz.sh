#!/usr/bin/env bash
# Builds the fuzz configuration (clang-14, libFuzzer, address and undefined-behaviour
# sanitizers) into build-fuzz/ and runs one target, or every target in turn, for a while:
#   scripts/fuzz.sh TARGET [SECONDS]     e.g. scripts/fuzz.sh json 60
#   scripts/fuzz.sh all [SECONDS]        each target for SECONDS (default 60)
# Each run starts from the target's seed inputs (fuzz/corpus/TARGET) and the inputs of past
# findings (fuzz/regressions/TARGET); new inputs go to build-fuzz/corpus/TARGET, a crash to
# build-fuzz/artifacts/TARGET/. One input may take at most 10 s and 2 GB. Exits non-zero
# when a target finds anything.
set -euo pipefail
cd "$(dirname "$0")/.."

TARGET="${1:?usage: scripts/fuzz.sh TARGET|all [SECONDS]}"
SECONDS_EACH="${2:-60}"
JOBS="${JOBS:-$(nproc)}"
BUILD=build-fuzz

export CCACHE_BASEDIR="$PWD"
export CCACHE_NOHASHDIR=true
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-20G}"
if [ ! -f "$BUILD/build.ninja" ]; then
  # -O1 with line tables: the usual fuzzing trade, much quicker to build than full debug
  # info, still exact enough for sanitizer reports.
  CC=clang-14 CXX=clang++-14 cmake -S . -B "$BUILD" -G Ninja -DQUORVANE_FUZZ=ON \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only" \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only" >/dev/null
fi

if [ "$TARGET" = all ]; then
  targets=$(ls fuzz/*_fuzz.cc | sed 's#fuzz/##; s#_fuzz\.cc$##')
  cmake --build "$BUILD" -j "$JOBS" --target fuzz_targets
else
  targets="$TARGET"
  cmake --build "$BUILD" -j "$JOBS" --target "fuzz_$TARGET"
fi

# The sanitizers make each stack frame several times larger than in the normal build: the
# deepest nesting the expression readers accept (about 2,000 levels, the most a 4 KB text
# holds, parsed within 8 MB by the ordinary tests) needs more room here.
ulimit -s 65536 2>/dev/null || ulimit -s unlimited 2>/dev/null || true
# Reports that point at the source line, and a stop at the first undefined behaviour.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:symbolize=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

failed=()
for t in $targets; do
  work="$BUILD/corpus/$t"
  artifacts="$BUILD/artifacts/$t"
  mkdir -p "$work" "$artifacts" "fuzz/corpus/$t"
  dirs=("$work" "fuzz/corpus/$t")
  if [ -d "fuzz/regressions/$t" ]; then dirs+=("fuzz/regressions/$t"); fi
  # The targets that run the whole engine see a hundred thousand coverage features per input;
  # the entropic schedule's per-feature bookkeeping then costs nine tenths of each run.
  extra=()
  case "$t" in dispatch|wire|http2) extra=(-entropic=0) ;; esac
  # The wire target's inputs reach past the 64 KiB of a request head or a chunked body's
  # trailer section, where the limits and refusals of the connection's reads lie.
  case "$t" in wire) extra+=(-max_len=102400) ;; esac
  echo "[fuzz] $t for ${SECONDS_EACH} s"
  if ! "$BUILD/bin/fuzz_$t" "${extra[@]}" -max_total_time="$SECONDS_EACH" -rss_limit_mb=2048 -timeout=10 \
       -print_final_stats=1 -artifact_prefix="$artifacts/" "${dirs[@]}" \
       >"$BUILD/fuzz-$t.log" 2>&1; then
    failed+=("$t")
    tail -n 60 "$BUILD/fuzz-$t.log"
  fi
  grep -E "^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)|cov: " "$BUILD/fuzz-$t.log" \
    | tail -n 4 | sed "s/^/[fuzz] $t: /"
done

if [ "${#failed[@]}" -gt 0 ]; then
  echo "[fuzz] findings in: ${failed[*]} (inputs in $BUILD/artifacts/)"
  exit 1
fi
