#!/usr/bin/env bash
# The project's test command: installs what is missing, configures, builds
# and runs every test.
#
#   bash scripts/test.sh                       plain build in build/
#   bash scripts/test.sh --sanitize address,undefined   in build-asan/
#   bash scripts/test.sh --sanitize thread     in build-tsan/ (Qt-free part)
set -euo pipefail
cd "$(dirname "$0")/.."

sanitize=""
while (($#)); do
  case "$1" in
    --sanitize) sanitize="$2"; shift 2 ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
done

bash scripts/install-deps.sh

# Debian's Qt is not built for ThreadSanitizer: the TSan build leaves the
# window and its tests out.
gui=ON
case "$sanitize" in
  "") dir=build ;;
  thread) dir=build-tsan; gui=OFF ;;
  *) dir=build-asan ;;
esac

cmake -S . -B "$dir" -G Ninja -DZORVEL_WERROR=ON -DZORVEL_TESTS=ON -DZORVEL_SANITIZE="$sanitize" -DZORVEL_GUI="$gui" \
  -DZORVEL_BENCH="$([ -z "$sanitize" ] && echo ON || echo OFF)"
build_start=$SECONDS
cmake --build "$dir" --parallel "$(nproc)"
echo "build took $((SECONDS - build_start)) s"

export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_leaks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
# Most tests spend their time waiting on loopback sockets, timers and child
# programs rather than computing: at one test per core the plain run keeps
# two cores an eighth busy. Two per core take 40 % off its time on two
# cores; four take a little more but load the timing-bound tests further.
ctest --test-dir "$dir" --output-on-failure --parallel "$((2 * $(nproc)))" --timeout 300
