#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, ASan and UBSan, and runs each one
# for a while (20 s by default) on the seed corpus kept in fuzz/corpus/, with
# its dictionary from fuzz/dict/ when it has one. New inputs go to a scratch
# directory, never into the repository. scripts/fuzz-long.sh runs them all
# side by side for longer.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-20}"

bash scripts/install-deps.sh
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DZORVEL_FUZZ=ON \
  -DZORVEL_TESTS=OFF -DZORVEL_BENCH=OFF -DZORVEL_WERROR=ON
cmake --build build-fuzz --parallel "$(nproc)" --target fuzz_all

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
status=0
for bin in build-fuzz/fuzz/fuzz_*; do
  name="$(basename "$bin")"
  seeds="fuzz/corpus/${name#fuzz_}"
  dict=()
  if [ -f "fuzz/dict/${name#fuzz_}.dict" ]; then dict=(-dict="fuzz/dict/${name#fuzz_}.dict"); fi
  mkdir -p "$scratch/$name"
  echo "== $name for ${seconds}s"
  if ! "$bin" -max_total_time="$seconds" -timeout=5 -rss_limit_mb=2048 \
      -artifact_prefix="$scratch/$name-" -print_final_stats=1 "${dict[@]}" \
      "$scratch/$name" "$seeds" 2>"$scratch/$name.log"; then
    tail -n 60 "$scratch/$name.log"
    status=1
  else
    grep -E '^#[0-9]+.*(DONE|pulse)' "$scratch/$name.log" | tail -n 1 || true
    grep -E '^stat::number_of_executed_units' "$scratch/$name.log" || true
  fi
done
exit "$status"
