#!/usr/bin/env bash
# CI's short fuzz run: builds the libFuzzer targets with clang, ASan and
# UBSan, and runs each one for a while (20 s by default) on the seed corpus
# kept in fuzz/corpus/, with its dictionary from fuzz/dict/ when it has one,
# one target per core side by side. It is scripts/fuzz-long.sh with a short
# time and a scratch folder that goes away afterwards: new inputs never go
# into the repository. A target that finds something fails the run, and the
# end of its log is printed.
#
#   bash scripts/fuzz-smoke.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-20}"

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
bash scripts/fuzz-long.sh --scratch "$scratch" "$seconds"
