#!/usr/bin/env bash
# The Debian packages made from a build tree, checked from the outside: cpack
# makes them with the build's own CPackConfig.cmake (zorvel, zorvel-gui when
# the build has the window, libzorvel-dev), dpkg -x unpacks each into a
# scratch root of its own, and from there: the file lists, Depends (nothing
# of Qt in zorvel), copyright and changelog, the maintainer scripts run twice,
# the programs, their desktop entry, icon and manual pages through the tools
# that read them, hardening-check on every program of a hardened build,
# lintian, and a project of its own built against libzorvel-dev alone.
#
#   package_test.sh --build DIR --source DIR --version X.Y.Z --gui ON|OFF
#                   --sanitize LIST --hardened ON|OFF --cmake PATH
#                   --cpack PATH --cxx PATH
#
# --hardened ON says the build has Debian's hardening flags (scripts/package.sh
# builds so); hardening-check and lintian's hardening tags need them.
# Exits 77 (skipped) when a tool is missing on a developer's machine; under
# CI=true a missing tool fails.
set -euo pipefail

hardened=OFF
while (($#)); do
  case "$1" in
    --build) build=$2 ;;
    --source) source=$2 ;;
    --version) version=$2 ;;
    --gui) gui=$2 ;;
    --sanitize) sanitize=$2 ;;
    --hardened) hardened=$2 ;;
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

needs=(dpkg-deb:dpkg dpkg-shlibdeps:dpkg-dev dpkg-parsechangelog:dpkg-dev file:file
       desktop-file-validate:desktop-file-utils groff:groff-base ninja:ninja-build readelf:binutils
       lintian:lintian)
if [ "$hardened" = ON ]; then needs+=(hardening-check:devscripts); fi
for need in "${needs[@]}"; do
  tool=${need%%:*}
  if ! command -v "$tool" >/dev/null; then
    if [ "${CI:-}" = true ]; then fail "$tool is missing (package ${need#*:})"; fi
    echo "SKIP: $tool is missing; apt-get install ${need#*:}"
    exit 77
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/zorvel-package-test.XXXXXX")
trap 'rm -rf "$work"' EXIT

# ---- The packages ------------------------------------------------------------
# gzip instead of the release's xz: the same contents, made in a third of
# the time.
if ! "$cpack" --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" \
      -D CPACK_DEBIAN_COMPRESSION_TYPE=gzip >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  fail "cpack could not make the packages"
fi
arch=$(dpkg --print-architecture)
packages=(zorvel libzorvel-dev)
if [ "$gui" = ON ]; then packages+=(zorvel-gui); fi
made=$(cd "$work/out" && ls ./*.deb | sort | tr '\n' ' ')
expected_debs=$(for package in "${packages[@]}"; do echo "./${package}_${version}_$arch.deb"; done | sort | tr '\n' ' ')
[ "$made" = "$expected_debs" ] || fail "cpack made $made instead of $expected_debs"
deb_of() { echo "$work/out/$1_${version}_$arch.deb"; }
root_of() { echo "$work/root/$1"; }

# Which packages' entries name $2 in the field $1 of package $3.
has_relation() {
  local entry
  while read -r entry; do
    [ "${entry%% *}" = "$2" ] && return 0
  done < <(dpkg-deb -f "$(deb_of "$3")" "$1" | tr ',' '\n' | sed 's/^ *//')
  return 1
}

