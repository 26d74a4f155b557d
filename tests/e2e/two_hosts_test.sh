#!/usr/bin/env bash
# Two simulated FileMaker Server hosts, dev and prod, joined on a link-local network with
# TLS from a test CA: each handler is reached from the other host over HTTPS with a
# verified certificate, the prod server's Admin API answers the dev host, and the dev
# engine's server refresh reads the prod server's hosted files over HTTPS.
# shellcheck source-path=SCRIPTDIR
set -euo pipefail
# shellcheck source=lib/two_hosts.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/two_hosts.sh"

API_KEY="$(real_secret api-2f61)"
ADMIN_PASSWORD="$(real_secret admin-e4)"
ENGINE_PASSWORD="$(real_secret engine-9b)"
readonly API_KEY ADMIN_PASSWORD ENGINE_PASSWORD
ENGINE_AUTH_KEY="$(printf 'engine-api:%s' "$ENGINE_PASSWORD" | base64 -w0)"
readonly ENGINE_AUTH_KEY
e2e_secrets API_KEY ADMIN_PASSWORD ENGINE_PASSWORD ENGINE_AUTH_KEY

case_pings_cross_with_verified_certificates() {
  local out
  out="$(check_peer_ping dev prod prod)" || fail "$out"
  out="$(check_peer_ping prod dev dev)" || fail "$out"
}

case_certificate_checks_are_real() {
  # The certificate names the host, not its address: by address the check must refuse.
  local err
  if err="$(host_https dev "https://${HOST_ADDRESS[prod]}/quarn/api/v1/prod/ping" 2>&1)"; then
    fail "curl by address should fail the name check, answered $(show "$err")"
  fi
  assert_contains "$err" "SSL" "curl's complaint about the certificate"
}

case_prod_admin_api_login_from_dev() {
  local out
  out="$(check_admin_login dev prod admin "$ADMIN_PASSWORD")" || fail "$out"
  if out="$(check_admin_login dev prod admin wrong-password)"; then
    fail "a wrong password logged in: $out"
  fi
}

case_control_interface_is_not_proxied() {
  local status
  status="$(host_https dev "https://$(host_fqdn prod)/sim/state" -o /dev/null -w '%{http_code}')"
  assert_eq 404 "$status" "GET /sim/state through prod's nginx"
}

case_only_the_link_between_the_hosts() {
  local links routes
  links="$(host_exec dev ip -o link show | awk -F': ' '{print $2}' | sed 's/@.*//' | sort | tr '\n' ' ')"
  assert_eq "lo to-prod " "$links" "network links of dev"
  routes="$(host_exec dev ip route show)"
  assert_not_contains "$routes" "default" "routes of dev"
}

case_engine_refresh_reads_the_prod_server() {
  local token base param reply
  token="$(host_https dev "https://$(host_fqdn prod)/fmi/admin/api/v2/user/auth" -X POST -u "admin:$ADMIN_PASSWORD" \
    --data '' | jq -r .response.token)"
  base="https://$(host_fqdn dev)/fmi/data/vLatest/databases/quarn-engine"
  local engine_token
  engine_token="$(host_https dev "$base/sessions" -X POST -H 'Content-Type: application/json' \
    -H "Authorization: Basic $ENGINE_AUTH_KEY" --data '' | jq -r .response.token)"
  [[ -n "$engine_token" && "$engine_token" != null ]] || fail "no engine session on dev"
  param="$(printf '#2#%s#%s' "$(host_fqdn prod)" "$token" | base64 -w0)"
  reply="$(host_https dev "$base/layouts/@Files/script/M.Server.Refresh(id,URL,token)" -G \
    --data-urlencode "script.param=$param" -H "Authorization: Bearer $engine_token")"
  assert_eq 0 "$(json_get "$reply" '.response.scriptError')" "refresh of prod's files: $reply"
  reply="$(host_https dev "$base/layouts/@Files/_find" -X POST -H 'Content-Type: application/json' \
    -H "Authorization: Bearer $engine_token" --data '{"query":[{"File::FK_Server":"=2","File::Name":"=Invoices.fmp12"}]}')"
  assert_eq NORMAL "$(json_get "$reply" '.response.data[0].fieldData["File::Status"]')" "prod's Invoices.fmp12 in dev's engine"
}

case_handler_runs_fmsadmin_of_its_host() {
  # The tools sit at FileMaker's paths and work for the service account.
  local out
  out="$(host_exec_as prod quarn "$FMS_HOME_IN_HOST/Database Server/bin/fmsadmin" STATUS FILE Invoices.fmp12 \
    -u admin -p "$ADMIN_PASSWORD")" || fail "fmsadmin as quarn failed: $out"
  assert_contains "$out" "Normal" "fmsadmin STATUS FILE as quarn on prod"
}

case_no_secret_in_the_logs() {
  host_assert_no_secrets dev "$ENGINE_PASSWORD" "$ENGINE_AUTH_KEY" "$ADMIN_PASSWORD"
  host_assert_no_secrets prod "$API_KEY" "$ADMIN_PASSWORD"
}

e2e_init
two_hosts_up
for h in dev prod; do
  host_sim "$h" ctl seed-admin-account admin "$ADMIN_PASSWORD" >/dev/null
done
host_sim dev ctl seed-engine-account engine-api "$ENGINE_PASSWORD" >/dev/null
host_sim prod ctl post seed/file '{"name": "Invoices.fmp12", "open": true, "accounts": [{"account": "dev", "password": "pw"}]}' >/dev/null
host_start_role dev dev "$(info_json dev "" "$ENGINE_AUTH_KEY")"
host_start_role prod prod "$(info_json prod "$API_KEY")"

run_case "each host reaches the other's handler over HTTPS with a verified certificate" case_pings_cross_with_verified_certificates
run_case "a name the certificate does not carry is refused" case_certificate_checks_are_real
run_case "the prod server's Admin API login works from dev" case_prod_admin_api_login_from_dev
run_case "the simulator's control interface is not reachable through nginx" case_control_interface_is_not_proxied
run_case "the hosts share only their link" case_only_the_link_between_the_hosts
run_case "dev's engine refresh reads prod's hosted files over HTTPS" case_engine_refresh_reads_the_prod_server
run_case "the service account runs fmsadmin of its host" case_handler_runs_fmsadmin_of_its_host
run_case "no secret in the logs" case_no_secret_in_the_logs
finish_cases
