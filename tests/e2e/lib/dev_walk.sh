# shellcheck shell=bash source-path=SCRIPTDIR
# A FileMaker developer's walk through the development handler on the simulated dev host,
# over HTTPS (https://dev.quarn.test/quarn/api/v1/dev/...): close and open the module file,
# commit it, branch it, release the version, refresh its tests, run them, rehearse the
# deployment (the prediction of the production file's time out of service), and deploy the
# module to the prod host. Each step prints its request (secrets masked) and the reply,
# follows the engine's activity lines of its operation as they arrive (the deployment also
# its status codes and forwarded log lines), and compares them with the lines the step
# must write (the work's texts word for word, operation ids, the BEGIN/END arguments and
# the downtime's seconds by shape).
#
# The caller seeds the host and sets, before walk_run:
#   WALK_DIR            a folder for the steps' request bodies (kept for reruns by hand)
#   WALK_ADMIN_PASSWORD the dev server's Admin API password of account "admin"
#   WALK_FILE_PASSWORD  the module file's account "developer"
#   WALK_MODULE_FILE    the hosted module file's name (its stem names the module in URLs)
#   WALK_FILE_RECORD    the engine's @Files record of the hosted module file (a number)
#   WALK_FILE_ID        its key (the engine's id of the file, a UUID)
#   WALK_SERVER         the engine's id of the dev server
#   WALK_PROJECT WALK_MODULE WALK_MAIN_BRANCH WALK_NEW_BRANCH_ID  engine ids (UUIDs)
#   WALK_NEW_BRANCH     the name of the branch the walk makes (its file must not exist)
#   WALK_RELEASE_TARGET a hosted file the release goes over
#   WALK_API_KEY        the prod handler's API key
#   WALK_PROD_SERVER WALK_PROD_FILE_RECORD WALK_MIGRATION_RECORD  engine ids of the prod
#                       server, its copy of the module file and the deployment's Migration
# and reads WALK_STEPS (each "NUMBER NAME METHOD URL") and WALK_DIR's files afterwards.

if [[ -n "${QUARN_E2E_DEV_WALK_SH:-}" ]]; then
  return 0
fi
QUARN_E2E_DEV_WALK_SH=1

# shellcheck source=activity.sh
source "$(dirname "${BASH_SOURCE[0]}")/activity.sh"
# shellcheck source=dev_lines.sh
source "$(dirname "${BASH_SOURCE[0]}")/dev_lines.sh"

readonly WALK_DATABASES_PATH="filelinux:$FMS_HOME_IN_HOST/Data/Databases/"
readonly WALK_SECONDS_PER_STEP=60
WALK_STEPS=()
WALK_COUNT=0

# mask_secrets: stdin's JSON with every password, key and token shown as *********.
mask_secrets() {
  jq -c 'walk(if type == "object" then with_entries(if (.key | test("password|key|token|secret"; "i"))
    and (.value | type) == "string" then .value = "*********" else . end) else . end)'
}

# walk_log NAME: the activity log of one step of this walk.
walk_log() { printf 'walk-%s\n' "$1"; }

# The members every request names: its log, the local server and its administrator.
walk_request() { # OPERATION STEP
  jq -nc --arg op "$1" --arg log "$(walk_log "$2")" --arg pw "$WALK_ADMIN_PASSWORD" --argjson server "$WALK_SERVER" '{
    operation: $op, log_refs: {log_id: $log, user_id: "developer", project_id: "Invoicing"},
    server: {id: $server, url: "localhost", admin_username: "admin", admin_password: $pw}}'
}

file_status_body() { # OPERATION STEP
  walk_request "$1" "$2" | jq -c --arg name "$WALK_MODULE_FILE" --arg path "$WALK_DATABASES_PATH" \
    '. + {file: {name: $name, path: $path}}'
}

