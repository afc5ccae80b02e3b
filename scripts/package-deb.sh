#!/usr/bin/env bash
# Builds trenlist (Release) and packs it with its manual page into
# build-package/trenlist_<version>_<arch>.deb, which depends on libhivex0.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-packages.sh
cmake -S . -B build-package -DCMAKE_BUILD_TYPE=Release -DTRENLIST_TESTS=OFF >/dev/null
cmake --build build-package --target trenlist -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
(cd build-package && cpack -G DEB >/dev/null)
deb=$(ls build-package/*.deb)
dpkg-deb --info "$deb" | grep -E 'Package|Version|Depends'
dpkg-deb --contents "$deb" | grep -E 'bin/trenlist|man1/trenlist'
