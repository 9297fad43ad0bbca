#!/usr/bin/env bash
# The Debian package made from a build tree, checked from the outside: cpack
# makes it with the build's own CPackConfig.cmake, dpkg -x unpacks it into a
# scratch root, and from there its programs run, its desktop entry, icon and
# manual pages pass the tools that read them, and a project of its own builds
# and runs against its client library.
#
#   package_test.sh --build DIR --source DIR --version X.Y.Z --gui ON|OFF
#                   --sanitize LIST --cmake PATH --cpack PATH --cxx PATH
#
# Exits 77 (skipped) when a tool is missing on a developer's machine; under
# CI=true a missing tool fails.
set -euo pipefail

while (($#)); do
  case "$1" in
    --build) build=$2 ;;
    --source) source=$2 ;;
    --version) version=$2 ;;
    --gui) gui=$2 ;;
    --sanitize) sanitize=$2 ;;
    --cmake) cmake=$2 ;;
    --cpack) cpack=$2 ;;
    --cxx) cxx=$2 ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
  shift 2
done

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

for need in dpkg-deb:dpkg dpkg-shlibdeps:dpkg-dev file:file desktop-file-validate:desktop-file-utils \
            groff:groff-base ninja:ninja-build; do
  tool=${need%%:*}
  if ! command -v "$tool" >/dev/null; then
    if [ "${CI:-}" = true ]; then fail "$tool is missing (package ${need#*:})"; fi
    echo "SKIP: $tool is missing; apt-get install ${need#*:}"
    exit 77
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/zorvel-package-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
root=$work/root

# ---- The package -------------------------------------------------------------
# gzip instead of the release's xz: the same contents, made in a third of
# the time.
if ! "$cpack" --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" \
      -D CPACK_DEBIAN_COMPRESSION_TYPE=gzip >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  fail "cpack could not make the package"
fi
deb=$work/out/zorvel_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || fail "no $(basename "$deb"); cpack made: $(ls "$work/out")"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = zorvel ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Section)" = net ] || fail "Section: $(field Section)"

# Depends comes from dpkg-shlibdeps reading the programs, plus adduser for
# the maintainer scripts.
depends=$(field Depends)
has_dependency() {
  local entry
  while read -r entry; do
    [ "${entry%% *}" = "$1" ] && return 0
  done < <(tr ',' '\n' <<<"$depends")
  return 1
}
for dependency in libc6 libstdc++6 adduser; do
  has_dependency "$dependency" || fail "Depends lacks $dependency: $depends"
done
if [ "$gui" = ON ]; then
  has_dependency libqt6widgets6 || fail "Depends lacks libqt6widgets6: $depends"
elif grep -q libqt6 <<<"$depends"; then
  fail "Depends names Qt in a build without the window: $depends"
fi

dpkg-deb -e "$deb" "$work/control"
for script in postinst postrm; do
  [ -x "$work/control/$script" ] || fail "no executable $script in the package"
  sh -n "$work/control/$script" || fail "$script is not valid sh"
done

dpkg -x "$deb" "$root"

# ---- The programs --------------------------------------------------------------
programs=(zorvel-headless zorvel-icq zorvel-icq-server zorvel-room-guests)
if [ "$gui" = ON ]; then
  programs+=(zorvel)
else
  [ ! -e "$root/usr/bin/zorvel" ] || fail "the window is packaged in a build without it"
fi
for program in "${programs[@]}"; do
  binary=$root/usr/bin/$program
  [ -x "$binary" ] || fail "no $program in /usr/bin"
  file "$binary" | grep -q ', stripped' || fail "$program is not stripped: $(file -b "$binary")"
  # The window's --help needs no display.
  if ! usage=$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen "$binary" --help 2>&1); then
    fail "$program --help failed: $usage"
  fi
  [[ $usage == "Usage: $program "* ]] || fail "$program --help does not start with its usage line: $usage"
done

