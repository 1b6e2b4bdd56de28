#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer + UBSan, coverage on
# the whole library) and runs each one for a bounded time, starting from its
# seed corpus in fuzz/corpus/<target>. Prints, per target, the executions,
# the corpus size and the findings (crash, leak, timeout, out-of-memory
# inputs, kept under the build directory), and ends with status 1 when any
# target found something.
#
#   scripts/fuzz.sh [-t SECONDS] [-b BUILD_DIR] [TARGET...]
#
# SECONDS per target defaults to 60; BUILD_DIR to build-fuzz; the targets to
# all five (pose_file_fuzz dataset_fuzz polygon_fuzz spline_fuzz
# blended_mosaic_fuzz). The seed
# corpora in the repository are not modified: new inputs go to
# BUILD_DIR/corpus/<target>. Needs clang (14 or later) and its fuzzer runtime.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=60
build=build-fuzz
while getopts "t:b:" opt; do
  case "$opt" in
    t) seconds="$OPTARG" ;;
    b) build="$OPTARG" ;;
    *) echo "usage: $0 [-t SECONDS] [-b BUILD_DIR] [TARGET...]" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(pose_file_fuzz dataset_fuzz polygon_fuzz spline_fuzz blended_mosaic_fuzz)
fi

cxx=$(command -v clang++-14 || command -v clang++ || true)
cc=$(command -v clang-14 || command -v clang || true)
if [ -z "$cxx" ] || [ -z "$cc" ]; then
  echo "fuzz.sh: clang is not installed (apt-get install clang libomp-dev)" >&2
  exit 2
fi

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_C_COMPILER="$cc" \
  -DTAV_SANITIZE=ON -DTAV_BUILD_FUZZ=ON -DTAV_BUILD_TESTS=OFF \
  -DTAV_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j 2 --target "${targets[@]}"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

found=0
summary=()
for target in "${targets[@]}"; do
  work="$build/corpus/$target"
  findings="$build/findings/$target"
  log="$build/logs/$target.log"
  mkdir -p "$work" "$findings" "$(dirname "$log")"
  extra=()
  if [ -f "fuzz/${target%_fuzz}.dict" ]; then extra+=(-dict="fuzz/${target%_fuzz}.dict"); fi
  echo "== $target: ${seconds} s"
  set +e
  "$build/fuzz/$target" "$work" "fuzz/corpus/$target" \
    -max_total_time="$seconds" -timeout=20 -rss_limit_mb=3072 \
    -max_len=8192 -print_final_stats=1 \
    -artifact_prefix="$findings/" "${extra[@]}" >"$log" 2>&1
  status=$?
  set -e
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1 || true)
  rate=$(grep -o 'exec/s: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1 || true)
  fatal=$(grep -o 'tav fuzz: [0-9]* inputs ended' "$log" | grep -o '[0-9]*' | tail -1 || true)
  errors=$(grep -o '[0-9]* with a runtime error' "$log" | grep -o '^[0-9]*' | tail -1 || true)
  corpus=$(find "$work" -type f | wc -l)
  artifacts=$(find "$findings" -type f | wc -l)
  if [ "$status" -ne 0 ] || [ "$artifacts" -gt 0 ]; then
    found=1
    result="FINDINGS: $artifacts input(s) in $findings (exit $status, log $log)"
  else
    result="no findings"
  fi
  line="$target: ${execs:-?} executions (${rate:-?}/s), corpus $corpus, fatal exits ${fatal:-0}, runtime errors ${errors:-0}; $result"
  echo "$line"
  summary+=("$line")
done

echo
echo "== summary (${seconds} s per target)"
printf '%s\n' "${summary[@]}"
exit "$found"
