#!/usr/bin/env bash
# The command-line client against the local server program: two clients
# log in, each sees the other come online, and one sees the other leave.
# Usage: cli_presence_test.sh SERVER_BINARY CLIENT_BINARY
set -euo pipefail
server="$1"
client="$2"
# shellcheck source=cli_common.sh
source "$(dirname "$0")/cli_common.sh"
start_server

start_client 1 3 --uin 1001 --password secret1 --contact 1002 --login
start_client 2 4 --uin 1002 --password secret2 --contact 1001 --login

wait_for "$work/out1" '^Login$'
wait_for "$work/out2" '^Login$'
# Direct connections are on by default: each client tells its port, and the
# other learns it from the server.
wait_for "$work/out2" '^# direct connections on port [1-9][0-9]*$'
port2="$(grep -oE '^# direct connections on port [0-9]+$' "$work/out2" | grep -oE '[0-9]+$')"
wait_for "$work/out1" "^OnlineInfo uin=1002 port=$port2 "
wait_for "$work/out1" '^StatusChange uin=1002 status=0$'
wait_for "$work/out2" '^StatusChange uin=1001 status=0$'
wait_for "$work/out1" '^OnlineInfo uin=1002 .*external=127\.0\.0\.1 '

echo quit >&4
wait_for "$work/out1" '^UserOffline uin=1002$'
echo quit >&3
echo "cli presence: 2 clients logged in, saw each other with their direct ports, and the leave"
