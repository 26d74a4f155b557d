#!/usr/bin/env bash
# Routes every role has: ping and info, the API-key guard of the production role, and the
# JSON bodies of unknown paths and wrong methods, against the installed handler.
# shellcheck source-path=SCRIPTDIR
set -euo pipefail
# shellcheck source=lib/host.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/host.sh"

readonly API_KEY="Prod-Key-7f3a9c41e2"
readonly ENGINE_AUTH_KEY="ZW5naW5lLWFwaTpTM2NyZXQtUGFzc3dvcmQ=" # engine-api:S3cret-Password
e2e_secrets API_KEY ENGINE_AUTH_KEY
readonly MASK="*********"

# A configuration with members the handler never reads, of every JSON kind, in an order
# that is not alphabetical: /info must give them back unchanged and in order.
config() {
  local role="$1"
  jq -n --arg role "$role" --arg key "$API_KEY" --arg auth "$ENGINE_AUTH_KEY" '{
    os: {name: "Linux", release: "12", arch: ["x86_64"]},
    fms: {version: "21.1.1.40", admin: {port: 16000, secure: true}, hosts: []},
    quarn: {
      handler: {type: $role, version: "1.1.0", api_key: $key, zone: "Europe/Zürich"},
      engine: {auth_key: $auth, database: "quarn-engine"},
      limits: {ratio: 2.5, big: 1234567890123, none: null, off: false, empty: {}}
    },
    site: "Büro Nord – Halle 2",
    tags: ["a", 1, null, true, {"z": "last", "a": "first"}]
  }'
}

masked() {
  jq --arg m "$MASK" '.quarn.handler.api_key = $m | .quarn.engine.auth_key = $m' <<<"$1"
}

dev_up() { host_ensure_handler h dev "$(config dev)"; }
prod_up() { host_ensure_handler h prod "$(config prod)"; }

body() { cat "$RESP_BODY"; }

expect_pong() { # WHAT
  assert_status 200 "$1"
  assert_json_eq '{"message": "pong"}' "$(body)" "$1"
}

case_ping_in_both_roles() {
  dev_up
  host_request h GET /quarn/api/v1/dev/ping
  expect_pong "dev GET /ping"
  prod_up
  host_request h GET /quarn/api/v1/prod/ping
  expect_pong "prod GET /ping without X-API-KEY"
  host_request h GET /quarn/api/v1/prod/ping -H "X-API-KEY: wrong"
  expect_pong "prod GET /ping with a wrong X-API-KEY"
}

case_other_role_paths_are_unknown_in_dev() {
  dev_up
  local path
  for path in /quarn/api/v1/prod/ping /quarn/api/v1/prod/info /quarn/api/v1/dev/nothing \
    /quarn/api/v1/dev /quarn/api/v1/devping /quarn/ /; do
    host_request h GET "$path"
    assert_status 404 "dev GET $path"
    assert_error_body "$(body)" 404 "Resource not found" "dev GET $path"
  done
}

case_other_role_paths_are_unknown_in_prod() {
  prod_up
  local path
  for path in /quarn/api/v1/dev/ping /quarn/api/v1/dev/info /quarn/api/v1/prod/nothing; do
    host_request h GET "$path" -H "X-API-KEY: $API_KEY"
    assert_status 404 "prod GET $path"
    assert_error_body "$(body)" 404 "Resource not found" "prod GET $path"
  done
}

case_wrong_method_answers_405() {
  local role
  for role in dev prod; do
    "${role}_up"
    host_request h POST "/quarn/api/v1/$role/ping" --data ''
    assert_status 405 "$role POST /ping"
    assert_error_body "$(body)" 405 "Method not allowed" "$role POST /ping"
    host_request h DELETE "/quarn/api/v1/$role/ping"
    assert_status 405 "$role DELETE /ping"
    assert_error_body "$(body)" 405 "Method not allowed" "$role DELETE /ping"
    host_request h PUT "/quarn/api/v1/$role/info" --data '{}' -H "X-API-KEY: $API_KEY"
    assert_status 405 "$role PUT /info"
    assert_error_body "$(body)" 405 "Method not allowed" "$role PUT /info"
  done
}

case_prod_info_needs_the_exact_key() {
  prod_up
  local -a refused=(
    "" # no header at all
    "X-API-KEY: ${API_KEY^^}"
    "X-API-KEY: ${API_KEY,,}"
    "X-API-KEY: ${API_KEY}x"
    "X-API-KEY: ${API_KEY:1}"
    "X-API-KEY;" # present and empty
    "X-API-KEY-2: $API_KEY"
  )
  local header
  for header in "${refused[@]}"; do
    if [[ -z "$header" ]]; then
      host_request h GET /quarn/api/v1/prod/info
    else
      host_request h GET /quarn/api/v1/prod/info -H "$header"
    fi
    assert_status 401 "prod GET /info with header '$header'"
    assert_json_eq '{"message": "Unauthorized"}' "$(body)" "prod GET /info with header '$header'"
  done
}

