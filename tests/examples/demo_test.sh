#!/usr/bin/env bash
# The demo as scripts/run-demo.sh starts it, from an existing build: the
# headless robot on the local server with the simulated guests, whose chat
# lines it relays; "list" shows them, "exit" ends the robot and with it
# everything in the background. A saved Config.txt survives; a second demo
# on the same port says that the port is taken, after writing a fresh
# Config.txt of its own.
# Usage: demo_test.sh BUILD_DIR
set -euo pipefail
build="$1"
run_demo="$(cd "$(dirname "$0")/../.." && pwd)/scripts/run-demo.sh"
# shellcheck source=cli_common.sh
source "$(dirname "$0")/cli_common.sh"

cp1251() { printf '%s' "$1" | iconv -f UTF-8 -t CP1251; }
subject="$(cp1251 'добро пожаловать в icq чат')"

# The operator's saved settings: the demo account with another subject.
mkdir "$work/demo"
printf '10001\r\nrobot\r\nOper\r\nour own subject\r\n' >"$work/demo/Config.txt"
cp "$work/demo/Config.txt" "$work/saved"

mkfifo "$work/in"
bash "$run_demo" --no-setup --headless --port 0 --build-dir "$build" --demo-dir "$work/demo" \
  --guest-interval-ms 200 <"$work/in" >"$work/out" 2>&1 &
demo_pid=$!
pids+=("$demo_pid")
exec 3>"$work/in"

wait_for "$work/out" '^\[chat\] connection is successful$'
# A guest's chat line, relayed by the robot.
wait_for "$work/out" '^\[chat\] (Anna|Boris|Vera|Grisha)2?> '
wait_for "$work/demo/guests.log" ' got: Subject: our own subject$'
echo list >&3
wait_for "$work/out" '^\[list\] participants: [1-4]$'
wait_for "$work/out" '^\[list\] [0-3] (Anna|Boris|Vera|Grisha)2?: 2000[1-4]$'

# A second demo on the same port.
port="$(grep -oE 'server on 127\.0\.0\.1:[0-9]+' "$work/out" | grep -oE '[0-9]+$')"
status=0
bash "$run_demo" --no-setup --headless --port "$port" --build-dir "$build" \
  --demo-dir "$work/second" </dev/null >"$work/second.out" 2>&1 || status=$?
if [ "$status" -ne 1 ] || ! grep -q "port $port on 127.0.0.1 is taken" "$work/second.out"; then
  echo "FAILED: a second demo on port $port ended with status $status:" >&2
  cat "$work/second.out" >&2
  exit 1
fi
printf '10001\r\nrobot\r\nAdMiN\r\n%s\r\n' "$subject" >"$work/fresh"
cmp "$work/fresh" "$work/second/Config.txt"
[ "$(stat -c %a "$work/second/Config.txt")" = 600 ]

echo exit >&3
status=0
wait "$demo_pid" || status=$?
if [ "$status" -ne 0 ]; then
  echo "FAILED: the demo ended with status $status:" >&2
  cat "$work/out" >&2
  exit 1
fi
# The background stopped with the robot: the guests signed off first.
wait_for "$work/demo/guests.log" '^room guests: stopped$'
wait_for "$work/demo/server.log" ' 2000[1-4] offline: connection closed by the client$'
wait_for "$work/demo/server.log" 'stopping on SIGTERM$'
cmp "$work/saved" "$work/demo/Config.txt"

echo "demo: the robot relayed the guests' lines, listed them and ended with everything" \
  "in the background; a saved Config.txt stayed, a taken port was reported"
