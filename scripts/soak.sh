#!/usr/bin/env bash
# The room soak's long form: the robot and 30 guests on the local server,
# chatting and sending commands under the server's rate classes for
# SECONDS (default 600), then checked for lost, doubled or reordered
# lines, lost replies, rate-limit trouble and memory growth. The figures
# are printed as "[soak]" lines. The test suite runs the same test for 15 s.
#
#   bash scripts/soak.sh [SECONDS] [--scale N] [--build DIR]
#
#   SECONDS      of chat, 10 or more
#   --scale N    the server's classes are "original/N" (default 20; 1 is the
#                original network's pace, where a round of the full room
#                takes 2.5 minutes)
#   --build DIR  the build tree (default build/, as scripts/test.sh makes
#                it; configured without the window and the benchmarks when
#                not configured yet). A tree built with sanitizers works
#                too: the soak reads the heap from their allocator there.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=600
scale=20
dir=build
while (($#)); do
  case "$1" in
    --scale) scale="$2"; shift 2 ;;
    --build) dir="$2"; shift 2 ;;
    -h|--help) sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    [0-9]*) seconds="$1"; shift ;;
    *) echo "unknown argument: $1 (see --help)" >&2; exit 2 ;;
  esac
done

if [ ! -f "$dir/CMakeCache.txt" ]; then
  cmake -S . -B "$dir" -G Ninja -DZORVEL_WERROR=ON -DZORVEL_GUI=OFF -DZORVEL_BENCH=OFF
fi
cmake --build "$dir" --target robot_tests --parallel "$(nproc)"

export ASAN_OPTIONS="${ASAN_OPTIONS:-halt_on_error=1:abort_on_error=1:detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}"
echo "soak: ${seconds} s of chat, classes original/${scale}, $dir/tests/robot_tests"
ZORVEL_SOAK_SECONDS="$seconds" ZORVEL_SOAK_SCALE="$scale" \
  "$dir/tests/robot_tests" --gtest_filter='RoomSoakTest.*'
