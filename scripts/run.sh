#!/usr/bin/env bash
# The main job on a fresh machine: installs what is needed, builds the self-updating demo
# application, signs the demo update site with a key pair made here and now, serves it with a
# private nginx on 127.0.0.1 and starts a freshly installed copy of the application through its
# starter script, with the public key. Without a display the same update process runs in the
# terminal.
#
#   bash scripts/run.sh [--url URL [--key FILE]] [--demo-broken]
#     URL: another update list than the demo site's; FILE: its publisher's minisign public key
#     --demo-broken: the demo site's archive update (version 4) fails at its start, and the
#     starter script rolls it back to version 3
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
. scripts/serve-site.sh

usage() { echo "usage: $0 [--url URL [--key FILE]] [--demo-broken]" >&2; exit 2; }
url=""
key=""
broken=""
while [ $# -gt 0 ]; do
  case "$1" in
    --demo-broken) broken=yes; shift ;;
    --url) [ $# -ge 2 ] || usage; url="$2"; shift 2 ;;
    --key) [ $# -ge 2 ] || usage; key=$(realpath "$2"); shift 2 ;;
    *) usage ;;
  esac
done
[ -z "$key" ] || [ -n "$url" ] || usage
[ -z "$broken" ] || [ -z "$url" ] || usage

bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build build/release -j"$(nproc)" --target nvupdatedemo nvupdate nvget nvgrab
tools="$root/build/release/src/tools"
nvupdate="$tools/nvupdate"

work="$root/build/run"
rm -rf "$work"
mkdir -p "$work/app"

# The site: a signed copy of the demo's folder, on the port the application uses by default
# when it is free.
nginx_pid=""
stop_nginx() { if [ -n "$nginx_pid" ]; then kill "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; fi; }
trap stop_nginx EXIT
if [ -z "$url" ]; then
  # The publisher's side: the hash of each file in the list, then the list signed. The secret key
  # lives only in this run's folder.
  site="$work/site"
  mkdir -p "$site" "$work/keys"
  cp demo/webupdate.xml demo/update2.tar.gz demo/update3.tar.gz "$site/"
  # The archive update: the whole application folder of version 4, the programs built here. It
  # joins the script updates in the site's list.
  content="$work/app-4"
  mkdir -p "$content"
  cp build/release/src/app/nvupdatedemo build/release/src/tools/nvupdate demo/content/update4/* "$content/"
  if [ -n "$broken" ]; then
    printf '#!/bin/sh\necho "nvupdatedemo 4: broken on purpose, it fails at its start" >&2\nexit 1\n' \
      > "$content/nvupdatedemo"
    chmod 755 "$content/nvupdatedemo"
  fi
  # shellcheck disable=SC2046
  tar --sort=name --owner=0 --group=0 --numeric-owner -C "$content" -czf "$site/app-4.tar.gz" $(cd "$content" && ls)
  sed -i -e '/<\/updateinfo>/{r demo/archive-update.xml' -e 'd}' "$site/webupdate.xml"
  echo "</updateinfo>" >> "$site/webupdate.xml"
  cp -r demo/pages/. "$site/"  # linked pages about the updates, for nvgrab
  "$nvupdate" hash "$site/webupdate.xml" >/dev/null
  key="$work/keys/demo.pub"
  minisign -G -W -f -p "$key" -s "$work/keys/demo.key" >/dev/null
  minisign -S -s "$work/keys/demo.key" -m "$site/webupdate.xml" >/dev/null

  port=8016
  if ! python3 -c 'import socket,sys; s=socket.socket(); s.bind(("127.0.0.1", int(sys.argv[1])))' "$port" 2>/dev/null; then
    port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    url="http://127.0.0.1:$port/webupdate.xml"
  fi
  serve_site "$work/nginx" "$site" "$port" <<'HTTP' || exit 1
    types { text/html html; image/svg+xml svg; }
HTTP
  echo "run: the demo update site is served at http://127.0.0.1:$port/webupdate.xml, signed by $key"
fi

# The installed application: the program and its starter script, at version 1.
app="$work/app"
# The update helper comes with the application: its starter script switches archive updates in
# with it and watches the new version's start.
cp build/release/src/app/nvupdatedemo build/release/src/tools/nvupdate "$app/"
cat > "$app/starter.sh" <<'STARTER'
#!/bin/sh
# Applies the updates below once the application has closed, then starts it again.
cd "$(dirname "$0")" || exit 1
exec 3<&0
case "$1" in
  ''|*[!0-9]*) ;;
  *) while kill -0 "$1" 2>/dev/null; do sleep 0.2; done
     shift ;;
esac
"./nvupdatedemo" "$@" <&3 &
STARTER

args=()
[ -z "$url" ] || args+=(--url "$url")
[ -z "$key" ] || args+=(--key "$key")
# The command-line updater, set up for the same copy.
{
  echo "url = ${url:-http://127.0.0.1:${port:-8016}/webupdate.xml}"
  echo "dir = $app/webupdate"
  echo "app = $app"
  echo "version-format = number"
  [ -z "$key" ] || echo "key = $key"
} > "$work/nvupdate.conf"
echo "run: while it runs, from another terminal: $nvupdate --config $work/nvupdate.conf check"
if [ -n "${site:-}" ]; then
  echo "run: or fetch a file of the site: $tools/nvget -d /tmp http://127.0.0.1:$port/update2.tar.gz"
  echo "run: or copy its pages: $tools/nvgrab http://127.0.0.1:$port/ -d /tmp/demo-site --browsable"
fi
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  echo "run: starting the application; choose File > Start Update, close it to end the run"
else
  echo "run: no display found: the update process runs in this terminal"
fi
# The pipe ends when the application, the starter script it starts to apply an update and the
# application restarted by that script have all ended.
sh "$app/starter.sh" "${args[@]}" 2>&1 | cat
echo "run: done; the installed copy is in $app"
# The starter's helper may still be watching the start of a version it switched in.
for _ in $(seq 150); do [ -e "$app.journal" ] || break; sleep 0.2; done
"$nvupdate" --app "$app" --dir "$app/webupdate" status | sed 's/^/run: /'
