#!/usr/bin/env bash
# The simulated room participants against the local server, with a
# command-line client playing the robot: the guests join once the robot is
# online and wait for its answer without asking twice, chat when it confirms, join again when it no longer knows them,
# fall silent when banned, retry a refused login, and disconnect on SIGTERM.
# Usage: room_guests_test.sh SERVER_BINARY CLIENT_BINARY GUESTS_BINARY
set -euo pipefail
server="$1"
client="$2"
guests="$3"
# shellcheck source=cli_common.sh
source "$(dirname "$0")/cli_common.sh"
server_accounts=(--account 1001:robot --account 2001:anna --account 2002:boris --account 2003:vera)
# The guests chat ten times a second here: the original rate classes made
# fifty times faster keep them within the limits at that pace.
server_accounts+=(--rate-limits original/50)
start_server

# The robot's answers, in Windows-1251 as the robot sends them.
ru() { printf '%s' "$1" | iconv -f UTF-8 -t CP1251; }
joined="$(ru ' подключился')"
not_registered="$(ru 'возможно вы еще не зарегестрировались. для получения списка команд введите /help')"
banned="$(ru 'данный UIN находится в бан листе')"

# Guests first: nobody joins before the robot is online.
"$guests" --server "127.0.0.1:$port" --robot 1001 --interval-ms 100 --retry-ms 300 --seed 5 \
  --guest 2001:anna:Anna --guest 2002:boris:Boris --guest 2003:wrong:Vera >"$work/guests" &
guests_pid=$!
pids+=("$guests_pid")
wait_for "$work/guests" '^Anna logged in$'
wait_for "$work/guests" '^Boris logged in$'

mkfifo "$work/robot_in"
"$client" --server "127.0.0.1:$port" --uin 1001 --password robot --login \
  <"$work/robot_in" >"$work/robot" &
pids+=($!)
exec 3>"$work/robot_in"
robot_says() { printf 'send %s %s\n' "$1" "$2" >&3; }

wait_for "$work/robot" '^MessageRecv uin=2001 msg=/join_Anna$'
wait_for "$work/robot" '^MessageRecv uin=2002 msg=/join_Boris$'
# Nothing was sent while the robot was away: the server would have kept it.
if grep -qE 'message [0-9]+ -> 1001 (kept offline|refused)' "$work/server.log"; then
  echo "FAILED: a guest spoke before the robot was online" >&2
  cat "$work/server.log" >&2
  exit 1
fi
# A robot slow to answer (the server's rate limits) is waited for: Vera's
# refused logins, one per retry pause, are the clock.
vera_tries="$(grep -c ' login 2003: bad password$' "$work/server.log")"
wait_count "$work/server.log" ' login 2003: bad password$' $((vera_tries + 2))
for guest in 2001:Anna 2002:Boris; do
  if [ "$(grep -c "^MessageRecv uin=${guest%:*} msg=/join_${guest#*:}\$" "$work/robot")" -ne 1 ]; then
    echo "FAILED: ${guest#*:} sent /join again before the robot answered" >&2
    cat "$work/robot" >&2
    exit 1
  fi
done
robot_says 2001 "Anna$joined"
robot_says 2002 "Boris$joined"
wait_for "$work/guests" '^Anna joined$'
wait_for "$work/guests" '^Boris joined$'
# Chat lines, not commands, follow the join.
wait_for "$work/robot" '^MessageRecv uin=2001 msg=[^/]'
wait_for "$work/robot" '^MessageRecv uin=2002 msg=[^/]'

# Kicked: the robot no longer knows Anna, so she joins again.
anna_joins="$(grep -c '^MessageRecv uin=2001 msg=/join_Anna$' "$work/robot")"
robot_says 2001 "$not_registered"
wait_for "$work/guests" '^Anna is not in the room: joins again in 300 ms$'
wait_count "$work/robot" '^MessageRecv uin=2001 msg=/join_Anna$' $((anna_joins + 1))
robot_says 2001 "Anna$joined"

# Banned: Boris falls silent while Anna goes on. Her messages are the
# clock: once a few have arrived after the ban, nothing of his is in flight.
robot_says 2002 "$banned"
wait_for "$work/guests" '^Boris is banned: stays quiet$'
anna="$(grep -c '^MessageRecv uin=2001 ' "$work/robot")"
wait_count "$work/robot" '^MessageRecv uin=2001 ' $((anna + 3))
boris="$(grep -c '^MessageRecv uin=2002 ' "$work/robot")"
wait_count "$work/robot" '^MessageRecv uin=2001 ' $((anna + 8))
if [ "$(grep -c '^MessageRecv uin=2002 ' "$work/robot")" -ne "$boris" ]; then
  echo "FAILED: Boris spoke after the ban" >&2
  exit 1
fi

# A refused login is tried again.
wait_count "$work/server.log" ' login 2003: bad password$' 2
wait_for "$work/guests" '^Vera could not log in \(.*\): tries again in 300 ms$'

kill -TERM "$guests_pid"
status=0
wait "$guests_pid" || status=$?
if [ "$status" -ne 0 ]; then
  echo "FAILED: zorvel-room-guests ended with status $status on SIGTERM" >&2
  exit 1
fi
wait_for "$work/guests" '^room guests: stopped$'
wait_for "$work/server.log" ' 2001 offline: connection closed by the client$'
wait_for "$work/server.log" ' 2002 offline: connection closed by the client$'

echo quit >&3
echo "room guests: joined when the robot came online, chatted, rejoined, fell silent when banned," \
  "retried a refused login and disconnected on SIGTERM"
