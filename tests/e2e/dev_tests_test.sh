#!/usr/bin/env bash
# A hosted file's tests through the development handler's real endpoints on the simulated
# dev host, through nginx and through 127.0.0.1:45712: the refresh brings the engine's
# test records in step with the file's test folder, the run records each test run's states
# and whole-second durations, and every step shows in the engine's activity log word for
# word. Requests that name a bad id, name or host are refused before anything runs; a
# remote server is checked through its Admin API in the request.
# shellcheck source-path=SCRIPTDIR
set -euo pipefail
# shellcheck source=lib/activity.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/activity.sh"
# shellcheck source=lib/dev_lines.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/dev_lines.sh"

ADMIN_PASSWORD="$(real_secret admin-3c)"
ENGINE_PASSWORD="$(real_secret engine-7d)"
FILE_PASSWORD="$(real_secret file-a2)"
readonly ADMIN_PASSWORD ENGINE_PASSWORD FILE_PASSWORD
ENGINE_AUTH_KEY="$(printf 'quarn-engine-api:%s' "$ENGINE_PASSWORD" | base64 -w0)"
readonly ENGINE_AUTH_KEY
e2e_secrets ADMIN_PASSWORD ENGINE_PASSWORD FILE_PASSWORD ENGINE_AUTH_KEY
readonly MASK="*********"
readonly ODATA_REFUSAL="(FM OData API 400 Error): Either OData access is not allowed for the full access account or the script name is invalid (script names with special characters or script names beginning with a number is not supported in FM OData API). To enable OData access for an account, in FileMaker Pro, go to File -> Manage -> Security and enable the fmodata extended privilege for the specified account."
FILE_RECORD="" # the engine's record of Invoices.fmp12 on dev
FILE_ID=""     # its key, a UUID as real engines key their records

# --- the sample file and its engine records -----------------------------------------------

# The Tests folder of Invoices.fmp12: TestTotals passes after 2 s, TestTaxes passes at once,
# TestRounding fails; with "changed", TestRounding is gone and TestDates (nested one folder
# deeper) is new.
test_scripts() { # [changed]
  jq -n --arg changed "${1:-}" '
    [{name: "TestTotals", isFolder: false, result: "1", seconds: 2},
     {name: "TestTaxes", isFolder: false, result: "1"}] +
    (if $changed == "" then [{name: "TestRounding", isFolder: false, result: "0"}]
     else [{name: "Dates", isFolder: true, folderScriptNames: [{name: "TestDates", isFolder: false, result: "1"}]}] end)
    | [{name: "Startup", isFolder: false}, {name: "Tests", isFolder: true, folderScriptNames: .}]'
}

seed_dev_host() {
  local h
  for h in dev prod; do
    host_sim "$h" ctl seed-admin-account admin "$ADMIN_PASSWORD" >/dev/null
  done
  host_sim dev ctl seed-engine-account quarn-engine-api "$ENGINE_PASSWORD" >/dev/null
  host_sim dev ctl post seed/file "$(jq -n --arg pw "$FILE_PASSWORD" --argjson scripts "$(test_scripts)" '{
    name: "Invoices.fmp12", open: true, scripts: $scripts,
    accounts: [{account: "developer", password: $pw, privileges: ["fmapp", "fmrest", "fmodata"]}]}')" >/dev/null
  local server
  read -r server _ < <(seed_engine_record Server "$(jq -nc --arg url "$(host_fqdn dev)" \
    '{"Server::Name": "Development", "Server::URL": $url}')")
  read -r FILE_RECORD FILE_ID < <(seed_engine_record @Files "{\"File::FK_Server\": \"$server\", \"File::Name\": \"Invoices.fmp12\", \"File::Status\": \"NORMAL\"}")
  [[ "$FILE_RECORD" =~ ^[0-9]+$ && -n "$FILE_ID" ]] || fail "the engine did not make the file's record and key"
  # The engine knows TestTotals already, and one test whose script has gone.
  local t
  for t in TestTotals TestObsolete; do
    seed_engine_record Test "{\"Test::FK_File\": \"$FILE_ID\", \"Test::ScriptName\": \"$t\"}" >/dev/null
  done
}

# --- requests -------------------------------------------------------------------------------