# A body of the version control endpoints: the commit, the module and the hosted file.
version_body() { # OPERATION STEP BRANCH_ID
  walk_request "$1" "$2" | jq -c --arg name "$WALK_MODULE_FILE" --arg path "$WALK_DATABASES_PATH" \
    --arg mod "$WALK_MODULE" --arg branch "$3" --argjson file "$WALK_FILE_RECORD" '. + {
    commit: {message: "Totals rounded per line", type: "fix", author: "ada", tag: "v1.1", backup_type: "Backup"},
    module: {id: $mod, name: $name}, branch: {id: $branch},
    file: {name: $name, path: $path, record_id: $file}}'
}

tests_body() { # OPERATION STEP
  walk_request "$1" "$2" | jq -c --arg name "$WALK_MODULE_FILE" --arg pw "$WALK_FILE_PASSWORD" \
    --arg file "$WALK_FILE_ID" '. + {file: {name: $name, id: $file, account: "developer", password: $pw}}'
}

# The engine's tests of the module file as [{name, test_id}], in the engine's order.
engine_tests_of_file() {
  host_sim dev ctl engine Test | jq -c --arg file "$WALK_FILE_ID" '[.[]
    | select((.fieldData["Test::FK_File"] | tostring) == $file)
    | {name: .fieldData["Test::ScriptName"], test_id: .fieldData["Test::ID"]}]'
}

latest_short_hash() {
  host_sim dev ctl engine ModuleCommit | jq -r '.[-1].fieldData["ModuleCommit::HashShort"] // ""'
}

# walk_send METHOD URL BODY_FILE: the request over HTTPS from inside dev, the certificate
# verified; prints the reply's body and, on its last line, its status.
walk_send() {
  host_https dev "$2" -X "$1" -H 'Content-Type: application/json' --data "@$3" -w '\n%{http_code}'
}

# walk_step NAME TITLE METHOD PATH BODY WORK EXPECTED_FUNCTION [STREAMS]: one step, shown
# as it happens; WORK is the ModuleManager function its BEGIN and END lines name, and
# EXPECTED_FUNCTION prints the work's lines once the step has ended. STREAMS names commands
# whose new lines are shown beside the activity lines (follow_activity). Status 1 (after a
# FAIL line naming the step) when the request is refused or the lines differ.
walk_step() {
  local name="$1" title="$2" method="$3" body="$5" func="ModuleManager.$6 {...}" expect="$7"
  local url log file reply status
  local -a streams=()
  [[ -z "${8:-}" ]] || read -r -a streams <<<"$8"
  url="https://$(host_fqdn dev)/quarn/api/v1/dev$4"
  if [[ -z "$body" ]]; then
    printf 'FAIL: walk step %s: its request body could not be made\n' "$name"
    return 1
  fi
  log="$(walk_log "$name")"
  WALK_COUNT=$((WALK_COUNT + 1))
  file="$WALK_DIR/$WALK_COUNT-$name.json"
  (umask 077 && printf '%s\n' "$body" >"$file")
  WALK_STEPS+=("$WALK_COUNT $name $method $url")
  printf '\n--- step %d, %s: %s\n    %s %s\n    %s\n' "$WALK_COUNT" "$name" "$title" "$method" "$url" "$(mask_secrets <<<"$body")"
  reply="$(walk_send "$method" "$url" "$file" 2>&1)" || true
  status="$(tail -n 1 <<<"$reply")"
  printf '    -> %s %s\n    activity log %s:\n' "$status" "$(sed '$d' <<<"$reply")" "$log"
  if [[ "$status" != 200 ]]; then
    printf 'FAIL: walk step %s: the request was not accepted (HTTP %s)\n' "$name" "$status"
    return 1
  fi
  if ! follow_activity "$log" "$WALK_SECONDS_PER_STEP" "${streams[@]}"; then
    printf 'FAIL: walk step %s: no END line within %d s\n' "$name" "$WALK_SECONDS_PER_STEP"
    return 1
  fi
  walk_compare "$name" "$(operation_lines "<operation id>" "$func" "$("$expect")")" "$(activity "$log" | activity_shape)"
}

