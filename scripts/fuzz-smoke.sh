#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, ASan and UBSan, and runs each one
# for a while (20 s by default) on the seed corpus kept in fuzz/corpus/.
# New inputs go to a scratch directory, never into the repository.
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
  mkdir -p "$scratch/$name"
  echo "== $name for ${seconds}s"
  if ! "$bin" -max_total_time="$seconds" -timeout=5 -rss_limit_mb=2048 \
      -artifact_prefix="$scratch/$name-" -print_final_stats=1 \
      "$scratch/$name" "$seeds" 2>"$scratch/$name.log"; then
    tail -n 60 "$scratch/$name.log"
    status=1
  else
    grep -E '^(stat::number_of_executed_units|Done)' "$scratch/$name.log" || true
  fi
done
exit "$status"