# request_body OPERATION LOG_ID [URL] [ADMIN_PASSWORD]: a body for Invoices.fmp12 with the
# account developer; the file's engine id, a UUID, as the text it is.
request_body() {
  jq -n --arg op "$1" --arg log "$2" --arg url "${3:-localhost}" --arg apw "${4:-$ADMIN_PASSWORD}" \
    --arg fpw "$FILE_PASSWORD" --arg file "$FILE_ID" '{
    operation: $op, log_refs: {log_id: $log, user_id: "u-1", project_id: "p-1"},
    server: {url: $url, admin_username: "admin", admin_password: $apw},
    file: {name: "Invoices.fmp12", id: $file, account: "developer", password: $fpw}}'
}

# post VIA PATH BODY: POST /quarn/api/v1/dev/PATH on dev through nginx with a verified
# certificate ("nginx") or straight to the handler ("loopback"). Sets RESP_STATUS, RESP_BODY.
post() {
  local via="$1" path="/quarn/api/v1/dev$2" body="$3" dir
  case "$via" in
    loopback) host_request dev POST "$path" -H 'Content-Type: application/json' --data "$body" ;;
    nginx)
      dir="$(mktemp -d "$(host_run_dir dev)/req.XXXXXX")"
      RESP_BODY="$dir/body"
      # shellcheck disable=SC2034 # read by assert_status
      RESP_STATUS="$(host_https dev "https://$(host_fqdn dev)$path" -X POST -H 'Content-Type: application/json' \
        --data "$body" -o "$RESP_BODY" -w '%{http_code}')" || fail "POST $path through nginx failed"
      ;;
    *) fail "post: no way '$via'" ;;
  esac
}


expect_refused() { # ERROR WHAT
  assert_status 400 "$2"
  assert_json_eq "$(jq -n --arg e "$1" '{error: $e}')" "$(cat "$RESP_BODY")" "$2"
}

# --- the engine's view -----------------------------------------------------------------------

wait_for_end() { # LOG_ID
  wait_for "the END line of log $1" 60 log_ended "$1"
}

# The {func} of the BEGIN and END lines for Invoices.fmp12. A remote server keeps the token
# of the Admin API session it was checked with (closed since).
work_of() { # FUNCTION OPERATION [URL]
  local url="${3:-localhost}" token=""
  [[ "$url" == localhost ]] || token=",\"token\":\"$MASK\""
  printf 'ModuleManager.%s {"operation":"%s","server":{"admin_username":"admin","admin_password":"%s","url":"%s"%s},"file_name":"Invoices.fmp12","file_id":"%s","file_record_id":%s,"account_name":"developer","account_password":"%s"}' \
    "$1" "$2" "$MASK" "$url" "$token" "$FILE_ID" "$FILE_RECORD" "$MASK"
}

# expect_activity LOG_ID OPERATION_ID FUNC WHAT [WORK LINE...]: the whole log, word for word.
expect_activity() {
  local log="$1" id="$2" func="$3" what="$4"
  shift 4
  assert_eq "$(operation_lines "$id" "$func" "$@")" "$(activity "$log")" "$what: activity log"
}

engine_tests() { # the engine's tests of the file as "name:file" in creation order
  host_sim dev ctl engine Test | jq -r '.[] | "\(.fieldData["Test::ScriptName"]):\(.fieldData["Test::FK_File"])"'
}

test_id() { # NAME: the key (a UUID) of the engine's test NAME
  host_sim dev ctl engine Test | jq -r --arg n "$1" '.[] | select(.fieldData["Test::ScriptName"] == $n) | .fieldData["Test::ID"]'
}

# The test runs made after the first COUNT, each as "{test}: {state} {duration}, ..." with
# the states written after its registration, in order.
test_runs_after() { # COUNT
  host_sim dev ctl engine TestRun | jq -r --argjson from "$1" '.[$from:][] |
    "\(.fieldData["TestRun::FK_Test"]): \([.edits[]?.fieldData | "\(.["TestRun::Status"]) \(.["TestRun::Duration"])"] | join(", "))"'
}

test_run_count() { host_sim dev ctl engine TestRun | jq length; }

# --- cases -------------------------------------------------------------------------------------