declare -A section=([zorvel]=net [zorvel-gui]=net [libzorvel-dev]=libdevel)
for package in "${packages[@]}"; do
  deb=$(deb_of "$package")
  [ "$(dpkg-deb -f "$deb" Package)" = "$package" ] || fail "$package: Package: $(dpkg-deb -f "$deb" Package)"
  [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "$package: Version: $(dpkg-deb -f "$deb" Version)"
  [ "$(dpkg-deb -f "$deb" Section)" = "${section[$package]}" ] || fail "$package: Section: $(dpkg-deb -f "$deb" Section)"
  mkdir -p "$(root_of "$package")"
  dpkg -x "$deb" "$(root_of "$package")"
done

# Depends comes from dpkg-shlibdeps reading each package's programs; zorvel
# adds adduser for its maintainer scripts. A robot run as a service pulls in
# nothing of Qt.
for dependency in libc6 libstdc++6 adduser; do
  has_relation Depends "$dependency" zorvel || fail "zorvel's Depends lacks $dependency: $(dpkg-deb -f "$(deb_of zorvel)" Depends)"
done
if dpkg-deb -f "$(deb_of zorvel)" Depends | grep -qi qt; then
  fail "zorvel depends on Qt: $(dpkg-deb -f "$(deb_of zorvel)" Depends)"
fi
if [ "$gui" = ON ]; then
  has_relation Depends libqt6widgets6 zorvel-gui || fail "zorvel-gui's Depends lacks libqt6widgets6"
fi

# ---- File lists ------------------------------------------------------------------
# Every file of each package, headers and static libraries by pattern.
files_of() { (cd "$(root_of "$1")" && find . ! -type d | sed 's|^\./|/|' | sort); }
runtime_programs=(zorvel-headless zorvel-icq zorvel-icq-server zorvel-room-guests)
expected_files() {
  local program
  case "$1" in
    zorvel)
      for program in "${runtime_programs[@]}"; do
        echo "/usr/bin/$program"
        echo "/usr/share/man/man1/$program.1.gz"
      done
      printf '/lib/systemd/system/zorvel-headless@.%s\n' service socket
      printf '/usr/lib/systemd/user/zorvel-headless@.%s\n' service socket
      ;;
    zorvel-gui)
      printf '%s\n' /usr/bin/zorvel /usr/share/man/man1/zorvel.1.gz /usr/share/applications/zorvel.desktop \
        /usr/share/icons/hicolor/128x128/apps/zorvel.png
      ;;
    libzorvel-dev)
      # The headers are the library's own, checked below by what builds
      # against them.
      files_of libzorvel-dev | grep -E '^/usr/include/zorvel/(platform|icq|net|direct|client)/[^/]+\.h$'
      files_of libzorvel-dev | grep -E '^/usr/lib/(.+/)?cmake/Zorvel/(ZorvelConfig|ZorvelConfigVersion|ZorvelTargets|ZorvelTargets-[a-z]+)\.cmake$'
      files_of libzorvel-dev | grep -E '^/usr/lib/(.+/)?libzorvel_[a-z]+\.a$'
      ;;
  esac
  printf "/usr/share/doc/$1/%s\n" copyright changelog.gz
}
for package in "${packages[@]}"; do
  if ! unexpected=$(diff <(expected_files "$package" | sort) <(files_of "$package")); then
    fail "$package holds other files than it should (< missing, > extra):
$unexpected"
  fi
done
[ -n "$(files_of libzorvel-dev | grep '\.h$')" ] || fail "libzorvel-dev holds no headers"

# ---- Copyright and changelog -------------------------------------------------------
# The machine-readable format with the licence's text, the same in every
# package and the same words as LICENSE; a Debian changelog for this version.
copyright=$(root_of zorvel)/usr/share/doc/zorvel/copyright
[ "$(head -n 1 "$copyright")" = "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] ||
  fail "copyright is not in the machine-readable format: $(head -n 1 "$copyright")"
for field in 'Upstream-Name: Zorvel' 'Files: *' 'Copyright: 2026 The Zorvel developers' 'License: Expat'; do
  grep -qxF "$field" "$copyright" || fail "copyright lacks the line '$field'"
done
license_words() { tr -s ' \n.' '\n\n\n' | grep -v '^$'; }
# The stand-alone License paragraph is the last one.
tac "$copyright" | sed '/^License: Expat$/q' | tac | tail -n +2 | license_words >"$work/copyright.words"
tail -n +5 "$source/LICENSE" | license_words >"$work/license.words"
cmp -s "$work/copyright.words" "$work/license.words" || fail "copyright's licence text differs from LICENSE"
grep -q '^Copyright (c) 2026 The Zorvel developers$' "$source/LICENSE" || fail "LICENSE names another holder"
for package in "${packages[@]}"; do
  doc=$(root_of "$package")/usr/share/doc/$package
  cmp -s "$copyright" "$doc/copyright" || fail "$package's copyright differs from zorvel's"
  gzip -t "$doc/changelog.gz" || fail "$package's changelog.gz is not gzip"
  gzip -dc "$doc/changelog.gz" >"$work/changelog"
  [ "$(dpkg-parsechangelog -l "$work/changelog" -S Version)" = "$version" ] ||
    fail "$package's changelog is not for $version: $(head -n 1 "$work/changelog")"
done

# ---- Maintainer scripts ------------------------------------------------------------
dpkg-deb -e "$(deb_of zorvel)" "$work/control"
for script in postinst prerm postrm; do
  [ -x "$work/control/$script" ] || fail "no executable $script in zorvel"
  sh -n "$work/control/$script" || fail "$script is not valid sh"
  grep -qx 'set -e' "$work/control/$script" || fail "$script does not stop at the first error"
done
# Run twice each, as dpkg may after a failure, in a scratch DPKG_ROOT: prerm
# finds nothing to stop; the purge removes an empty /etc/zorvel, and leaves a
# robot's folder while naming it.
dpkg_root=$work/dpkg-root
mkdir -p "$dpkg_root/etc/zorvel/room" "$dpkg_root/etc/zorvel/$(printf 'esc\033]0;x')"
echo 10001 >"$dpkg_root/etc/zorvel/room/Config.txt"
for run in 1 2; do
  DPKG_ROOT=$dpkg_root sh "$work/control/prerm" remove || fail "prerm remove failed on run $run"
  said=$(DPKG_ROOT=$dpkg_root sh "$work/control/postrm" purge 2>&1) || fail "postrm purge failed on run $run: $said"
  [ -f "$dpkg_root/etc/zorvel/room/Config.txt" ] || fail "the purge removed a robot's folder"
  [[ $said == *"  $dpkg_root/etc/zorvel/room"* ]] || fail "the purge does not name the folder it leaves: $said"
  [[ $said == *"  $dpkg_root/etc/zorvel/esc?]0;x"* ]] || fail "the purge prints a folder's name raw: $(cat -v <<<"$said")"
done
rm -r "$dpkg_root/etc/zorvel/"*
for run in 1 2; do
  said=$(DPKG_ROOT=$dpkg_root sh "$work/control/postrm" purge 2>&1) || fail "postrm purge of nothing failed on run $run: $said"
  [ ! -e "$dpkg_root/etc/zorvel" ] || fail "the purge left an empty /etc/zorvel"
  [ -z "$said" ] || fail "the purge of an empty /etc/zorvel says: $said"
done

# ---- The programs --------------------------------------------------------------
root=$(root_of zorvel)
gui_root=$(root_of zorvel-gui)
programs=()
for program in "${runtime_programs[@]}"; do programs+=("$root/usr/bin/$program"); done
if [ "$gui" = ON ]; then programs+=("$gui_root/usr/bin/zorvel"); fi
for binary in "${programs[@]}"; do
  program=$(basename "$binary")
  [ -x "$binary" ] || fail "no $program in /usr/bin"
  file "$binary" | grep -q ', stripped' || fail "$program is not stripped: $(file -b "$binary")"
  # The window's --help needs no display.
  if ! usage=$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen "$binary" --help 2>&1); then
    fail "$program --help failed: $usage"
  fi
  [[ $usage == "Usage: $program "* ]] || fail "$program --help does not start with its usage line: $usage"
  # Control-flow protection is left out: Debian 12's C library start files
  # carry no IBT/SHSTK marks, so no program linked there has them (its own
  # dpkg neither), and its dpkg-buildflags does not ask for them.
  if [ "$hardened" = ON ]; then
    report=$(hardening-check --nocfprotection "$binary" 2>&1) || fail "hardening-check on $program: $report"
  fi
