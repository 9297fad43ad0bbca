#!/usr/bin/env bash
# Builds the Debian package: installs what is missing, makes a Release build
# of the programs and the library in build-package/ (the window included;
# no tests, benchmarks or fuzz targets) and packs it with cpack.
#
#   bash scripts/package.sh      leaves build-package/zorvel_VERSION_ARCH.deb
#
# Install it with "sudo apt install ./build-package/zorvel_VERSION_ARCH.deb".
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

dir=build-package
# Every option spelled out, so that a build-package/ left from another
# configuration cannot leak into the package. -O2 as Debian builds its
# packages: at CMake's Release -O3, GCC 12 warns falsely (-Wrestrict) inside
# std::string's operator+, which -Werror turns into a failed build.
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DZORVEL_WERROR=ON -DZORVEL_GUI=ON -DZORVEL_TESTS=OFF -DZORVEL_BENCH=OFF -DZORVEL_FUZZ=OFF \
  -DZORVEL_SANITIZE=
cmake --build "$dir" --parallel "$(nproc)"

rm -f "$dir"/zorvel_*.deb
(cd "$dir" && cpack -G DEB)
package=$(ls "$dir"/zorvel_*.deb)
echo "package: $package"