# ---- Desktop entry and icon ----------------------------------------------------
desktop=$root/usr/share/applications/zorvel.desktop
icon=$root/usr/share/icons/hicolor/128x128/apps/zorvel.png
if [ "$gui" = ON ]; then
  [ -f "$desktop" ] || fail "no desktop entry"
  report=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop entry invalid: $report"
  [ -z "$report" ] || fail "desktop entry has warnings: $report"
  # What the entry names must be in the package under those names.
  grep -qx 'Exec=zorvel' "$desktop" || fail "the desktop entry does not run zorvel"
  grep -qx 'Icon=zorvel' "$desktop" || fail "the desktop entry does not show the zorvel icon"
  # Transparent padding needs an alpha channel.
  file -b "$icon" | grep -q '^PNG image data, 128 x 128, 8-bit/color RGBA' ||
    fail "icon is not a 128x128 RGBA PNG: $(file -b "$icon")"
elif [ -e "$desktop" ] || [ -e "$icon" ]; then
  fail "desktop entry or icon packaged without the window"
fi

# ---- Manual pages --------------------------------------------------------------
for program in "${programs[@]}"; do
  page=$root/usr/share/man/man1/$program.1.gz
  [ -f "$page" ] || fail "no manual page for $program"
  gzip -t "$page" || fail "$program.1.gz is not gzip"
  gzip -dc "$page" | grep -Eiq "^\.TH +\"?$program\"? +\"?1" || fail "$program.1 is not the page of $program"
  warnings=$(gzip -dc "$page" | groff -man -ww -z 2>&1) || fail "groff failed on $program.1: $warnings"
  [ -z "$warnings" ] || fail "$program.1 renders with warnings: $warnings"
done

# ---- systemd units, as written -------------------------------------------------
for unit in system/zorvel-headless@.service system/zorvel-headless@.socket; do
  cmp -s "$source/packaging/systemd/$unit" "$root/lib/systemd/$unit" || fail "/lib/systemd/$unit differs or is missing"
done
for unit in user/zorvel-headless@.service user/zorvel-headless@.socket; do
  cmp -s "$source/packaging/systemd/$unit" "$root/usr/lib/systemd/$unit" || fail "/usr/lib/systemd/$unit differs or is missing"
done

# ---- A user's settings ---------------------------------------------------------
# The installed program keeps a user's Config.txt in ~/.config/zorvel: none
# there at first is no error, and "save" makes the folder for the user alone
# and writes nothing beside the program.
home=$work/home
mkdir -m 700 "$home"
first_start=$(printf 'account 10001 pw\nsave\nexit\n' |
  env -u XDG_CONFIG_HOME HOME="$home" "$root/usr/bin/zorvel-headless" --server 127.0.0.1:1 2>&1)
[[ $first_start == *"[console] no configuration yet: $home/.config/zorvel/Config.txt will be written on save"* ]] ||
  fail "the first start without a file says: $first_start"
[[ $first_start != *"[error]"* ]] || fail "the first start reports an error: $first_start"
[ "$(stat -c %a "$home/.config/zorvel")" = 700 ] || fail "~/.config/zorvel is not mode 700"
[ "$(stat -c %a "$home/.config/zorvel/Config.txt")" = 600 ] || fail "Config.txt is not mode 600"
[ ! -e "$root/usr/bin/Config.txt" ] || fail "Config.txt was written beside the program"

# ---- The system unit, started as systemd starts it -------------------------
# No service manager runs here: the instance "room" of the packaged
# zorvel-headless@.service is started the way systemd would, from the unit's
# own lines: ExecStart with %i replaced, ZORVEL_OPTIONS and ZORVEL_DIRECT from
# Environment= and then from the EnvironmentFile, split into words, and
# standard input from a FIFO held open as the socket unit holds it.
# /etc/zorvel and /usr/bin are mapped into the scratch root. It logs in to
# the packaged local server without opening a peer port, takes commands from
# the FIFO, saves into its folder and leaves on SIGTERM; with ZORVEL_DIRECT
# emptied by the options file it listens for direct connections.
service=$root/lib/systemd/system/zorvel-headless@.service
unit_value() { sed -n "s/^$1=//p" "$service"; }
exec_start=$(unit_value ExecStart)
[[ $exec_start == "/usr/bin/zorvel-headless "* ]] || fail "ExecStart runs something else: $exec_start"
[ "$(unit_value User)" = zorvel ] || fail "the unit does not run as the user zorvel"
[ "$(unit_value StandardInput)" = socket ] || fail "the unit does not read the socket unit's FIFO"
environment_file=$(unit_value EnvironmentFile)
[ "$environment_file" = "-/etc/zorvel/%i/options" ] || fail "EnvironmentFile is $environment_file"
defaults=$(unit_value Environment)
[ "$defaults" = $'ZORVEL_OPTIONS=--reconnect\nZORVEL_DIRECT=--no-direct' ] ||
  fail "Environment is $defaults"