# refresh_and_run VIA CHANGED: a refresh, then a run of every test the engine then holds
# plus a script the file lacks.
refresh_and_run() {
  local via="$1" changed="$2" log="refresh-$1" id
  post "$via" "/files/$FILE_RECORD/tests/refresh" "$(request_body REFRESH_TESTS "$log" | jq '.script_folder = "Tests"')"
  id="$(accepted_operation "refresh through $via")"
  wait_for_end "$log"
  local -a found
  if [[ -z "$changed" ]]; then
    found=("INFO Found 3 test scripts in Tests" "INFO Found 2 test scripts in engine"
      "REPORT Added 2 tests" "REPORT Deleted 1 tests")
  else
    found=("INFO Found 3 test scripts in Tests" "INFO Found 3 test scripts in engine"
      "REPORT Added 1 tests" "REPORT Deleted 1 tests")
  fi
  local lines
  mapfile -t lines < <(tests_refresh_lines Invoices.fmp12 "${found[@]}")
  expect_activity "$log" "$id" "$(work_of refresh_tests REFRESH_TESTS)" "refresh through $via" "${lines[@]}"
  assert_eq 0 "$(host_sim dev ctl get state | jq '[.sessions.data[] | select(.database != "quarn-engine")] | length')" \
    "Data API sessions of Invoices.fmp12 left open"
}

case_refresh_and_run_through_nginx() {
  refresh_and_run nginx ""
  assert_eq "$(printf '%s\n' "TestTotals:$FILE_ID" "TestTaxes:$FILE_ID" "TestRounding:$FILE_ID")" \
    "$(engine_tests)" "the engine's tests after the refresh"
  run_every_test nginx TestRounding "Failed 0" "REPORT Script TestRounding returned 0"
}

case_refresh_and_run_through_loopback_after_a_design_change() {
  host_sim dev ctl post seed/file-scripts "$(jq -n --argjson s "$(test_scripts changed)" '{file: "Invoices.fmp12", scripts: $s}')" >/dev/null
  refresh_and_run loopback changed
  assert_eq "$(printf '%s\n' "TestTotals:$FILE_ID" "TestTaxes:$FILE_ID" "TestDates:$FILE_ID")" \
    "$(engine_tests)" "the engine's tests after the design change"
  run_every_test loopback TestDates "Completed 0" "REPORT Script TestDates returned 1"
}

# run_every_test VIA THIRD FINAL LINE: runs TestTotals, TestTaxes, THIRD (ending FINAL, its
# result line LINE) and NoSuchScript, the last through a test id of its own.
run_every_test() {
  local via="$1" third="$2" final="$3" third_line="$4" log="run-$1" id before
  local totals taxes other
  totals="$(test_id TestTotals)" taxes="$(test_id TestTaxes)" other="$(test_id "$third")"
  before="$(test_run_count)"
  post "$via" "/files/$FILE_RECORD/scripts/run" "$(request_body RUN_TESTS "$log" | jq \
    --arg a "$totals" --arg b "$taxes" --arg c "$other" --arg n "$third" \
    '.scripts = [{name: "TestTotals", test_id: $a}, {name: "TestTaxes", test_id: $b},
      {name: $n, test_id: $c}, {name: "NoSuchScript", test_id: $c}]')"
  id="$(accepted_operation "run through $via")"
  wait_for_end "$log"
  expect_activity "$log" "$id" "$(work_of run_fm_scripts RUN_TESTS)" "run through $via" \
    "INFO Starting script TestTotals..." "REPORT Script TestTotals returned 1" \
    "INFO Starting script TestTaxes..." "REPORT Script TestTaxes returned 1" \
    "INFO Starting script $third..." "$third_line" \
    "INFO Starting script NoSuchScript..." "WARNING Script NoSuchScript failed to run: $ODATA_REFUSAL"
  assert_eq "$(printf '%s\n' "$totals: Running... 0, Completed 2" "$taxes: Running... 0, Completed 0" \
    "$other: Running... 0, $final" "$other: Running... 0, OData Access Error or Invalid Script Name 0")" \
    "$(test_runs_after "$before")" "the test runs through $via"
}

# Admin API logins that prod's server has seen.
prod_admin_logins() {
  file_lines_with "$(host_path prod "$SIM_WORLD_IN_HOST/journal.jsonl")" '"/fmi/admin/api/v2/user/auth"'
}

