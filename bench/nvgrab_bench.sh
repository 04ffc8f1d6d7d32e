#!/usr/bin/env bash
# nvgrab side by side with wget -m on one generated site served by nginx on 127.0.0.1, in one
# run of this script: an index, 60 section pages and 50 small pages in each section (3061 pages
# that link up, down and sideways) and one image. Each tool mirrors the whole site into a fresh
# folder; every row gives the median wall time and the median CPU time (user + system) of the
# runs, and the files and bytes of the copy.
#   bench/nvgrab_bench.sh [runs]       (default 3)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
runs="${1:-3}"
build="$root/build/release"
nvgrab="$build/src/tools/nvgrab"
if [ ! -x "$nvgrab" ]; then
  cmake --preset release >/dev/null
  cmake --build "$build" -j"$(nproc)" --target nvgrab >/dev/null
fi
if ! command -v wget >/dev/null; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q wget >/dev/null 2>&1 ||
    { echo "wget could not be installed"; exit 1; }
fi
. "$root/bench/nginx.sh"
mkdir -p "$work/www/img"
python3 - "$work/www" <<'PY'
import sys, os
www = sys.argv[1]
sections, pages = 60, 50
def write(path, body):
    os.makedirs(os.path.dirname(os.path.join(www, path)), exist_ok=True)
    with open(os.path.join(www, path), "w") as f:
        f.write("<html><head><title>%s</title></head><body>\n%s\n</body></html>\n" % (path, body))
write("index.htm", "\n".join('<a href="s%d/index.htm">Section %d</a>' % (s, s) for s in range(sections)))
for s in range(sections):
    links = ['<a href="../index.htm">Home</a>', '<img src="../img/logo.gif">']
    links += ['<a href="p%d.htm">Page %d</a>' % (p, p) for p in range(pages)]
    write("s%d/index.htm" % s, "\n".join(links))
    for p in range(pages):
        body = ['<a href="../index.htm">Home</a>', '<a href="index.htm">Section</a>', '<img src="../img/logo.gif">',
                '<a href="p%d.htm">Next</a>' % ((p + 1) % pages), '<a href="p%d.htm#top">Previous</a>' % ((p - 1) % pages),
                "<p>" + ("Text of page %d in section %d. " % (p, s)) * 8 + "</p>"]
        write("s%d/p%d.htm" % (s, p), "\n".join(body))
with open(os.path.join(www, "img/logo.gif"), "wb") as f:
    f.write(b"GIF89a" + bytes(400))
PY
chmod -R a+rX "$work/www"
port=$(free_port)
serve "events {}" <<CONF
  access_log off;
  types { text/html htm; image/gif gif; }
  server { listen 127.0.0.1:$port; root $work/www; }
CONF
url="http://127.0.0.1:$port/index.htm"
echo "site: $(find "$work/www" -type f | wc -l) files, $(du -sb "$work/www" | cut -f1) bytes; $runs runs each"
printf '%-28s %10s %10s %8s %10s\n' tool "median s" "CPU s" files bytes

measure() {  # name command... (the copy goes to $work/out)
  local name=$1; shift
  local times=() cpus=()
  for ((i = 0; i < runs; i++)); do
    rm -rf "$work/out"
    /usr/bin/time -f "%e %U %S" -o "$work/time.txt" "$@" >"$work/run.log" 2>&1 ||
      { echo "$name failed:"; tail -3 "$work/run.log"; return; }
    read -r seconds user system < "$work/time.txt"
    times+=("$seconds"); cpus+=("$(awk -v u="$user" -v s="$system" 'BEGIN { print u + s }')")
  done
  local median cpu
  median=$(printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
  cpu=$(printf '%s\n' "${cpus[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
  printf '%-28s %10s %10s %8s %10s\n' "$name" "$median" "$cpu" "$(find "$work/out" -type f | wc -l)" \
    "$(du -sb "$work/out" | cut -f1)"
  echo "$name $median $cpu" >> "$work/results.txt"
}
: > "$work/results.txt"

measure "nvgrab -j 1" "$nvgrab" "$url" -d "$work/out" --depth 10 -j 1 -q
measure "nvgrab -j 5" "$nvgrab" "$url" -d "$work/out" --depth 10 -j 5 -q
measure "wget -m" wget -m -np -nH -q -P "$work/out" "$url"
# Each nvgrab row against wget's, wall time and CPU time.
awk '{ name = $0; sub(/ [^ ]+ [^ ]+$/, "", name); t[name] = $(NF - 1); c[name] = $NF; order[NR] = name }
     END { if (!("wget -m" in t)) exit; for (i = 1; i <= NR; i++) if (order[i] != "wget -m")
           printf "  %-26s %5.2fx wget -m wall, %5.2fx its CPU\n", order[i], t[order[i]] / t["wget -m"],
                  c[order[i]] / c["wget -m"] }' "$work/results.txt"
