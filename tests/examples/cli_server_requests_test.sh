#!/usr/bin/env bash
# The command-line client against the local server program: messages sent
# to a user who is offline reach it when it asks for them, once; the
# directory answers with the profile from the server's accounts file, list
# events print a count and then their items, and an unknown UIN is not
# found.
# Usage: cli_server_requests_test.sh SERVER_BINARY CLIENT_BINARY
set -euo pipefail
server="$1"
client="$2"
# shellcheck source=cli_common.sh
source "$(dirname "$0")/cli_common.sh"
cat >"$work/accounts" <<'ACCOUNTS'
1001:secret1
1002:secret2
1002.nick=Robo
1002.first=Ivan
1002.last=Petrov
1002.email=ivan@example.org
ACCOUNTS
server_accounts=(--accounts-file "$work/accounts")
start_server

start_client 1 3 --uin 1001 --password secret1 --login
wait_for "$work/server.log" ' 1001 online$'

# 1002 is offline: the server keeps both.
echo 'send 1002 first' >&3
echo 'send 1002 second one' >&3
wait_count "$work/server.log" 'message 1001 -> 1002 kept offline' 2

start_client 2 4 --uin 1002 --password secret2 --login
wait_for "$work/out2" '^Login$'

echo offline >&4
date_pattern='datetime=[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:00'
wait_for "$work/out2" "^OfflineMsgRecv $date_pattern msg=first uin=1001\$"
wait_for "$work/out2" "^OfflineMsgRecv $date_pattern msg=second\\\\x20one uin=1001\$"
# Asked again after a reply that comes later, nothing is handed out twice.
echo offline >&4
echo 'shortinfo 9999' >&4
wait_for "$work/out2" '^UserInfoShort uin=9999 nickname= firstname= lastname= email= userfound=false authrequired=false$'
test "$(grep -c '^OfflineMsgRecv' "$work/out2")" -eq 2

echo 'info 1002' >&3
wait_for "$work/out1" '^UserGeneralInfo uin=1002 nickname=Robo firstname=Ivan lastname=Petrov email=ivan@example.org '
wait_for "$work/out1" '^UserInfoInterests uin=1002 interests=0$'
wait_for "$work/out1" '^UserInfoBackground uin=1002 pasts=0 affiliations=0$'
echo 'shortinfo 1002' >&3
wait_for "$work/out1" '^UserInfoShort uin=1002 nickname=Robo firstname=Ivan lastname=Petrov email=ivan@example.org userfound=true authrequired=false$'
echo 'info x' >&3
wait_for "$work/out1" '^# not a UIN: x$'

echo quit >&3
echo quit >&4
echo "cli server requests: 2 offline messages handed out once, the profile read back"
