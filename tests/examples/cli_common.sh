# Shared by the end-to-end scripts: a scratch folder, processes that are
# stopped at exit, waiting for output with a deadline, and the server
# program started on a free port. Source it after setting `server`.
work="$(mktemp -d)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Waits up to 20 s for at least COUNT lines matching a pattern in a file.
wait_count() {
  local file="$1" pattern="$2" count="$3" found
  for _ in $(seq 200); do
    found="$(grep -cE "$pattern" "$file" 2>/dev/null || true)"
    if [ "${found:-0}" -ge "$count" ]; then return 0; fi
    sleep 0.1
  done
  echo "FAILED: fewer than $count lines matching '$pattern' in $file:" >&2
  cat "$file" >&2 || true
  return 1
}

# Waits up to 20 s for a line matching a pattern to appear in a file.
wait_for() {
  wait_count "$1" "$2" 1
}

# Starts the server and sets `port`. Its accounts are the options in the
# array `server_accounts`, 1001 and 1002 unless a script sets others first.
server_accounts=(--account 1001:secret1 --account 1002:secret2)
start_server() {
  "$server" --listen 127.0.0.1:0 "${server_accounts[@]}" 2>"$work/server.log" &
  pids+=($!)
  wait_for "$work/server.log" 'listening on 127\.0\.0\.1:[0-9]+'
  port="$(grep -oE 'listening on 127\.0\.0\.1:[0-9]+' "$work/server.log" | grep -oE '[0-9]+$')"
}

# Starts the command-line client (`client`) on the server with the options
# given: it reads commands from the FIFO $work/inN, written through file
# descriptor FD, and prints to $work/outN.
# Usage: start_client N FD OPTIONS...
start_client() {
  local n="$1" fd="$2"
  shift 2
  mkfifo "$work/in$n"
  "$client" --server "127.0.0.1:$port" "$@" <"$work/in$n" >"$work/out$n" &
  pids+=($!)
  eval "exec $fd>\"\$work/in$n\""
}
