#!/usr/bin/env bash
# Hosted files and the server's status through the development handler's endpoints on a
# simulated dev host, both through nginx (https://dev.quarn.test, verified certificate) and
# directly (127.0.0.1:45712): open and close a file, remove one, read the local and a
# remote (prod) server's status, and refuse bad requests before anything is done. Every operation's activity
# lines are read back from the simulated engine (SubLog records of its log id) and
# compared word for word.
# shellcheck source-path=SCRIPTDIR
set -euo pipefail
# shellcheck source=lib/activity.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/activity.sh"
# shellcheck source=lib/dev_lines.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/dev_lines.sh"

ADMIN_PASSWORD="$(real_secret admin-3c)"
ENGINE_PASSWORD="$(real_secret engine-71)"
readonly ADMIN_PASSWORD ENGINE_PASSWORD
ENGINE_AUTH_KEY="$(printf 'engine-api:%s' "$ENGINE_PASSWORD" | base64 -w0)"
readonly ENGINE_AUTH_KEY
e2e_secrets ADMIN_PASSWORD ENGINE_PASSWORD ENGINE_AUTH_KEY
readonly DATABASES_PATH="filelinux:$FMS_HOME_IN_HOST/Data/Databases/"
readonly MASK="*********"
declare -rA BASES=([nginx]="https://dev.quarn.test/quarn/api/v1/dev" [direct]="$QUARN_URL/quarn/api/v1/dev")

# hosts_up: dev (simulator, nginx, the dev handler) and prod (simulator, nginx), joined.
hosts_up() {
  two_hosts_up
  local name
  for name in dev prod; do
    host_sim "$name" ctl seed-admin-account admin "$ADMIN_PASSWORD" >/dev/null
  done
  host_sim dev ctl seed-engine-account engine-api "$ENGINE_PASSWORD" >/dev/null
  host_start_role dev dev "$(info_json dev "" "$ENGINE_AUTH_KEY")"
}

# seed_file NAME OPEN: a hosted file and its engine record; prints the record id.
seed_file() {
  host_sim dev ctl post seed/file "$(jq -nc --arg n "$1" --argjson open "$2" '{name: $n, open: $open}')" >/dev/null
  host_sim dev ctl post seed/engine/@Files "$(jq -nc --arg n "$1" --arg s "$([[ "$2" == true ]] && echo NORMAL || echo CLOSED)" \
    '{fieldData: {"File::Name": $n, "File::Status": $s}}')" | jq -r .recordId
}

# send ROUTE METHOD PATH BODY: one request through nginx or directly; sets RESP_STATUS and
# RESP_BODY (a file).
send() {
  local route="$1" method="$2" path="$3" body="$4" dir
  dir="$(mktemp -d "$(host_run_dir dev)/req.XXXXXX")"
  RESP_BODY="$dir/body"
  # shellcheck disable=SC2034 # read by assert_status
  RESP_STATUS="$(host_exec dev curl -sS --max-time 30 -X "$method" -H 'Content-Type: application/json' \
    --data "$body" -o "$RESP_BODY" -w '%{http_code}' "${BASES[$route]}$path" 2>"$dir/err")" ||
    fail "curl $method ${BASES[$route]}$path failed: $(cat "$dir/err")"
  record_reply "$method" "${BASES[$route]}$path" "$RESP_STATUS" "$RESP_BODY"
}

log_refs() { jq -nc --arg id "$1" '{log_id: $id, user_id: "U-1", project_id: "P-1"}'; }

file_body() { # OPERATION NAME LOG_ID [SERVER_URL]
  jq -nc --arg op "$1" --arg name "$2" --argjson refs "$(log_refs "$3")" --arg url "${4:-localhost}" \
    --arg pw "$ADMIN_PASSWORD" --arg path "$DATABASES_PATH" \
    '{operation: $op, log_refs: $refs, server: {url: $url, admin_username: "admin", admin_password: $pw},
      file: {name: $name, path: $path}}'
}

server_body() { # LOG_ID [URL] [PASSWORD]
  jq -nc --argjson refs "$(log_refs "$1")" --arg url "${2:-localhost}" --arg pw "${3:-$ADMIN_PASSWORD}" \
    '{log_refs: $refs, url: $url, admin_username: "admin", admin_password: $pw}'
}


# expect_activity LOG_ID OPERATION_ID FUNC WORK_LINES...: waits for the operation's END
# line and compares its whole activity log.
expect_activity() {
  local log_id="$1" operation_id="$2" func="$3"
  shift 3
  wait_for "the END line of $log_id" 30 log_ended "$log_id"
  local expected
  expected="$(operation_lines "$operation_id" "$func" "$@")"
  local seen
  seen="$(activity "$log_id")"
  [[ "$seen" == "$expected" ]] ||
    fail "activity lines of $log_id differ (- expected, + seen): $(diff <(printf '%s\n' "$expected") <(printf '%s\n' "$seen") || true)"
}

