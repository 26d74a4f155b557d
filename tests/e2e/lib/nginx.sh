# shellcheck shell=bash source-path=SCRIPTDIR
# nginx inside a simulated host (lib/host.sh): as the web server in front of the handler,
# or as a baseline for the benchmarks. Every file of an instance (configuration, pid,
# error log, temporary folders) lives in the host's run folder; nothing of the machine's
# own nginx set-up is used. A TLS front for the two-host set-up adds a server block with
# `listen 443 ssl` and the test CA's certificate to the HTTP_BLOCK given here.
#
#   host_start_nginx NAME LABEL HTTP_BLOCK [WORKERS]   # e.g. LABEL=front, WORKERS=auto
#   host_stop_nginx NAME LABEL
#   host_restart_nginx NAME LABEL                      # again, as configured

if [[ -n "${QUARN_E2E_NGINX_SH:-}" ]]; then
  return 0
fi
QUARN_E2E_NGINX_SH=1

# shellcheck source=host.sh
source "$(dirname "${BASH_SOURCE[0]}")/host.sh"

# host_nginx_dir NAME LABEL: the folder of one nginx instance on host NAME.
host_nginx_dir() {
  printf '%s/nginx-%s\n' "$(host_run_dir "$1")" "$2"
}

# host_start_nginx NAME LABEL HTTP_BLOCK [WORKERS]: writes the configuration (HTTP_BLOCK
# goes inside `http { }`), checks it with nginx -t, starts nginx and waits for its pid.
host_start_nginx() {
  local name="$1" label="$2" block="$3" workers="${4:-auto}" dir
  command -v nginx >/dev/null || fail "nginx is not installed (scripts/install-deps installs nginx-light)"
  dir="$(host_nginx_dir "$name" "$label")"
  mkdir -p "$dir"
  cat >"$dir/nginx.conf" <<EOF
worker_processes $workers;
pid $dir/nginx.pid;
error_log $dir/error.log warn;
user root;
events { worker_connections 1024; }
http {
    access_log off;
    client_body_temp_path $dir/client_body;
    proxy_temp_path $dir/proxy;
    fastcgi_temp_path $dir/fastcgi;
    uwsgi_temp_path $dir/uwsgi;
    scgi_temp_path $dir/scgi;
$block
}
EOF
  host_exec "$name" nginx -t -q -e "$dir/error.log" -c "$dir/nginx.conf" ||
    fail "nginx '$label' on '$name': configuration refused: $(cat "$dir/error.log")"
  host_restart_nginx "$name" "$label"
}

# host_restart_nginx NAME LABEL: starts a stopped instance again with its configuration.
host_restart_nginx() {
  local name="$1" label="$2" dir
  dir="$(host_nginx_dir "$name" "$label")"
  host_exec "$name" nginx -e "$dir/error.log" -c "$dir/nginx.conf" ||
    fail "nginx '$label' on '$name' did not start: $(cat "$dir/error.log")"
  wait_for "nginx '$label' on '$name' to write its pid" 10 test -s "$dir/nginx.pid"
}

# host_stop_nginx NAME LABEL: stops the instance and waits until its master is gone.
host_stop_nginx() {
  local name="$1" label="$2" dir pid
  dir="$(host_nginx_dir "$name" "$label")"
  [[ -s "$dir/nginx.pid" ]] || return 0
  pid="$(cat "$dir/nginx.pid")"
  host_exec "$name" nginx -e "$dir/error.log" -c "$dir/nginx.conf" -s quit || true
  wait_for "nginx '$label' on '$name' to stop" 20 _nginx_gone "$name" "$pid"
}

_nginx_gone() {
  ! host_exec "$1" kill -0 "$2" 2>/dev/null
}
