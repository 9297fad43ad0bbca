#!/usr/bin/env bash
# Builds the Debian packages: installs what is missing, makes a Release build
# of the programs and the library in build-package/ (the window included;
# no tests, benchmarks or fuzz targets) with Debian's hardening flags and
# packs it with cpack.
#
#   bash scripts/package.sh      leaves in build-package/
#       zorvel_VERSION_ARCH.deb         the terminal runner as a service, the
#                                       command-line client, the local server
#       zorvel-gui_VERSION_ARCH.deb     the window
#       libzorvel-dev_VERSION_ARCH.deb  the client library
#
# Install with "sudo apt install ./build-package/zorvel_VERSION_ARCH.deb".
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

dir=build-package
# Debian's hardening, as its own packages are built: _FORTIFY_SOURCE,
# -fstack-protector-strong, full RELRO with immediate binding, and PIE (GCC's
# default on Debian, which "+all" keeps).
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cppflags=$(dpkg-buildflags --get CPPFLAGS)
cxxflags=$(dpkg-buildflags --get CXXFLAGS)
ldflags=$(dpkg-buildflags --get LDFLAGS)
# Every option spelled out, so that a build-package/ left from another
# configuration cannot leak into the package. -O2 as Debian builds its
# packages: at CMake's Release -O3, GCC 12 warns falsely (-Wrestrict) inside
# std::string's operator+, which -Werror turns into a failed build.
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DZORVEL_WERROR=ON -DZORVEL_GUI=ON -DZORVEL_TESTS=OFF -DZORVEL_BENCH=OFF -DZORVEL_FUZZ=OFF \
  -DZORVEL_SANITIZE= -DCMAKE_CXX_FLAGS="$cppflags $cxxflags" \
  -DCMAKE_EXE_LINKER_FLAGS="$ldflags" -DCMAKE_SHARED_LINKER_FLAGS="$ldflags" \
  -DCMAKE_MODULE_LINKER_FLAGS="$ldflags"
cmake --build "$dir" --parallel "$(nproc)"

rm -f "$dir"/*.deb
(cd "$dir" && cpack -G DEB)

# The packages' own test, held to hardening-check and lintian: it makes them
# again from this build with cpack, unpacks and checks them.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$dir/CMakeCache.txt")
compiler=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$dir/CMakeCache.txt")
bash tests/packaging/package_test.sh --build "$dir" --source "$PWD" --version "$version" --gui ON \
  --sanitize "" --hardened ON --cmake cmake --cpack cpack --cxx "$compiler"

for package in "$dir"/*.deb; do
  echo "package: $package"
done
