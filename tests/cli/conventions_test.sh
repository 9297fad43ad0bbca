#!/usr/bin/env bash
# The command-line convention, program by program, from the outside:
#   conventions_test.sh VERSION NAME=PROGRAM...
# For each program: --help and --version end well, a bad port and an
# unknown option give one line "NAME: ... (try --help)" and status 2 (the
# same for --opt VALUE and --opt=VALUE), and the proxy options refuse to
# go without their partner. The window (NAME zorvel) without a display says
# so with status 1. Every mismatch is reported; status 1 when there was any.
set -uo pipefail

if (($# < 2)); then
  echo "usage: $0 VERSION NAME=PROGRAM..." >&2
  exit 2
fi
version="$1"
shift
failures=0

# expect PROGRAM STATUS OUTPUT ARG...: the status and the whole output
# (standard output and error) of PROGRAM ARG..., run without a display.
expect() {
  local program="$1" status="$2" want="$3"
  shift 3
  local got code
  got="$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 30 "$program" "$@" </dev/null 2>&1)"
  code=$?
  if [ "$code" != "$status" ] || [ "$got" != "$want" ]; then
    echo "FAIL: $(basename "$program") $*: status $code, output:" >&2
    printf '    %s\n' "$got" >&2
    echo "  wanted status $status, output: $want" >&2
    failures=$((failures + 1))
  fi
}

port_rule="a port is a number from 1 to 65535 (try --help)"
for pair in "$@"; do
  name="${pair%%=*}"
  program="${pair#*=}"
  server_option=--server
  [ "$name" = zorvel-icq-server ] && server_option=--main-address

  expect "$program" 0 "$name $version" --version
  help="$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$program" --help </dev/null 2>&1)" ||
    { echo "FAIL: $name --help: status $?" >&2; failures=$((failures + 1)); }
  [[ "$help" == "Usage: $name [OPTIONS]"* ]] || { echo "FAIL: $name --help: $help" >&2; failures=$((failures + 1)); }
  [ "$(env -u DISPLAY "$program" -h 2>&1)" = "$help" ] || { echo "FAIL: $name -h differs from --help" >&2; failures=$((failures + 1)); }

  for port in 0 99999 x; do
    message="$name: $server_option: bad port '$port': $port_rule"
    expect "$program" 2 "$message" "$server_option" "icq.test:$port"
    expect "$program" 2 "$message" "$server_option=icq.test:$port"
  done
  expect "$program" 2 "$name: unknown option: --bogus (try --help)" --bogus
  expect "$program" 2 "$name: $server_option needs a value (try --help)" "$server_option"

  case "$name" in
  zorvel | zorvel-headless | zorvel-icq)
    expect "$program" 2 "$name: --proxy needs --proxy-type (try --help)" --proxy proxy.test:1080
    expect "$program" 2 "$name: --proxy-type needs --proxy (try --help)" --proxy-type=socks5
    expect "$program" 2 "$name: --proxy-user needs --proxy (try --help)" --proxy-user ann
    ;;
  esac
  if [ "$name" = zorvel ]; then
    expect "$program" 1 "zorvel: no display: set DISPLAY or WAYLAND_DISPLAY, or use zorvel-headless"
    expect "$program" 1 "zorvel: no display: set DISPLAY or WAYLAND_DISPLAY, or use zorvel-headless" \
      --server icq.test
  fi
  echo "$name: checked"
done

if ((failures)); then
  echo "$failures problem(s) with the command lines (see FAIL lines above)" >&2
  exit 1
fi
echo "every program follows the command-line convention"
