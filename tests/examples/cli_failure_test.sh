#!/usr/bin/env bash
# The command-line client says why a login failed or a connection ended:
# a wrong password, a port nobody listens on and a name that does not
# resolve each print a Failure line (escaped like every value) before
# ConnectionFailed; the server's sign-off of an older login says so too.
# Usage: cli_failure_test.sh SERVER_BINARY CLIENT_BINARY
set -euo pipefail
server="$1"
client="$2"
# shellcheck source=cli_common.sh
source "$(dirname "$0")/cli_common.sh"
start_server

# name | options | expected Failure line
cases=(
  "wrong password|--server 127.0.0.1:$port --uin 1001 --password wrong|^Failure kind=bad-password text=bad\\\\x20password code=5 servertext=Incorrect\\\\x20UIN\\\\x20or\\\\x20password\\.$"
  "refused port|--server 127.0.0.1:1 --uin 1001 --password secret1|^Failure kind=connection-refused text=connection\\\\x20refused code=111 address=127\\.0\\.0\\.1:1$"
  "unknown host|--server nosuchhost.invalid:5190 --uin 1001 --password secret1|^Failure kind=host-not-found text=host\\\\x20not\\\\x20found:\\\\x20nosuchhost\\.invalid address=nosuchhost\\.invalid:5190$"
)
n=0
for row in "${cases[@]}"; do
  IFS='|' read -r name options expected <<<"$row"
  n=$((n + 1))
  # Standard input stays open until the row is done: its end means quit.
  mkfifo "$work/in$n"
  # shellcheck disable=SC2086 # the options are split on purpose
  "$client" $options --login --no-direct <"$work/in$n" >"$work/out$n" 2>&1 &
  pids+=($!)
  exec 5>"$work/in$n"
  if ! wait_for "$work/out$n" "$expected" || ! wait_for "$work/out$n" '^ConnectionFailed$'; then
    echo "FAILED: $name" >&2
    exit 1
  fi
  # The reason comes first, then the event it explains.
  if [ "$(grep -n -m1 '^Failure ' "$work/out$n" | cut -d: -f1)" -ge \
    "$(grep -n -m1 '^ConnectionFailed$' "$work/out$n" | cut -d: -f1)" ]; then
    echo "FAILED: $name: Failure does not come before ConnectionFailed" >&2
    cat "$work/out$n" >&2
    exit 1
  fi
  echo quit >&5
  exec 5>&-
done

# A second login of the same UIN signs the first one off.
start_client a 3 --uin 1001 --password secret1 --login --no-direct
wait_for "$work/outa" '^Login$'
wait_for "$work/server.log" ' 1001 online$'
start_client b 4 --uin 1001 --password secret1 --login --no-direct
wait_for "$work/outa" '^Failure kind=signed-off text=signed\\x20off\\x20by\\x20the\\x20server:\\x20the\\x20UIN\\x20logged\\x20in\\x20elsewhere code=1$'
wait_for "$work/outb" '^Login$'

# A message to a UIN that has no account cannot be kept: the server says so.
echo 'send 4242 anyone there?' >&4
wait_for "$work/outb" '^MessageError code=4$'
echo quit >&3
echo quit >&4
echo "cli failure: ${#cases[@]} failed logins, a sign-off and an undeliverable message explained"
