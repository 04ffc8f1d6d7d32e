#!/usr/bin/env bash
# Rebuilds the demo's update archives from content/ so that the same content always gives the
# same bytes (sorted names, no owners, no times).
set -euo pipefail
cd "$(dirname "$0")"
for update in update2 update3; do
  # The files themselves, not "./": unpacking must not touch the application folder's own entry.
  files=$(cd "content/$update" && ls)
  # shellcheck disable=SC2086
  tar --sort=name --owner=0 --group=0 --numeric-owner --mtime=@0 -C "content/$update" -cf - $files \
    | gzip -n -9 > "$update.tar.gz"
done
