# shellcheck shell=bash source-path=SCRIPTDIR
# Two simulated hosts, `dev` and `prod`, as FileMaker Server hosts with the handler in
# front of them (lib/host.sh makes each host; this file dresses and joins them):
#   - a veth pair between their network namespaces, 169.254.45.1 (dev) and 169.254.45.2
#     (prod), the names dev.quarn.test and prod.quarn.test in each /etc/hosts; nothing
#     else is routed, so no traffic leaves the two namespaces;
#   - a test certificate authority (openssl, made per run) whose certificate is added to a
#     copy of the machine's bundle, bind-mounted over /etc/ssl/certs/ca-certificates.crt in
#     each host, so curl and the handler verify peers with no option;
#   - the simulator (tools/fms-sim, `cmake --install --component simulator`) at FileMaker
#     Server's tool paths, its world in /opt/FileMaker/FileMaker Server/sim-world owned by
#     fmserver:fmsadmin (quarn is a member of fmsadmin: setup-host made it one), and its
#     HTTP service on 127.0.0.1:$SIM_PORT run as fmserver;
#   - nginx on 443 with a certificate for the host's public name alone (dev.quarn.test;
#     never localhost, as no real certificate names it), /fmi/ proxied to
#     the simulator and /quarn/ to the handler through the role's snippet in packaging/nginx/,
#     and a stand-in for the maker's download server (lib/download_server.sh fills it).
#
#   source "$QUARN_SOURCE_DIR/tests/e2e/lib/two_hosts.sh"
#   e2e_init; two_hosts_up            # both hosts, simulator and nginx running
#   one_host_up dev                   # or one host alone
#   host_sim dev ctl engine SubLog    # fms-sim inside a host
#   host_https dev https://prod.quarn.test/quarn/api/v1/prod/ping

if [[ -n "${QUARN_E2E_TWO_HOSTS_SH:-}" ]]; then
  return 0
fi
QUARN_E2E_TWO_HOSTS_SH=1

# shellcheck source=nginx.sh
source "$(dirname "${BASH_SOURCE[0]}")/nginx.sh"

readonly FMS_HOME_IN_HOST="/opt/FileMaker/FileMaker Server"
readonly SIM_BIN_IN_HOST="$FMS_HOME_IN_HOST/Database Server/bin/fms-sim"
readonly SIM_WORLD_IN_HOST="$FMS_HOME_IN_HOST/sim-world"
readonly SIM_PORT=16001
readonly TWO_HOSTS_DOMAIN=quarn.test
declare -gA HOST_ADDRESS=([dev]=169.254.45.1 [prod]=169.254.45.2)

SIM_STAGE=""
CA_DIR=""

# two_hosts_up: makes dev and prod, joins them, and starts simulator and nginx on each.
two_hosts_up() {
  command -v openssl >/dev/null || fail "openssl is not installed (scripts/install-deps installs it)"
  test_ca_create
  local name
  for name in dev prod; do
    host_create_filemaker_host "$name"
    host_trust_test_ca "$name"
  done
  hosts_link dev prod
  for name in dev prod; do
    host_start_simulator "$name"
    host_start_tls_front "$name"
  done
}

# one_host_up NAME: one host alone, dressed as two_hosts_up dresses each (simulator and
# nginx running), with no peer.
one_host_up() {
  test_ca_create
  host_create_filemaker_host "$1"
  # Its public name is its own, as on every real host (two_hosts_up names both peers).
  host_add_hosts_entry "$1" 127.0.1.1 "$(host_fqdn "$1")"
  host_trust_test_ca "$1"
  host_start_simulator "$1"
  host_start_tls_front "$1"
}

# host_fqdn NAME: dev -> dev.quarn.test
host_fqdn() { printf '%s.%s\n' "$1" "$TWO_HOSTS_DOMAIN"; }

# --- the test certificate authority --------------------------------------------------

