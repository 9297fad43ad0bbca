#!/usr/bin/env bash
# The README's first program against the local server: it logs in, sends
# one message, prints the answer the command-line client gives it and ends
# with status 0; with a wrong password it says why and ends with status 1.
# Usage: first_client_test.sh SERVER_BINARY CLIENT_BINARY FIRST_CLIENT_BINARY
set -euo pipefail
server="$1"
client="$2"
first="$3"
# shellcheck source=cli_common.sh
source "$(dirname "$0")/cli_common.sh"
start_server

start_client 2 4 --uin 1002 --password secret2 --login
wait_for "$work/server.log" ' 1002 online$'

echo secret1 | "$first" "127.0.0.1:$port" 1001 1002 "ping? привет" >"$work/first" 2>&1 &
first_pid=$!
pids+=("$first_pid")
wait_for "$work/out2" '^MessageRecv uin=1001 msg=ping\?\\x20\\xEF\\xF0\\xE8\\xE2\\xE5\\xF2$'
echo 'send 1001 pong' >&4
status=0
wait "$first_pid" || status=$?
if [ "$status" -ne 0 ] || ! grep -qx 'answer: pong' "$work/first"; then
  echo "FAILED: first-client ended with $status:" >&2
  cat "$work/first" >&2
  exit 1
fi

status=0
echo wrong | "$first" "127.0.0.1:$port" 1001 1002 hi >"$work/refused" 2>&1 || status=$?
if [ "$status" -ne 1 ] || [ "$(grep -c '^no connection' "$work/refused")" -ne 1 ] ||
  ! grep -qx 'no connection: login refused: bad password' "$work/refused"; then
  echo "FAILED: a refused login ended with $status:" >&2
  cat "$work/refused" >&2
  exit 1
fi
echo quit >&4
echo "first client: sent a message, printed the answer; a refused login said so"
