#!/usr/bin/env bash
# Builds the libFuzzer targets as scripts/fuzz-smoke.sh does and runs every
# one of them for SECONDS (600 by default) side by side, one job per core,
# on the seeds in fuzz/corpus/ with the dictionary in fuzz/dict/ where a
# target has one. Prints, per target, the executions, the coverage (cov:
# and ft:) and the result, and keeps each target's log, the inputs it found
# and any crash artifact in a scratch folder, which it names at the start
# and leaves in place.
#
#   bash scripts/fuzz-long.sh [--jobs N] [--scratch DIR] [SECONDS] [TARGET...]
#
# TARGET is a name as in fuzz/CMakeLists.txt (server_session, ...); none
# means all. Exits non-zero when any target found something.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs="$(nproc)"
scratch=""
while (($#)); do
  case "$1" in
    --jobs) jobs="$2"; shift 2 ;;
    --scratch) scratch="$2"; shift 2 ;;
    -h|--help) sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) break ;;
  esac
done
seconds="${1:-600}"
shift || true

bash scripts/install-deps.sh
# Line tables are all that a finding's backtrace needs; full debug
# information took over a third of the build's time.
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DZORVEL_FUZZ=ON \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -gline-tables-only -DNDEBUG" \
  -DZORVEL_TESTS=OFF -DZORVEL_BENCH=OFF -DZORVEL_WERROR=ON
cmake --build build-fuzz --parallel "$(nproc)" --target fuzz_all

if (($#)); then
  targets=("$@")
else
  targets=()
  for bin in build-fuzz/fuzz/fuzz_*; do targets+=("$(basename "$bin")"); done
  targets=("${targets[@]#fuzz_}")
fi

if [ -z "$scratch" ]; then scratch="$(mktemp -d /tmp/zorvel-fuzz-long.XXXXXX)"; fi
mkdir -p "$scratch"
scratch="$(cd "$scratch" && pwd)"
echo "== ${#targets[@]} targets, ${seconds}s each, $jobs at a time; scratch: $scratch"

# One target: its new inputs in $scratch/NAME/corpus, crash artifacts as
# $scratch/NAME/crash-..., the log in $scratch/NAME.log, the wall-clock
# seconds and the exit status in $scratch/NAME.time and NAME.status.
run_one() {
  local name="$1" bin="build-fuzz/fuzz/fuzz_$1" dict=()
  [ -x "$bin" ] || { echo "no such target: $name" >&2; echo 127 >"$scratch/$name.status"; return; }
  [ -f "fuzz/dict/$name.dict" ] && dict=(-dict="fuzz/dict/$name.dict")
  mkdir -p "$scratch/$name/corpus"
  local start status=0
  start="$(date +%s)"
  "$bin" -max_total_time="$seconds" -timeout=5 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$scratch/$name/" "${dict[@]}" \
    "$scratch/$name/corpus" "fuzz/corpus/$name" >"$scratch/$name.log" 2>&1 || status=$?
  echo $(($(date +%s) - start)) >"$scratch/$name.time"
  echo "$status" >"$scratch/$name.status"
  echo "   done: $name (exit $status)"
}

running=0
for name in "${targets[@]}"; do
  if ((running >= jobs)); then
    wait -n || true
    running=$((running - 1))
  fi
  echo "   start: $name"
  run_one "$name" &
  running=$((running + 1))
done
wait

# "clean", or what the sanitizer or libFuzzer summed the finding up as, and
# where the input that found it is.
result_of() {
  local log="$1" status="$2" artifact="$3"
  if [ "$status" = 0 ]; then
    echo "clean"
    return
  fi
  local kind
  kind="$(grep -m1 -E '^SUMMARY: ' "$log" 2>/dev/null | sed 's/^SUMMARY: //' || true)"
  echo "FOUND: ${kind:-exit $status}${artifact:+ -> $artifact}"
}

failed=0
printf '\n%-20s %8s %12s %9s %7s %7s  %s\n' target seconds executions exec/s cov ft result
for name in "${targets[@]}"; do
  log="$scratch/$name.log"
  status="$(cat "$scratch/$name.status" 2>/dev/null || echo 127)"
  elapsed="$(cat "$scratch/$name.time" 2>/dev/null || echo 0)"
  last="$(grep -E '^#[0-9]+.*cov: [0-9]+ ft: [0-9]+' "$log" 2>/dev/null | tail -n 1 || true)"
  # The final statistics; a run cut short by a finding has only its last
  # status line.
  execs="$(grep -oE 'stat::number_of_executed_units: [0-9]+' "$log" 2>/dev/null | grep -oE '[0-9]+$' ||
    grep -oE '^#[0-9]+' <<<"$last" | tr -d '#' || echo 0)"
  rate="$(grep -oE 'stat::average_exec_per_sec: +[0-9]+' "$log" 2>/dev/null | grep -oE '[0-9]+$' ||
    echo -)"
  cov="$(grep -oE 'cov: [0-9]+' <<<"$last" | grep -oE '[0-9]+' || echo -)"
  ft="$(grep -oE 'ft: [0-9]+' <<<"$last" | grep -oE '[0-9]+' || echo -)"
  artifact="$(find "$scratch/$name" -maxdepth 1 -type f \
    \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) 2>/dev/null |
    head -n 1 || true)"
  result="$(result_of "$log" "$status" "$artifact")"
  [ "$status" = 0 ] || failed=1
  printf '%-20s %8s %12s %9s %7s %7s  %s\n' "$name" "$elapsed" "${execs:-0}" "${rate:--}" \
    "${cov:--}" "${ft:--}" "$result"
done
# What went wrong, where it shows: the end of each failed target's log.
for name in "${targets[@]}"; do
  status="$(cat "$scratch/$name.status" 2>/dev/null || echo 127)"
  [ "$status" = 0 ] && continue
  echo
  echo "== the end of $name's log"
  tail -n 60 "$scratch/$name.log" 2>/dev/null || true
done
echo "scratch: $scratch (logs, found inputs, artifacts)"
exit "$failed"