done
for program in "${runtime_programs[@]}"; do
  if needed=$(readelf -d "$root/usr/bin/$program" | grep NEEDED | grep -i qt); then
    fail "$program needs Qt: $needed"
  fi
done

# ---- Desktop entry and icon ----------------------------------------------------
# The file lists above keep them out of zorvel.
if [ "$gui" = ON ]; then
  desktop=$gui_root/usr/share/applications/zorvel.desktop
  icon=$gui_root/usr/share/icons/hicolor/128x128/apps/zorvel.png
  [ -f "$desktop" ] || fail "no desktop entry"
  report=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop entry invalid: $report"
  [ -z "$report" ] || fail "desktop entry has warnings: $report"
  # What the entry names must be in the package under those names.
  grep -qx 'Exec=zorvel' "$desktop" || fail "the desktop entry does not run zorvel"
  grep -qx 'Icon=zorvel' "$desktop" || fail "the desktop entry does not show the zorvel icon"
  # Transparent padding needs an alpha channel.
  file -b "$icon" | grep -q '^PNG image data, 128 x 128, 8-bit/color RGBA' ||
    fail "icon is not a 128x128 RGBA PNG: $(file -b "$icon")"
fi

# ---- Manual pages --------------------------------------------------------------
for binary in "${programs[@]}"; do
  program=$(basename "$binary")
  page=${binary%/bin/*}/share/man/man1/$program.1.gz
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
# the tests, built against from libzorvel-dev's root alone.
root=$(root_of libzorvel-dev)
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

# ---- lintian -------------------------------------------------------------------------
# Every tag down to the pedantic ones fails, but for those an override file
# in the package explains. Only a hardened build can be held to the
# hardening tags, and only one without a sanitizer to the spelling of the
# strings in its programs: a sanitizer's runtime brings its own.
lintian_options=(--pedantic --display-info --fail-on error,warning,info,pedantic)
suppressed=()
if [ "$hardened" != ON ]; then
  suppressed+=(hardening-no-fortify-functions hardening-no-bindnow hardening-no-relro hardening-no-pie)
fi
if [ -n "$sanitize" ]; then suppressed+=(spelling-error-in-binary); fi
if ((${#suppressed[@]})); then
  lintian_options+=(--suppress-tags "$(IFS=,; echo "${suppressed[*]}")")
fi
debs=()
for package in "${packages[@]}"; do debs+=("$(deb_of "$package")"); done
if ! report=$(lintian "${lintian_options[@]}" "${debs[@]}" 2>&1); then
  fail "lintian:
$report"
fi

sizes=$(for package in "${packages[@]}"; do printf '%s %s KiB, ' "$package" "$(du -k "$(deb_of "$package")" | cut -f1)"; done)
echo "packages ${sizes%, } checked"
