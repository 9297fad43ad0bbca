#!/usr/bin/env bash
# The command-line client against the local server program: two clients
# log in and send each other a message, one in ASCII and one in
# Windows-1251 bytes, and each prints what the other sent.
# Usage: cli_message_test.sh SERVER_BINARY CLIENT_BINARY
set -euo pipefail
server="$1"
client="$2"
# shellcheck source=cli_common.sh
source "$(dirname "$0")/cli_common.sh"
start_server

start_client 1 3 --uin 1001 --password secret1 --login
start_client 2 4 --uin 1002 --password secret2 --login

wait_for "$work/out1" '^Login$'
wait_for "$work/out2" '^Login$'
# Both are online once the server says so: a message sent before would be
# kept for later instead.
wait_for "$work/server.log" ' 1001 online$'
wait_for "$work/server.log" ' 1002 online$'

echo 'send 1002 hello there' >&3
wait_for "$work/out2" '^MessageRecv uin=1001 msg=hello\\x20there$'

# "Привет" in Windows-1251.
printf 'send 1001 \xcf\xf0\xe8\xe2\xe5\xf2\n' >&4
wait_for "$work/out1" '^MessageRecv uin=1002 msg=\\xCF\\xF0\\xE8\\xE2\\xE5\\xF2$'

echo quit >&3
echo quit >&4
echo "cli message: 2 clients sent each other a message, each printed the other's"