# module_func FUNCTION OPERATION NAME RECORD_ID: {func} of a ModuleManager operation on a
# local file, as the BEGIN and END lines show it.
module_func() {
  printf 'ModuleManager.%s %s' "$1" "$(jq -nc --arg op "$2" --arg name "$3" --argjson id "$4" --arg m "$MASK" \
    --arg path "$DATABASES_PATH" '{operation: $op,
      server: {admin_username: "admin", admin_password: $m, url: "localhost"},
      file_path: $path, file_name: $name, file_record_id: $id}')"
}

engine_status() { # RECORD_ID
  host_sim dev ctl engine @Files | jq -r --arg id "$1" '.[] | select((.recordId | tostring) == $id) | .fieldData["File::Status"]'
}
hosted_status() { # NAME
  host_sim dev ctl files | jq -r --arg n "$1" '.[] | select(.filename == $n) | .status'
}

# change_status ROUTE RECORD NAME OPERATION STATUS VERB: one open or close of NAME through
# ROUTE, its whole activity log, and the status it leaves in the engine and on the server.
change_status() {
  local route="$1" record="$2" name="$3" operation="$4" status="$5" verb="$6" log_id op_id
  log_id="${operation,,}-$route"
  send "$route" POST "/files/$record/status" "$(file_body "$operation" "$name" "$log_id")"
  op_id="$(accepted_operation "$operation through $route")"
  expect_activity "$log_id" "$op_id" "$(module_func change_file_status "$operation" "$name" "$record")" \
    "REPORT $verb $name"
  assert_eq "$status" "$(engine_status "$record")" "engine status after $operation through $route"
  assert_eq "$status" "$(hosted_status "$name")" "hosted status after $operation through $route"
}

case_open_and_close_through_both_routes() {
  local route record
  for route in nginx direct; do
    record="$(seed_file "Haupt Buch.2027 Ärger-$route.fmp12" false)"
    change_status "$route" "$record" "Haupt Buch.2027 Ärger-$route.fmp12" OPEN_FILE NORMAL Opened
    change_status "$route" "$record" "Haupt Buch.2027 Ärger-$route.fmp12" CLOSE_FILE CLOSED Closed
  done
}

case_remove_through_both_routes() {
  local route record op_id name
  for route in nginx direct; do
    name="Alt.v1 Übrig-$route.fmp12"
    record="$(seed_file "$name" false)"
    send "$route" DELETE "/files/$record" "$(file_body REMOVE_FILE "$name" "remove-$route")"
    op_id="$(accepted_operation "removal through $route")"
    expect_activity "remove-$route" "$op_id" "$(module_func remove REMOVE_FILE "$name" "$record")" \
      "INFO Successfully removed $name" "REPORT Removed $name"
    assert_eq "" "$(engine_status "$record")" "engine record after the removal through $route"
    assert_eq "" "$(hosted_status "$name")" "hosted file after the removal through $route"
  done
}

case_a_failed_open_leaves_the_transitional_status() {
  local record op_id
  record="$(seed_file "Missing.fmp12" false)"
  host_exec dev rm -f "$FMS_HOME_IN_HOST/Data/Databases/Missing.fmp12"
  send direct POST "/files/$record/status" "$(file_body OPEN_FILE "Missing.fmp12" "open-missing")"
  op_id="$(accepted_operation "open of a file that is gone")"
  wait_for "the END line of open-missing" 30 log_ended open-missing
  assert_contains "$(activity open-missing)" "ERROR Error changing file status for $record: " "the failure"
  assert_eq "OPENING..." "$(engine_status "$record")" "engine status after the failed open"
}

case_server_status_through_both_routes() {
  local route op_id
  local func
  for route in nginx direct; do
    func="ServerManager.report_server_status $(jq -nc --arg m "$MASK" '{admin_username: "admin", admin_password: $m,
      url: "localhost", record_id: 3}')"
    send "$route" POST /servers/3/status "$(server_body "server-$route")"
    op_id="$(accepted_operation "server status through $route")"
    expect_activity "server-$route" "$op_id" "$func" "REPORT Server localhost is RUNNING"
  done
  assert_eq 0 "$(host_sim dev ctl get state | jq '.sessions.admin | length')" "Admin API sessions left open"
}