# walk_compare NAME EXPECTED SEEN: PASS, or FAIL with the difference (- expected, + seen).
walk_compare() {
  if [[ "$2" == "$3" ]]; then
    printf 'PASS: walk step %s: %d activity lines as expected\n' "$1" "$(grep -c '' <<<"$3")"
    return 0
  fi
  printf 'FAIL: walk step %s: activity lines differ (- expected, + seen):\n' "$1"
  diff <(printf '%s\n' "$2") <(printf '%s\n' "$3") | sed 's/^/    /' || true
  return 1
}

# --- the steps' expected work lines -------------------------------------------------------

expect_closed() { printf '%s\n' "REPORT Closed $WALK_MODULE_FILE"; }
expect_opened() { printf '%s\n' "REPORT Opened $WALK_MODULE_FILE"; }
expect_commit() { commit_lines "$WALK_MODULE_FILE" main "$(latest_short_hash)"; }
expect_branch() { branch_lines "$WALK_MODULE_FILE" "$WALK_NEW_BRANCH" "$(latest_short_hash)"; }
expect_release() { release_lines "${WALK_MODULE_FILE%.fmp12}_main_$WALK_HASH.fmp12" "$WALK_RELEASE_TARGET"; }

# The refresh finds TestTotals, TestTaxes and TestRounding in the folder Tests; the engine
# held TestTotals and TestLegacy, whose script is gone.
expect_refresh() {
  tests_refresh_lines "$WALK_MODULE_FILE" "INFO Found 3 test scripts in Tests" "INFO Found 2 test scripts in engine" \
    "REPORT Added 2 tests" "REPORT Deleted 1 tests"
}

expect_run() {
  local name
  for name in $(jq -r '.[].name' <<<"$WALK_TESTS"); do
    printf '%s\n' "INFO Starting script $name..." "REPORT Script $name returned $([[ "$name" == TestRounding ]] && echo 0 || echo 1)"
  done
}

readonly WALK_PROD_HOST="prod.$TWO_HOSTS_DOMAIN"
expect_deploy() {
  deployment_lines_to_run "$WALK_MODULE_FILE" "$WALK_PROD_HOST"
  deployment_success_lines "$WALK_MODULE_FILE"
  downtime_line "$WALK_MODULE_FILE"
}

# The rehearsal: the module's clone migrated over an online copy of prod's file, which stays
# open; the tool's summary, then the prediction (the seconds as <n>: activity_shape).
expect_rehearse() {
  printf '%s\n' "INFO Rehearsing the update of $WALK_MODULE_FILE on $WALK_PROD_HOST..." \
    "$(backup_lines "$WALK_MODULE_FILE" "${WALK_MODULE_FILE%.fmp12}_clone.fmp12" clone)" \
    "INFO == Summary ==" "INFO Records not migrated: 0" "INFO End: <time>, migration completed" \
    "REPORT Rehearsal of $WALK_MODULE_FILE on $WALK_PROD_HOST: the data migration took <n> s; the production file would be out of service for about <n> s"
}

# --- the deployment to prod ---------------------------------------------------------------

WALK_MIGRATION_ID="" # the deployment's migration

# What the deployment copies into the engine, shown as it arrives.
walk_statuses() { migration_statuses "$WALK_MIGRATION_RECORD" | sed 's/^/status /'; }
walk_forwarded_log() { migration_log_of "$WALK_MIGRATION_ID" | sed 's/^/migration log: /'; }

