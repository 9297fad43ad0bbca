#!/usr/bin/env bash
# The robot on one machine: the local ICQ server with demo accounts, a few
# simulated participants chatting in the robot's room, and the robot itself
# in the foreground (its window when there is a display, the terminal
# runner otherwise). Run with --help for the options.
set -euo pipefail
caller_dir="$PWD"
cd "$(dirname "$0")/.."

usage() {
  cat <<'EOF'
Usage: bash scripts/run-demo.sh [options]

Installs what is missing, builds the demo's programs in build-demo/, starts the
local ICQ server on 127.0.0.1 with the demo accounts and four simulated
participants, and runs the robot: its window when DISPLAY or
WAYLAND_DISPLAY is set, the terminal runner otherwise. Everything in the
background stops when the robot ends or on Ctrl-C.

Options:
  --headless              the terminal runner even when there is a display
  --port N                the server's port (default 5190; 0 picks a free one)
  --no-setup              skip installing and building: use the programs
                          already built in the build directory
  --build-dir DIR         the build directory (default build-demo)
  --demo-dir DIR          where the robot's copy, its Config.txt and the
                          logs go (default BUILD_DIR/demo)
  --guest-interval-ms N   mean pause between a guest's lines (default 120000)
  --rate-limits SPEC      the server's rate classes: original (the default:
                          the original network's; a busy room slows the
                          robot down), original/N (N times faster), off
  --help                  this text
EOF
}

fail() {
  echo "run-demo.sh: $*" >&2
  exit 1
}

headless=0
port=5190
setup=1
build=""
demo=""
interval=120000
rate_limits=original
while (($#)); do
  case "$1" in
    --headless) headless=1; shift ;;
    --port) port="${2:-}"; shift 2 || fail "--port needs a number" ;;
    --no-setup) setup=0; shift ;;
    --build-dir) build="${2:-}"; shift 2 || fail "--build-dir needs a directory" ;;
    --demo-dir) demo="${2:-}"; shift 2 || fail "--demo-dir needs a directory" ;;
    --guest-interval-ms) interval="${2:-}"; shift 2 || fail "--guest-interval-ms needs a number" ;;
    --rate-limits) rate_limits="${2:-}"; shift 2 || fail "--rate-limits needs original, original/N or off" ;;
    --help | -h) usage; exit 0 ;;
    *) echo "run-demo.sh: unknown option: $1 (try --help)" >&2; exit 2 ;;
  esac
done
if ! [[ "$port" =~ ^[0-9]{1,5}$ ]] || ((port > 65535)); then fail "not a port: $port"; fi
if ! [[ "$interval" =~ ^[0-9]{1,7}$ ]] || ((interval == 0 || interval > 3600000)); then
  fail "not a pause in ms: $interval"
fi
if ! [[ "$rate_limits" =~ ^(original|original/[0-9]{1,6}|off)$ ]]; then
  fail "not original, original/N or off: $rate_limits"
