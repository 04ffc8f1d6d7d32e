#!/usr/bin/env bash
# The long fuzz run, made by hand: every target (or the ones named) for SECONDS each (default 600),
# and the inputs that reached new code added to the tree's seed corpus.
#
#   scripts/fuzz-long.sh [SECONDS] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
shift || true
exec bash scripts/fuzz.sh --merge "$seconds" "$@"