# The deployment request: the module on dev over its copy on prod, both reached with the
# file's account "developer", no post-migration script.
deploy_body() { # [STEP]: the step whose activity log it names (deploy)
  walk_request UPDATE_FILE "${1:-deploy}" | jq -c --arg name "$WALK_MODULE_FILE" --arg path "$WALK_DATABASES_PATH" \
    --arg fpw "$WALK_FILE_PASSWORD" --arg key "$WALK_API_KEY" --arg prod "$WALK_PROD_HOST" \
    --arg id "$WALK_MIGRATION_ID" --argjson prod_server "$WALK_PROD_SERVER" \
    --argjson prod_file "$WALK_PROD_FILE_RECORD" --argjson record "$WALK_MIGRATION_RECORD" '
    (.server | {id, url, admin_account: .admin_username, admin_password}) as $dev_server
    | del(.server) + {
    dev: {server: $dev_server, file: {name: $name, path: $path, account: "developer", password: $fpw, ear_key: ""}},
    prod: {server: {id: $prod_server, url: $prod, admin_account: "admin", admin_password: $dev_server.admin_password,
                    api_key: $key},
           file: {name: $name, path: $path, record_id: $prod_file, account: "developer", password: $fpw, ear_key: ""}},
    migration: {id: $id, record_id: $record, deployment_id: 1, expected_duration: 1, max_duration: 5,
                from_version: "1.0", to_version: "1.1", scheduled_start: 0, auto_delete_source: false,
                settings: {ignore_accounts: false, ignore_fonts: false, ignore_valuelists: false,
                           rebuild_indexes: false, reevaluate_calculations: false},
                post_script: {enabled: false, name: "", params: "", param_type: "None", revert_on_failure: false}}}'
}

# --- the walk --------------------------------------------------------------------------

WALK_HASH=""  # the short hash of the walk's commit on main
WALK_TESTS="" # the tests the run runs

# walk_run: every step in order; stops at the first that fails (later steps build on it).
walk_run() {
  local file="/files/$WALK_FILE_RECORD" project="/projects/$WALK_PROJECT/branches" module
  # The module in the URL paths, percent-encoded (its name may hold blanks and letters beyond ASCII).
  module="$(jq -rn --arg m "$WALK_MODULE_FILE" '$m | @uri')"
  walk_step close "close the module file" POST "$file/status" "$(file_status_body CLOSE_FILE close)" \
    change_file_status expect_closed &&
    walk_step open "open it again" POST "$file/status" "$(file_status_body OPEN_FILE open)" \
      change_file_status expect_opened &&
    walk_step commit "commit it on main" POST "$project/main/modules/$module/commit" \
      "$(version_body COMMIT_FILE commit "$WALK_MAIN_BRANCH")" make_commit expect_commit &&
    WALK_HASH="$(latest_short_hash)" &&
    walk_step branch "branch it as $WALK_NEW_BRANCH" POST "$project/$WALK_NEW_BRANCH/modules" \
      "$(version_body BRANCH_FILE branch "$WALK_NEW_BRANCH_ID")" branch expect_branch &&
    walk_step release "release main's version $WALK_HASH over $WALK_RELEASE_TARGET" POST \
      "$project/main/modules/${module%.fmp12}/commits/$WALK_HASH/release" "$(release_body)" release expect_release &&
    walk_step refresh "refresh its tests from the folder Tests" POST "$file/tests/refresh" \
      "$(tests_body REFRESH_TESTS refresh | jq -c '. + {script_folder: "Tests"}')" refresh_tests expect_refresh &&
    WALK_TESTS="$(engine_tests_of_file)" &&
    walk_step run "run its tests" POST "$file/scripts/run" \
      "$(tests_body RUN_TESTS run | jq -c --argjson t "$WALK_TESTS" '. + {scripts: $t}')" run_fm_scripts expect_run &&
    WALK_MIGRATION_ID="$(cat /proc/sys/kernel/random/uuid)" &&
    walk_step rehearse "rehearse the deployment to $WALK_PROD_HOST: how long prod's file would be out of service" POST \
      "/projects/$WALK_PROJECT/deployments/1/rehearse" "$(deploy_body rehearse)" rehearse_deployment expect_rehearse &&
    walk_step deploy "deploy it to $WALK_PROD_HOST by data migration" POST \
      "/projects/$WALK_PROJECT/deployments/1/update" "$(deploy_body)" deploy_and_update expect_deploy \
      "walk_statuses walk_forwarded_log"
}

release_body() {
  version_body RELEASE_FILE release "$WALK_MAIN_BRANCH" | jq -c --arg target "$WALK_RELEASE_TARGET" \
    --arg path "$WALK_DATABASES_PATH" '.commit.merges = "main" | . + {release: {target: {file: {name: $target, path: $path}}}}'
}