case_refusals_before_any_step() {
  local lines_before logins_before via
  lines_before="$(host_sim dev ctl engine SubLog | jq length)"
  logins_before="$(prod_admin_logins)"
  for via in nginx loopback; do
    post "$via" "/files/12a/tests/refresh" "$(request_body REFRESH_TESTS refused)"
    expect_refused "file_record_id must be a record id (decimal digits)" "$via: a record id with a letter"
    post "$via" "/files/$FILE_RECORD/scripts/run" "$(request_body RUN_TESTS refused | jq '.file.name = "../Invoices.fmp12"')"
    expect_refused 'file.name must not contain "/" or "\"' "$via: a file name that climbs"
    post "$via" "/files/$FILE_RECORD/scripts/run" "$(request_body RUN_TESTS refused "$(host_fqdn prod)/fmi?x=1")"
    expect_refused "server.url must be a host name or address with an optional port (host[:port])" "$via: a server with a path"
    post "$via" "/files/$FILE_RECORD/tests/refresh" "$(request_body REFRESH_TESTS refused | jq 'del(.file.password)')"
    expect_refused "'password'" "$via: no file password"
    post "$via" "/files/$FILE_RECORD/tests/refresh" "$(request_body REFRESH_TESTS refused | jq 'del(.log_refs)')"
    expect_refused "Invalid json payload: Missing required logger fields." "$via: no log_refs"
  done
  assert_eq "$lines_before" "$(host_sim dev ctl engine SubLog | jq length)" "activity lines written for refused requests"
  assert_eq "$logins_before" "$(prod_admin_logins)" "Admin API logins on prod"
}

case_a_remote_server_is_checked_in_the_request() {
  local prod id before logins
  prod="$(host_fqdn prod)"
  before="$(test_run_count)"
  logins="$(prod_admin_logins)"
  post nginx "/files/$FILE_RECORD/scripts/run" "$(request_body RUN_TESTS remote-refused "$prod" wrong-password | jq '.scripts = []')"
  expect_refused "212 [Invalid user account and/or password; please try again]" "a wrong admin password for $prod"
  assert_eq "" "$(activity remote-refused)" "activity lines of the refused request"
  post loopback "/files/$FILE_RECORD/scripts/run" "$(request_body RUN_TESTS remote "$prod" | jq '.scripts = []')"
  id="$(accepted_operation "a run naming $prod")"
  wait_for_end remote
  expect_activity remote "$id" "$(work_of run_fm_scripts RUN_TESTS "$prod")" "an empty run naming $prod"
  assert_eq "$before" "$(test_run_count)" "test runs of an empty list"
  assert_eq "$((logins + 2))" "$(prod_admin_logins)" "Admin API logins on prod, the refused one included"
  assert_eq 0 "$(host_sim prod ctl get state | jq '[.sessions.admin // {} | .[]] | length')" "Admin API sessions left open on prod"
}

case_a_refresh_without_script_folder_fails_in_the_background() {
  local id
  post loopback "/files/$FILE_RECORD/tests/refresh" "$(request_body REFRESH_TESTS no-folder)"
  id="$(accepted_operation "a refresh without script_folder")"
  wait_for_end no-folder
  expect_activity no-folder "$id" "$(work_of refresh_tests REFRESH_TESTS)" "a refresh without script_folder" \
    "INFO Refreshing tests for Invoices.fmp12..." "INFO Authenticating with FileMaker Data API..." \
    "REPORT Succesfully authenticated with FileMaker Data API" "ERROR Error loading tests" \
    "INFO Closed FM Data API session"
  wait_for_lines "$(host_handler_stdout dev)" "ERROR: Error running operation: 'script_folder'"
}

case_no_secret_in_the_logs() {
  host_assert_no_secrets dev "$ADMIN_PASSWORD" "$FILE_PASSWORD" "$ENGINE_PASSWORD" "$ENGINE_AUTH_KEY"
  assert_not_contains "$(host_sim dev ctl engine SubLog)" "$FILE_PASSWORD" "activity lines"
  assert_not_contains "$(host_sim dev ctl engine SubLog)" "$ADMIN_PASSWORD" "activity lines"
}

e2e_init
two_hosts_up
seed_dev_host
host_start_role dev dev "$(info_json dev "" "$ENGINE_AUTH_KEY")"

run_case "through nginx: a refresh adds and deletes tests, a run records each test run" case_refresh_and_run_through_nginx
run_case "through 127.0.0.1:45712: the same after the file's design changed" case_refresh_and_run_through_loopback_after_a_design_change
run_case "bad ids, names and hosts are refused before any step" case_refusals_before_any_step
run_case "a remote server is checked through its Admin API in the request" case_a_remote_server_is_checked_in_the_request
run_case "a refresh without script_folder is accepted and fails in the background" case_a_refresh_without_script_folder_fails_in_the_background
run_case "no secret in the logs" case_no_secret_in_the_logs
finish_cases