test_ca_create() {
  [[ -n "$CA_DIR" ]] && return 0
  CA_DIR="$E2E_TMP/ca"
  mkdir -p "$CA_DIR"
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Quarn test CA $$" \
    -keyout "$CA_DIR/ca.key" -out "$CA_DIR/ca.crt" >"$CA_DIR/openssl.log" 2>&1 ||
    fail "openssl could not make the test CA: $(cat "$CA_DIR/openssl.log")"
  cat /etc/ssl/certs/ca-certificates.crt "$CA_DIR/ca.crt" >"$CA_DIR/bundle.crt" 2>/dev/null ||
    cp "$CA_DIR/ca.crt" "$CA_DIR/bundle.crt"
  chmod 644 "$CA_DIR/ca.crt" "$CA_DIR/bundle.crt"
}

# host_issue_cert NAME: a key and a certificate for NAME's public host name only.
host_issue_cert() {
  local name="$1" dir fqdn
  dir="$(host_run_dir "$name")/tls"
  fqdn="$(host_fqdn "$name")"
  mkdir -p "$dir"
  printf 'subjectAltName=DNS:%s\nextendedKeyUsage=serverAuth\n' "$fqdn" >"$dir/ext.cnf"
  {
    openssl req -newkey rsa:2048 -nodes -subj "/CN=$fqdn" -keyout "$dir/server.key" -out "$dir/server.csr" &&
      openssl x509 -req -in "$dir/server.csr" -CA "$CA_DIR/ca.crt" -CAkey "$CA_DIR/ca.key" \
        -CAcreateserial -days 2 -extfile "$dir/ext.cnf" -out "$dir/server.crt"
  } >"$dir/openssl.log" 2>&1 || fail "openssl could not issue the certificate of '$name': $(cat "$dir/openssl.log")"
  chmod 600 "$dir/server.key"
}

# host_trust_test_ca NAME: the bundle with the test CA over the host's trust store.
host_trust_test_ca() {
  host_exec "$1" mount --bind "$CA_DIR/bundle.crt" /etc/ssl/certs/ca-certificates.crt ||
    fail "host '$1': could not mount the CA bundle"
}

# --- the network -----------------------------------------------------------------------

# hosts_link A B: a veth pair between the two hosts, addresses from HOST_ADDRESS, and both
# names in both /etc/hosts. The pair is made inside A's network namespace with its peer
# placed directly in B's; it never exists in the machine's own namespace.
hosts_link() {
  local a="$1" b="$2"
  # Only A's network namespace is entered: B's pid is then read in the machine's view.
  nsenter --target "$(host_ns_pid "$a")" --net -- \
    ip link add "to-$b" type veth peer name "to-$a" netns "$(host_ns_pid "$b")" ||
    fail "could not make the veth pair between '$a' and '$b'"
  local name peer
  for name in "$a" "$b"; do
    peer="$([[ "$name" == "$a" ]] && echo "$b" || echo "$a")"
    host_exec "$name" ip addr add "${HOST_ADDRESS[$name]}/24" dev "to-$peer"
    host_exec "$name" ip link set "to-$peer" up
    host_add_hosts_entry "$name" "${HOST_ADDRESS[$a]}" "$(host_fqdn "$a")"
    host_add_hosts_entry "$name" "${HOST_ADDRESS[$b]}" "$(host_fqdn "$b")"
  done
}

# --- the simulator ---------------------------------------------------------------------

sim_stage_install() {
  [[ -n "$SIM_STAGE" ]] && return 0
  local stage="$E2E_TMP/sim-stage"
  mkdir -p "$stage"
  if ! DESTDIR="$stage" cmake --install "$QUARN_BUILD_DIR" --component simulator >"$E2E_TMP/sim-install.log" 2>&1; then
    cat "$E2E_TMP/sim-install.log" >&2
    fail "cmake --install --component simulator failed (is fms-sim built?)"
  fi
  [[ -x "$stage$SIM_BIN_IN_HOST" ]] || fail "the simulator's installation has no $SIM_BIN_IN_HOST"
  SIM_STAGE="$stage"
}

