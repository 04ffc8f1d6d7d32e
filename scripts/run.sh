#!/usr/bin/env bash
# The main job on a fresh machine: installs what is needed, builds everything in release mode and
# runs what the project offers so far.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build build/release -j"$(nproc)"
# The command-line downloader is what runs so far; the desktop application comes later.
build/release/src/tools/nvget --help