etc=$work/etc/zorvel
instance=$etc/room
mkdir -p "$instance"
(umask 077 && printf '%s\r\n' 10001 robot-pw AdMiN "first subject" >"$instance/Config.txt")

server_log=$work/server.log
"$root/usr/bin/zorvel-icq-server" --listen 127.0.0.1:0 --account 10001:robot-pw 2>"$server_log" &
server_pid=$!
robot_pid=""
stop_all() {
  [ -z "$robot_pid" ] || kill -KILL "$robot_pid" 2>/dev/null || true
  kill -TERM "$server_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap stop_all EXIT
# Waits up to 10 s for a command to succeed.
within_10s() {
  local tries
  for tries in $(seq 100); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}
within_10s grep -q 'listening on 127\.0\.0\.1:' "$server_log" || fail "the local server did not start: $(cat "$server_log")"
port=$(grep -oE 'listening on 127\.0\.0\.1:[0-9]+' "$server_log" | head -n 1)
port=${port##*:}
echo "ZORVEL_OPTIONS=--server 127.0.0.1:$port --reconnect" >"$instance/options"

# The unit's command line for the instance "room", as systemd builds it:
# the last assignment wins, and an unbraced $VAR becomes words (none when
# empty).
unit_command() {
  local line command_line ZORVEL_OPTIONS ZORVEL_DIRECT
  while IFS= read -r line; do
    case "$line" in ZORVEL_OPTIONS=* | ZORVEL_DIRECT=*) local "${line?}" ;; esac
  done < <(printf '%s\n' "$defaults"; cat "$instance/options")
  command_line=${exec_start//%i/room}
  command_line=${command_line//\/etc\/zorvel/$etc}
  command_line=${command_line//\/usr\/bin\//$root/usr/bin/}
  command_line=${command_line//\$ZORVEL_OPTIONS/$ZORVEL_OPTIONS}
  command_line=${command_line//\$ZORVEL_DIRECT/$ZORVEL_DIRECT}
  printf '%s\n' "$command_line"
}
# The TCP sockets in the listening state that process $1 holds.
listening_sockets() {
  local inodes
  inodes=$(find "/proc/$1/fd" -lname 'socket:*' -printf '%l\n' 2>/dev/null | tr -dc '0-9\n')
  awk -v inodes="$inodes" 'BEGIN { n = split(inodes, list, "\n"); for (i = 1; i <= n; i++) mine[list[i]] = 1 }
    FNR > 1 && $4 == "0A" && ($10 in mine) { count++ } END { print count + 0 }' /proc/net/tcp /proc/net/tcp6
}
set -f
read -r -a words <<<"$(unit_command)"
set +f
[[ " ${words[*]} " == *" --no-direct "* ]] || fail "the unit's robot may open a peer port: ${words[*]}"

fifo=$work/room.commands
mkfifo "$fifo"
exec 3<>"$fifo"
robot_log=$work/robot.log
"${words[@]}" <&3 >"$robot_log" 2>&1 &
robot_pid=$!
within_10s grep -qx '\[chat\] connection is successful' "$robot_log" ||
  fail "the unit's robot did not log in: $(cat "$robot_log")"
[ "$(listening_sockets "$robot_pid")" = 0 ] || fail "the unit's robot listens for direct connections"
echo 'subject set through the FIFO' >"$fifo"
echo 'save' >"$fifo"
within_10s grep -qx '\[console\] Config saved' "$robot_log" || fail "the unit's robot did not save: $(cat "$robot_log")"
[ "$(sed -n '4s/\r$//p' "$instance/Config.txt")" = "set through the FIFO" ] ||
  fail "Config.txt in the instance's folder was not saved: $(cat -v "$instance/Config.txt")"
kill -TERM "$robot_pid"
status=0
wait "$robot_pid" || status=$?
robot_pid=""
[ "$status" = 0 ] || fail "the unit's robot ended with status $status on SIGTERM: $(cat "$robot_log")"

# An options file that empties ZORVEL_DIRECT opens the peer port.
echo "ZORVEL_DIRECT=" >>"$instance/options"
set -f
read -r -a words <<<"$(unit_command)"
set +f
[[ " ${words[*]} " != *" --no-direct "* ]] || fail "ZORVEL_DIRECT= in the options file is not taken: ${words[*]}"
"${words[@]}" <&3 >"$robot_log" 2>&1 &
robot_pid=$!
within_10s grep -qx '\[chat\] connection is successful' "$robot_log" ||
  fail "the robot with ZORVEL_DIRECT= did not log in: $(cat "$robot_log")"
listens() { [ "$(listening_sockets "$robot_pid")" -ge 1 ]; }
within_10s listens || fail "the robot with ZORVEL_DIRECT= opens no peer port"
kill -TERM "$robot_pid"
wait "$robot_pid" || true
robot_pid=""
exec 3>&-

# ---- The client library ----------------------------------------------------------
# The five layers of Zorvel::client and nothing of the robot, the server or
# the tests.
libraries=$(find "$root" -name '*.a' -printf '%f\n' | sort | tr '\n' ' ')
[ "$libraries" = "libzorvel_client.a libzorvel_direct.a libzorvel_icq.a libzorvel_net.a libzorvel_platform.a " ] ||
  fail "static libraries in the package: $libraries"
config=$(find "$root" -path '*/cmake/Zorvel/ZorvelConfig.cmake')
[ -n "$config" ] || fail "no ZorvelConfig.cmake"
config_dir=$(dirname "$config")
# Warnings, -Werror and sanitizers are this project's build flags, and the
# source tree is not where the headers are installed.
if leaks=$(grep -E -e '-W|-fsanitize|_OPTIONS' -e "$source" "$config_dir"/ZorvelTargets*.cmake); then
  fail "the exported targets carry build-only settings: $leaks"
fi

flags=()
if [ -n "$sanitize" ]; then
  # A sanitizer build packages instrumented libraries, which link only into
  # instrumented programs.
  flags=(-DCMAKE_CXX_FLAGS="-fsanitize=$sanitize" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=$sanitize")
fi
if ! "$cmake" -S "$source/tests/packaging/outside" -B "$work/outside" -G Ninja \
      -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_PREFIX_PATH="$root/usr" -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DZORVEL_EXPECTED_VERSION="$version" \
      "${flags[@]}" >"$work/outside.log" 2>&1 ||
   ! "$cmake" --build "$work/outside" >>"$work/outside.log" 2>&1; then
  cat "$work/outside.log" >&2
  fail "the outside project does not build against the package"
fi
grep -qx "Zorvel_DIR:PATH=$config_dir" "$work/outside/CMakeCache.txt" ||
  fail "find_package took another Zorvel: $(grep Zorvel_DIR "$work/outside/CMakeCache.txt")"
grep -q -- "$root/usr/include/zorvel" "$work/outside/compile_commands.json" ||
  fail "the outside project does not compile with the package's include directory"

output=$("$work/outside/zorvel-outside" 2>&1) || fail "the outside program failed: $output"
expected="flap 2a 02 12 34 00 0a 00 01 00 17 00 00 00 00 00 17
next seq 1235
client logged in: no"
[ "$output" = "$expected" ] || fail "the outside program printed:
$output
instead of:
$expected"

echo "package $(basename "$deb") ($(du -k "$deb" | cut -f1) KiB) checked"