# host_install_simulator NAME: the tools at FileMaker's paths and an empty world. The
# server's data folders are fmserver:fmsadmin's, as its installer leaves them: Data with
# Databases and Documents (Documents/Quarn is setup-host's to make, run after this as on
# a real host).
host_install_simulator() {
  local name="$1" root
  sim_stage_install
  root="${HOST_ROOT[$name]:?no host named $name}/opt"
  cp -a "$SIM_STAGE/opt/." "$root/"
  chown -R "$FMSERVER_UID:$FMSADMIN_GID" "$root/FileMaker/FileMaker Server/Data"
  mkdir -p "$root/FileMaker/FileMaker Server/sim-world"
  chown "$FMSERVER_UID:$FMSADMIN_GID" "$root/FileMaker/FileMaker Server/sim-world"
  # The databases' folder is its group's to write, Data is not (docs/install.md): a
  # simulated fmsadmin runs as its caller, and a removal moves the file into Data/Removed.
  mkdir -p "$root/FileMaker/FileMaker Server/Data/Removed"
  chown "$FMSERVER_UID:$FMSADMIN_GID" "$root/FileMaker/FileMaker Server/Data/Removed"
  chmod 2775 "$root/FileMaker/FileMaker Server/sim-world" "$root/FileMaker/FileMaker Server/Data/Databases" \
    "$root/FileMaker/FileMaker Server/Data/Removed"
  chmod 2755 "$root/FileMaker/FileMaker Server/Data"
  chmod 775 "$root/FileMaker/FileMaker Server/Data/Documents"
}

# host_create_filemaker_host NAME: a host as an administrator leaves it: FileMaker Server
# (the simulator) installed first, then the handler set up by setup-host.
host_create_filemaker_host() {
  host_create_bare "$1"
  host_install_simulator "$1"
  host_setup_or_fail "$1"
}

# host_add_group_member NAME GROUP USER: adds USER to GROUP in the host's /etc/group (in place).
host_add_group_member() {
  local f content
  f="$(host_path "$1" /etc/group)"
  content="$(awk -F: -v g="$2" -v u="$3" 'BEGIN {OFS = ":"}
    $1 == g { $4 = ($4 == "" ? u : $4 "," u) } { print }' "$f")"
  printf '%s\n' "$content" >"$f"
}

# host_sim NAME ARGS...: runs fms-sim inside the host as fmserver (group fmsadmin, as the
# world is theirs). The passwords and keys it seeds become secrets of the scan.
host_sim() {
  local name="$1"
  shift
  sim_seeded_secrets "$name" "$@"
  host_exec "$name" runuser -u fmserver -g fmsadmin -- "$SIM_BIN_IN_HOST" "$@"
}

# host_start_simulator NAME: the HTTP service on 127.0.0.1:$SIM_PORT, as fmserver.
host_start_simulator() {
  local name="$1" run
  run="$(host_run_dir "$name")"
  (
    host_exec "$name" runuser -u fmserver -g fmsadmin -- "$SIM_BIN_IN_HOST" serve --listen "127.0.0.1:$SIM_PORT" \
      </dev/null >"$run/sim.out" 2>&1
  ) &
  wait_for "the simulator on '$name' to listen" 10 \
    test -s "$(host_path "$name" "$SIM_WORLD_IN_HOST/sim.port")"
  host_sim "$name" ctl get health >/dev/null || fail "the simulator on '$name' does not answer: $(cat "$run/sim.out")"
}

# --- nginx in front --------------------------------------------------------------------

host_start_tls_front() {
  local name="$1" dir
  host_issue_cert "$name"
  HOST_CERT_NAME[$name]="$(host_fqdn "$name")"
  dir="$(host_run_dir "$name")/tls"
  # The development snippet admits loopback and the private ranges; the hosts' own link
  # (169.254.0.0/16) is added as an administrator adds the networks of the engine's callers.
  if [[ "$(host_nginx_snippet "$name")" == quarn-handler-dev.nginx.conf ]]; then
    host_exec "$name" install -d -m 755 /etc/quarn
    host_exec "$name" sh -c 'printf "allow 169.254.0.0/16;\n" >/etc/quarn/nginx-dev-clients.conf'
  fi
  host_start_nginx "$name" front "
    server {
        listen 443 ssl;
        server_name $(host_fqdn "$name");
        ssl_certificate $dir/server.crt;
        ssl_certificate_key $dir/server.key;
        location /fmi/ {
            proxy_pass http://127.0.0.1:$SIM_PORT;
            proxy_http_version 1.1;
            proxy_set_header Connection \"\";
            proxy_set_header Host \$host;
            proxy_set_header X-Forwarded-For \$proxy_add_x_forwarded_for;
            client_max_body_size 0;
        }
        # The maker's download server as static files (lib/download_server.sh).
        location /downloads/ {
            root $(host_download_root "$name")/served;
        }
        include $QUARN_HOME_IN_HOST/packaging/nginx/$(host_nginx_snippet "$name");
    }" 2
}

