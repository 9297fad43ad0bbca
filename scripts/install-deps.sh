#!/usr/bin/env bash
# Installs, from Debian's archive, what the project needs. Packages that are
# already present are left alone, so a second run costs nothing.
#
#   bash scripts/install-deps.sh         everything: the build (SQLite for the
#       local server's offline messages and OpenSSL's libcrypto for its MD5
#       login included), the tests, the sanitizer builds, the fuzz targets,
#       the benchmarks, the robot's window (Qt 6 Widgets, a font for
#       offscreen runs) and the Debian packages (cpack's dpkg-shlibdeps, and
#       the tools their test checks them with: lintian, hardening-check)
#   bash scripts/install-deps.sh --demo  only what building the programs
#       needs (compiler, CMake, the libraries, CLI11, Qt for the window)
set -euo pipefail

# What building the programs needs.
packages=(
  build-essential cmake ninja-build pkg-config libsqlite3-dev libssl-dev
  qt6-base-dev fonts-dejavu-core libcli11-dev
)
case "${1:-}" in
  --demo) ;;
  "")
    # The tests, sanitizers, fuzz targets, benchmarks and packaging.
    packages+=(
      clang libclang-rt-14-dev
      googletest libgtest-dev libgmock-dev libbenchmark-dev
      dante-server microsocks tinyproxy squid openssh-server openssh-client
      dpkg-dev file desktop-file-utils groff-base lintian devscripts
    )
    ;;
  *) echo "install-deps.sh: unknown option: $1 (try --demo)" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  echo "installing: ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