fi
# Directories named on the command line are where the caller is.
absolute() {
  case "$1" in /* | "") echo "$1" ;; *) echo "$caller_dir/$1" ;; esac
}
build="$(absolute "$build")"
build="${build:-build-demo}"
demo="$(absolute "$demo")"
demo="${demo:-$build/demo}"

window=0
if ((!headless)) && [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then window=1; fi

# The demo's accounts. The guests' nicks are what the room shows.
robot_uin=10001
robot_password=robot
guests=(20001:anna:Anna 20002:boris:Boris 20003:vera:Vera 20004:grisha:Grisha)
# Accounts for joining the room from an ICQ client of one's own.
visitors=(30001:visitor1 30002:visitor2 30003:visitor3)

targets=(zorvel-icq-server zorvel-room-guests zorvel-headless)
if ((window)); then targets+=(zorvel); fi
if ((setup)); then
  bash scripts/install-deps.sh --demo
  # The programs only: no tests and no benchmarks, so none of their tools
  # are needed; a build folder of its own, so that the test command's keeps
  # its settings.
  cmake -S . -B "$build" -G Ninja -DZORVEL_SANITIZE="" -DZORVEL_TESTS=OFF -DZORVEL_BENCH=OFF \
    -DZORVEL_GUI="$([ "$window" = 1 ] && echo ON || echo OFF)"
  cmake --build "$build" --parallel "$(nproc)" --target "${targets[@]}"
fi

server_program="$build/server/zorvel-icq-server"
guests_program="$build/examples/zorvel-room-guests"
robot_program="$build/app/zorvel-headless"
if ((window)); then robot_program="$build/app/window/zorvel"; fi
for program in "$server_program" "$guests_program" "$robot_program"; do
  [ -x "$program" ] || fail "$program is missing; run without --no-setup to build it"
done

# The robot reads Config.txt beside its program file, so it runs from a
# copy in the demo folder. An existing Config.txt is the operator's saved
# settings and stays.
mkdir -p "$demo"
robot="$demo/$(basename "$robot_program")"
cp --remove-destination "$robot_program" "$robot"
config="$demo/Config.txt"
if [ ! -e "$config" ]; then
  subject="$(printf '%s' 'добро пожаловать в icq чат' | iconv -f UTF-8 -t CP1251)"
  (umask 077 && printf '%s\r\n' "$robot_uin" "$robot_password" AdMiN "$subject" >"$config")
fi
chmod 600 "$config"

# The server knows the demo accounts, and the robot account of a saved
# Config.txt when the operator has changed it.
accounts=(--account "$robot_uin:$robot_password")
for guest in "${guests[@]}"; do accounts+=(--account "${guest%:*}"); done
for visitor in "${visitors[@]}"; do accounts+=(--account "$visitor"); done
saved_uin="$(sed -n '1s/\r$//p' "$config")"
saved_password="$(sed -n '2s/\r$//p' "$config")"
if [[ "$saved_uin" =~ ^[0-9]+$ ]] && [ -n "$saved_password" ] && [ "$saved_uin" != "$robot_uin" ]; then
  accounts+=(--account "$saved_uin:$saved_password")
  robot_uin="$saved_uin"
fi

pids=()
# Stops one background process: SIGTERM, then SIGKILL if it is still there
# after 5 s.
stop_process() {
  local pid="$1"
  kill -TERM "$pid" 2>/dev/null || return 0
  for _ in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}
cleanup() {
  # The last started first: the guests sign off while the server still runs.
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do stop_process "${pids[i]}"; done
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

server_log="$demo/server.log"
"$server_program" --listen "127.0.0.1:$port" --rate-limits "$rate_limits" "${accounts[@]}" 2>"$server_log" &
server_pid=$!
pids+=("$server_pid")
listening=""
for _ in $(seq 100); do
  listening="$(grep -oE 'listening on 127\.0\.0\.1:[0-9]+' "$server_log" || true)"
  [ -n "$listening" ] && break
  if ! kill -0 "$server_pid" 2>/dev/null; then
    if grep -q 'Address already in use' "$server_log"; then
      fail "port $port on 127.0.0.1 is taken (another server running?); pick another with --port N"
    fi
    fail "the ICQ server did not start: $(cat "$server_log")"
  fi
  sleep 0.1
done
[ -n "$listening" ] || fail "the ICQ server did not start within 10 s; see $server_log"
port="${listening##*:}"

guest_options=()
for guest in "${guests[@]}"; do guest_options+=(--guest "$guest"); done
"$guests_program" --server "127.0.0.1:$port" --robot "$robot_uin" --interval-ms "$interval" \
  "${guest_options[@]}" >"$demo/guests.log" 2>&1 &
pids+=($!)

nicks="$(printf '%s\n' "${guests[@]}" | sed 's/.*://' | paste -sd ' ')"
echo "Demo: the local ICQ server on 127.0.0.1:$port, the robot's UIN $robot_uin,"
echo "simulated participants $nicks (they join once the robot is online)."
echo "Logs: $demo/server.log and $demo/guests.log; the robot's settings: $config."
echo "Your own ICQ client can join: server 127.0.0.1, port $port, UIN/password"
echo "${visitors[*]/:/\/} (MD5 or classic login); send /join_NICK to $robot_uin."
echo
if ((window)); then
  cat <<'EOF'
In the robot's window:
  menu "menu" -> "connect"      log in; the guests join within seconds
  Chat tab: type a line, "Send" a line to the room under the operator's nick
  select a participant, then "administration" -> "kick" (it comes back
                                 after about 10 s) or "ban" (it stays quiet)
  " Property" tab               the room's subject, the operator's nick, "ok"
  menu "menu" -> "exit"         end the demo
EOF
else
  cat <<'EOF'
The robot connects by itself. Type a command and press Enter:
  list              who is in the room (rows counted from 0) and the bans
  say hello         a line to the room under the operator's nick
  kick 0            removes the participant of row 0 (it comes back after ~10 s)
  ban 0             bans the participant of row 0 (it stays quiet); unban 0 lifts it
  subject TEXT      a new subject for the room
  msg 20001 hi      a message to one UIN alone
  exit              ends the demo (so does Ctrl-C)
EOF
fi
echo
# In the background, so that a signal to this script is handled at once,
# but reading this script's standard input (a background job's would be
# /dev/null).
"$robot" --server "127.0.0.1:$port" <&0 &
robot_pid=$!
pids+=("$robot_pid")
# The script ends with the robot's status.
wait "$robot_pid"