# host_nginx_snippet NAME: the handler's nginx snippet for the host's role, as an
# administrator includes it: the development one (admitting only its allow-list) on dev.
host_nginx_snippet() {
  if [[ "$1" == dev ]]; then
    echo quarn-handler-dev.nginx.conf
  else
    echo quarn-handler.nginx.conf
  fi
}

# host_download_root NAME: the folder the host's download server serves (outside path).
host_download_root() { printf '%s/download-server\n' "$(host_run_dir "$1")"; }

# host_https NAME URL [CURL ARGS...]: curl inside the host, certificates verified (no -k).
host_https() {
  local name="$1" url="$2"
  shift 2
  host_exec "$name" curl -sS --max-time 20 "$@" "$url"
}

# --- handlers --------------------------------------------------------------------------

# dev_info_json ENGINE_AUTH_KEY POLL_SECONDS: the dev role's configuration with the pause
# between a deployment's status polls.
dev_info_json() {
  info_json dev "" "$1" | jq -c --argjson s "$2" '.quarn.deployment.poll_seconds = $s'
}

# host_start_role NAME ROLE INFO_JSON: writes info.json, starts the handler, waits for it.
host_start_role() {
  host_write_info "$1" "$3"
  host_start_handler "$1"
  host_wait_ready "$1" "$2"
}

# --- checks shared by tests/e2e/two_hosts_test.sh and scripts/sandbox --check ----------
# Each prints what it saw and returns non-zero when the check does not hold.

# check_peer_ping FROM TO ROLE: https://TO.quarn.test/quarn/api/v1/ROLE/ping from FROM.
check_peer_ping() {
  local from="$1" to="$2" role="$3" body url
  url="https://$(host_fqdn "$to")/quarn/api/v1/$role/ping"
  body="$(host_https "$from" "$url" 2>&1)" || {
    echo "from $from: GET $url failed: $body"
    return 1
  }
  [[ "$(jq -c . <<<"$body" 2>/dev/null)" == '{"message":"pong"}' ]] || {
    echo "from $from: GET $url answered $body"
    return 1
  }
  echo "from $from: GET $url -> $body (certificate verified)"
}

# check_admin_login FROM TO ACCOUNT PASSWORD: the Admin API of TO's server from FROM:
# login, server status RUNNING, logout.
check_admin_login() {
  local from="$1" to="$2" account="$3" password="$4" base reply token status
  base="https://$(host_fqdn "$to")/fmi/admin/api/v2"
  reply="$(host_https "$from" "$base/user/auth" -X POST -H 'Content-Type: application/json' \
    -u "$account:$password" --data '' 2>&1)" || {
    echo "from $from: POST $base/user/auth failed: $reply"
    return 1
  }
  token="$(jq -r '.response.token // empty' <<<"$reply" 2>/dev/null)"
  [[ -n "$token" ]] || {
    echo "from $from: Admin API login on $to answered $reply"
    return 1
  }
  status="$(host_https "$from" "$base/server/status" -H "Authorization: Bearer $token" | jq -r '.response.status' 2>/dev/null)"
  host_https "$from" "$base/user/auth/$token" -X DELETE >/dev/null 2>&1 || true
  [[ "$status" == RUNNING ]] || {
    echo "from $from: server status of $to is '$status'"
    return 1
  }
  echo "from $from: Admin API login on $(host_fqdn "$to") works, server RUNNING"
}