case_prod_info_with_key_is_masked() {
  prod_up
  local expected
  expected="$(masked "$(config prod)")"
  local name
  for name in X-API-KEY x-api-key X-Api-Key; do
    host_request h GET /quarn/api/v1/prod/info -H "$name: $API_KEY"
    assert_status 200 "prod GET /info with header $name"
    assert_json_eq "$expected" "$(body)" "prod /info body"
    assert_json_same_order "$expected" "$(body)" "prod /info member order"
    assert_not_contains "$(body)" "$API_KEY" "prod /info body"
    assert_not_contains "$(body)" "$ENGINE_AUTH_KEY" "prod /info body"
    assert_not_contains "$(cat "$RESP_HEADERS")" "$API_KEY" "prod /info reply headers"
  done
}

# The configuration sets quarn.handler.api_key for the development role too: then its
# routes take the key, as production's do.
case_dev_info_takes_the_key_set_and_is_masked() {
  dev_up
  host_request h GET /quarn/api/v1/dev/info
  assert_status 401 "dev GET /info without the key set in info.json"
  host_request h GET /quarn/api/v1/dev/info -H "X-API-KEY: $API_KEY"
  assert_status 200 "dev GET /info"
  local expected
  expected="$(masked "$(config dev)")"
  assert_json_eq "$expected" "$(body)" "dev /info body"
  assert_json_same_order "$expected" "$(body)" "dev /info member order"
  assert_not_contains "$(body)" "$ENGINE_AUTH_KEY" "dev /info body"
  assert_not_contains "$(body)" "$API_KEY" "dev /info body"
}

case_info_is_read_at_each_call() {
  dev_up
  local changed
  changed="$(jq '.site = "changed while running" | .fms.version = "22.0"' <<<"$(config dev)")"
  host_write_info h "$changed"
  host_request h GET /quarn/api/v1/dev/info -H "X-API-KEY: $API_KEY"
  assert_status 200 "dev GET /info after info.json changed"
  assert_json_eq "$(masked "$changed")" "$(body)" "dev /info after info.json changed"
  host_write_info h "$(config dev)"
}

# ping is asked several times: requests land in any of the 4 workers.
expect_pings_ok() { # ROLE
  local i
  for i in 1 2 3 4 5 6 7 8; do
    host_request h GET "/quarn/api/v1/$1/ping" -H 'Connection: close'
    expect_pong "$1 GET /ping ($i) while info.json is broken"
  done
}

case_info_without_file_answers_400() {
  local role key_header
  for role in dev prod; do
    "${role}_up"
    key_header="X-API-KEY: $API_KEY"
    host_remove_info h
    host_request h GET "/quarn/api/v1/$role/info" -H "$key_header"
    assert_status 400 "$role GET /info with info.json removed"
    assert_json "$(body)" "$role /info with info.json removed"
    assert_eq string "$(json_get "$(body)" '.error | type')" "$role /info error member"
    expect_pings_ok "$role"
    host_write_info h "not { json"
    host_request h GET "/quarn/api/v1/$role/info" -H "$key_header"
    assert_status 400 "$role GET /info with info.json not JSON"
    assert_eq string "$(json_get "$(body)" '.error | type')" "$role /info error member"
    expect_pings_ok "$role"
    host_write_info h "$(config "$role")"
    host_request h GET "/quarn/api/v1/$role/info" -H "$key_header"
    assert_status 200 "$role GET /info once info.json is back"
  done
  # The guard comes first: without the key a broken file still gives 401.
  host_remove_info h
  host_request h GET /quarn/api/v1/prod/info
  assert_status 401 "prod GET /info without key and without info.json"
  host_write_info h "$(config prod)"
}

case_no_secret_in_log_or_output() {
  host_assert_no_secrets h "$API_KEY" "$ENGINE_AUTH_KEY" "S3cret-Password"
}

e2e_init
host_create h
cleanup_case() { host_reset h; }
on_case_failure cleanup_case

run_case "ping answers pong in both roles" case_ping_in_both_roles
run_case "production paths are unknown in the dev role" case_other_role_paths_are_unknown_in_dev
run_case "development paths are unknown in the prod role" case_other_role_paths_are_unknown_in_prod
run_case "a known path with another method answers 405" case_wrong_method_answers_405
run_case "prod /info refuses a missing or inexact key" case_prod_info_needs_the_exact_key
run_case "prod /info with the key gives the masked file" case_prod_info_with_key_is_masked
run_case "dev /info takes the key info.json sets and masks secrets" case_dev_info_takes_the_key_set_and_is_masked
run_case "/info reads info.json at each call" case_info_is_read_at_each_call
run_case "/info answers 400 without a readable info.json; ping goes on" case_info_without_file_answers_400
run_case "no secret in the log or the handler's output" case_no_secret_in_log_or_output
finish_cases
