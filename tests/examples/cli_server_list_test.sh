#!/usr/bin/env bash
# The command-line client against the local server program: a client reads
# its stored contact list from the server's accounts file (a line with the
# count, then one line per item), and two clients ask and answer an
# authorisation request.
# Usage: cli_server_list_test.sh SERVER_BINARY CLIENT_BINARY
set -euo pipefail
server="$1"
client="$2"
# shellcheck source=cli_common.sh
source "$(dirname "$0")/cli_common.sh"
cat >"$work/accounts" <<'ACCOUNTS'
1001:secret1
1001.group=1:Friends
1001.contact=1002:1:Bob
1001.awaiting=1003:1:Carol Ann
1002:secret2
ACCOUNTS
server_accounts=(--accounts-file "$work/accounts")
start_server

start_client 1 3 --uin 1001 --password secret1 --login
start_client 2 4 --uin 1002 --password secret2 --login
wait_for "$work/server.log" ' 1001 online$'
wait_for "$work/server.log" ' 1002 online$'

echo serverlist >&3
wait_for "$work/out1" '^ServerListRecv srvcontactlist=3$'
wait_count "$work/out1" '^SrvContactList ' 3
grep '^SrvContactList ' "$work/out1" >"$work/items"
diff -u - "$work/items" <<'ITEMS'
SrvContactList itemuin=1 itemname=Friends itemtype=1 itemid=0 groupid=1 smsnumber= authorized=1
SrvContactList itemuin=1002 itemname=Bob itemtype=0 itemid=1 groupid=1 smsnumber= authorized=1
SrvContactList itemuin=1003 itemname=Carol\x20Ann itemtype=0 itemid=2 groupid=1 smsnumber= authorized=0
ITEMS

echo 'authreq 1002 may I add you?' >&3
wait_for "$work/out2" '^AuthRequest uin=1001 reason=may\\x20I\\x20add\\x20you\?$'
echo 'auth 1001 maybe later' >&4
wait_for "$work/out2" '^# not yes or no: maybe$'
echo 'auth 1001 yes welcome' >&4
wait_for "$work/out1" '^AuthResponse uin=1002 granted=true reason=welcome$'
echo 'auth 1001 no' >&4
wait_for "$work/out1" '^AuthResponse uin=1002 granted=false reason=$'

echo quit >&3
echo quit >&4
echo "cli server list: 3 stored items read, authorisation asked and answered twice"
