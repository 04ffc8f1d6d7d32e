# serve_site: the demo update site served by a private nginx on 127.0.0.1, for the scripts that
# run the tools and the application against it. Sourced.

# Serves the folder $2 on 127.0.0.1:$3 with nginx in the foreground, its configuration, logs and
# temporary files in the folder $1 and the lines of standard input added to its http block. Sets
# nginx_pid and returns once the site answers for $2/webupdate.xml; 1, after showing nginx's
# output, when nginx ends or does not answer within ten seconds.
serve_site() {
  local n=$1 site=$2 port=$3 nginx_bin
  mkdir -p "$n/temp"
  {
    cat <<CONF
pid "$n/nginx.pid";
error_log "$n/error.log";
events { worker_connections 64; }
http {
    client_body_temp_path "$n/temp/body";
    proxy_temp_path "$n/temp/proxy";
    fastcgi_temp_path "$n/temp/fastcgi";
    uwsgi_temp_path "$n/temp/uwsgi";
    scgi_temp_path "$n/temp/scgi";
    default_type application/octet-stream;
    access_log "$n/access.log";
CONF
    cat
    printf '    server { listen 127.0.0.1:%s; root "%s"; index index.html; }\n}\n' "$port" "$site"
  } > "$n/nginx.conf"
  nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
  "$nginx_bin" -p "$n/" -c "$n/nginx.conf" -g "daemon off; master_process off;" >"$n/nginx.out" 2>&1 &
  nginx_pid=$!
  for _ in $(seq 100); do
    curl -fs -o /dev/null "http://127.0.0.1:$port/webupdate.xml" && return 0
    kill -0 "$nginx_pid" 2>/dev/null || break
    sleep 0.1
  done
  cat "$n/nginx.out" "$n/error.log" >&2 || true
  return 1
}
