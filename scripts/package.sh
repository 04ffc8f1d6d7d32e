#!/usr/bin/env bash
# Builds the Debian package of the suite: the shared libraries, their headers, CMake and
# pkg-config files, nvget, nvgrab and nvupdate with their manual pages and bash completions, and
# the demo application (the package preset), with its dependencies computed by dpkg-shlibdeps.
# Prints the path of the package.
#
#   scripts/package.sh
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset package >/dev/null
cmake --build build/package -j"${NV_JOBS:-$(nproc)}"
rm -f build/package/norvane-suite_*.deb
(cd build/package && cpack -G DEB >/dev/null)
ls "$(pwd)"/build/package/norvane-suite_*.deb
