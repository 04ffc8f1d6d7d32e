# The private nginx of a benchmark, on 127.0.0.1; sourced by each benchmark. It makes the run's
# folder ($work, with www/, logs/ and tmp/), removed on exit with the server, and gives free_port
# and serve.
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
[ -x "$nginx_bin" ] || { echo "nginx is not installed (scripts/setup.sh installs it)"; exit 1; }
work=$(mktemp -d)
chmod 755 "$work"  # nginx workers may run as another user
trap 'kill $(cat "$work/nginx.pid" 2>/dev/null) 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$work/www" "$work/logs" "$work/tmp"

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

# Starts the server, or starts it again: the arguments are lines of the main block (its events
# block at least), standard input the lines of its http block (servers, types, logs).
serve() {
  if [ -f "$work/nginx.pid" ] && kill "$(cat "$work/nginx.pid")" 2>/dev/null; then sleep 0.5; fi
  {
    printf 'pid %s/nginx.pid;\nerror_log %s/logs/error.log;\n' "$work" "$work"
    printf '%s\n' "$@"
    printf 'http {\n'
    printf '  client_body_temp_path %s/tmp; proxy_temp_path %s/tmp; fastcgi_temp_path %s/tmp;\n' "$work" "$work" "$work"
    printf '  uwsgi_temp_path %s/tmp; scgi_temp_path %s/tmp;\n' "$work" "$work"
    cat
    printf '}\n'
  } > "$work/nginx.conf"
  "$nginx_bin" -p "$work" -c "$work/nginx.conf"
  sleep 0.5
}