case_a_remote_server_is_checked_in_the_request() {
  local prod op_id func
  prod="$(host_fqdn prod)"
  # The token of the request's own check is still held (masked): the work signs in anew.
  func="ServerManager.report_server_status $(jq -nc --arg m "$MASK" --arg url "$prod" '{admin_username: "admin",
    admin_password: $m, url: $url, record_id: 9, token: $m}')"
  send nginx POST /servers/9/status "$(server_body server-prod "$prod")"
  op_id="$(accepted_operation "status of prod's server")"
  expect_activity server-prod "$op_id" "$func" "REPORT Server $prod is RUNNING"
  assert_eq 0 "$(host_sim prod ctl get state | jq '.sessions.admin | length')" "Admin API sessions left open on prod"

  send direct POST /servers/9/status "$(server_body server-prod-wrong "$prod" wrong-password)"
  assert_status 400 "status of prod's server with a wrong password"
  assert_json_eq '{"error": "212 [Invalid user account and/or password; please try again]"}' "$(cat "$RESP_BODY")" \
    "status of prod's server with a wrong password"
  host_sim prod ctl post faults/server '{"running": false}' >/dev/null
  send direct POST /servers/9/status "$(server_body server-prod-stopped "$prod")"
  host_sim prod ctl post faults/server '{"running": true}' >/dev/null
  assert_status 400 "status of prod's stopped server"
  assert_json_eq '{"error": "FileMaker Server Error: Server is not running."}' "$(cat "$RESP_BODY")" \
    "status of prod's stopped server"
  assert_eq "" "$(activity server-prod-wrong)$(activity server-prod-stopped)" "activity of the refused requests"
  assert_eq 0 "$(host_sim prod ctl get state | jq '.sessions.admin | length')" "Admin API sessions left open on prod"
}

case_refusals_do_nothing() {
  local route body
  for route in nginx direct; do
    send "$route" POST /files/12a/status "$(file_body OPEN_FILE Invoices.fmp12 refused-id)"
    assert_status 400 "record id 12a through $route"
    assert_json_eq '{"error": "file_record_id must be a record id (decimal digits)"}' "$(cat "$RESP_BODY")" "record id 12a"
    send "$route" POST /files/4/status "$(file_body OPEN_FILE ../Invoices.fmp12 refused-name)"
    assert_status 400 "file name with a folder through $route"
    assert_json_eq '{"error": "file.name must not contain \"/\" or \"\\\""}' "$(cat "$RESP_BODY")" "file name with a folder"
    send "$route" POST /files/4/status "$(file_body OPEN_FILE Invoices.fmp12 refused-url "evil.test/x")"
    assert_status 400 "server url with a path through $route"
    assert_json_eq '{"error": "server.url must be a host name or address with an optional port (host[:port])"}' \
      "$(cat "$RESP_BODY")" "server url with a path"
    body="$(file_body REMOVE_FILE Invoices.fmp12 refused-path | jq -c '.file.path = null')"
    send "$route" DELETE /files/4 "$body"
    assert_status 400 "removal without a folder through $route"
    assert_json_eq '{"error": "Operation '"'"'REMOVE_FILE'"'"' requires missing attribute(s): file_path"}' \
      "$(cat "$RESP_BODY")" "removal without a folder"
    send "$route" POST /servers/3/status "$(server_body refused-refs | jq -c 'del(.log_refs)')"
    assert_status 400 "server status without log_refs through $route"
    assert_json_eq '{"error": "Invalid json payload: Missing required logger fields."}' "$(cat "$RESP_BODY")" \
      "server status without log_refs"
  done
  local log_id
  for log_id in refused-id refused-name refused-url refused-path refused-refs; do
    assert_eq "" "$(activity "$log_id")" "activity lines of the refused request $log_id"
  done
  wait_for_lines "$(host_handler_stdout dev)" "DEBUG: Error: Operation 'REMOVE_FILE' requires missing attribute(s): file_path" 2
}

case_no_secret_in_the_logs() {
  host_assert_no_secrets dev "$ADMIN_PASSWORD" "$ENGINE_PASSWORD" "$ENGINE_AUTH_KEY"
  local lines
  lines="$(host_sim dev ctl engine SubLog)"
  assert_not_contains "$lines" "$ADMIN_PASSWORD" "activity lines"
}

e2e_init
hosts_up
run_case "a file is opened and closed through nginx and directly" case_open_and_close_through_both_routes
run_case "a closed file is removed through nginx and directly" case_remove_through_both_routes
run_case "a failed open leaves OPENING... and an ERROR line" case_a_failed_open_leaves_the_transitional_status
run_case "the server's status is read and reported through nginx and directly" case_server_status_through_both_routes
run_case "a remote server is signed in to and must be running before the request is accepted" case_a_remote_server_is_checked_in_the_request
run_case "refused requests answer 400 and leave no activity" case_refusals_do_nothing
run_case "no secret in the log, the output or the activity lines" case_no_secret_in_the_logs
finish_cases
