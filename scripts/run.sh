#!/usr/bin/env bash
# The main job on a fresh machine: installs what is needed, builds everything in release mode and
# runs what the project offers so far.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build build/release -j"$(nproc)"
echo "built: $(find build/release -maxdepth 4 -type f -perm -u+x -name 'nv*' -o -maxdepth 4 -name '*_tests' -type f | sort | tr '\n' ' ')"
