# shellcheck shell=bash source-path=SCRIPTDIR
# A deployment from the simulated dev host to the simulated prod host: the development
# handler on dev, with its engine, drives the production handler on prod through prod's
# nginx over HTTPS with the API key, as one request to dev asks it to. This file seeds the
# engine records a deployment writes to (the Migration record and the production file's
# @Files record), sends the request, and reads back what the engine kept: the Migration
# record's status history, the forwarded MigrationLog lines, the activity lines and the
# file's version.
#
#   source "$(dirname "${BASH_SOURCE[0]}")/lib/deployment.sh"
#   deployment_hosts_up                 # both hosts, both handlers ready
#   new_deployment                      # a migration id and its engine records
#   start_deployment "$(deployment_body)"; wait_deployment_end
#   expect_status_history "90 Migration Succeeded" "90 Migration Succeeded"

if [[ -n "${QUARN_E2E_DEPLOYMENT_SH:-}" ]]; then
  return 0
fi
QUARN_E2E_DEPLOYMENT_SH=1

# shellcheck source=prod_migration.sh
source "$(dirname "${BASH_SOURCE[0]}")/prod_migration.sh"
# shellcheck source=activity.sh
source "$(dirname "${BASH_SOURCE[0]}")/activity.sh"
# shellcheck source=dev_lines.sh
source "$(dirname "${BASH_SOURCE[0]}")/dev_lines.sh"

ENGINE_PASSWORD="$(real_secret engine-41)"
readonly ENGINE_PASSWORD
ENGINE_AUTH_KEY="$(printf 'engine-api:%s' "$ENGINE_PASSWORD" | base64 -w0)"
readonly ENGINE_AUTH_KEY
e2e_secrets ENGINE_PASSWORD ENGINE_AUTH_KEY
# The module: the production file, the same name on dev (lib/prod_migration.sh).
readonly MODULE="$PROD_FILE"
readonly FROM_VERSION=1.4 TO_VERSION=1.5
# Seconds between two status polls of the development side: short, so that a suite sees
# many polls in little time.
readonly POLL_SECONDS=1

DEPLOY_LOG=""       # the activity log of the deployment in use
MIGRATION_RECORD="" # its engine Migration record
FILE_RECORD=""      # the engine @Files record of the production file

# deployment_hosts_up: both hosts; prod's handler under the suite's clock, dev's handler
# with its engine and the module's new version (design 2) hosted and open.
deployment_hosts_up() {
  prod_hosts_up
  prod_handler_start_with_clock
  deployment_dev_up
}

# deployment_dev_up: on dev, the engine account, the module's new version (design 2) hosted
# and open, and the handler in the dev role.
deployment_dev_up() {
  host_sim dev ctl seed-engine-account engine-api "$ENGINE_PASSWORD" >/dev/null
  host_sim dev ctl post seed/file "$(jq -nc --arg pw "$DEV_PASSWORD" --arg name "$MODULE" \
    '{name: $name, open: true, design_version: 2, accounts: [{account: "dev", password: $pw}]}')" >/dev/null
  host_start_role dev dev "$(dev_info_json "$ENGINE_AUTH_KEY" "$POLL_SECONDS")"
}

# new_deployment: a new migration id, its Migration record, the production file's record at
# FROM_VERSION, and prod's file as new and open with no fault left.
new_deployment() {
  use_migration "$(new_id)"
  DEPLOY_LOG="deploy-$MIGRATION_ID"
  local file_key
  read -r FILE_RECORD file_key < <(seed_engine_record @Files "$(jq -nc --arg name "$MODULE" --arg v "$FROM_VERSION" \
    '{"File::FK_Server": 2, "File::Name": $name, "File::Version": $v}')")
  # Keyed as a real engine keys it: by the migration's id, naming the file by its key.
  read -r MIGRATION_RECORD _ < <(seed_engine_record Migration "$(jq -nc --arg id "$MIGRATION_ID" --arg f "$file_key" \
    '{"Migration::ID": $id, "Migration::FK_File": $f}')")
  [[ "$FILE_RECORD" =~ ^[0-9]+$ && -n "$file_key" && "$MIGRATION_RECORD" =~ ^[0-9]+$ ]] ||
    fail "the engine did not make the deployment's records"
  host_sim prod ctl clear-faults >/dev/null
  seed_production_file
  ORIGINAL_DATA="$(data_of "$PRODUCTION")"
}

# deployment_body [PAYLOAD]: the deployment request of the deployment in use: the payload
# (by default without a post-migration script) with the dev file, the engine records and
# the activity log.
deployment_body() {
  local body="${1:-}"
  [[ -n "$body" ]] || body="$(payload)"
  jq -c --arg path "filelinux:$DATABASES/" --arg log "$DEPLOY_LOG" --argjson record "$MIGRATION_RECORD" \
    --argjson file "$FILE_RECORD" --arg from "$FROM_VERSION" --arg to "$TO_VERSION" '
    .dev.file.path = $path | .prod.file.record_id = $file
    | .migration += {record_id: $record, deployment_id: 7, expected_duration: 1, scheduled_start: 0,
                     from_version: $from, to_version: $to}
    | .log_refs = {log_id: $log, user_id: "U-3", project_id: "P1"}' <<<"$body"
}

# start_deployment BODY: the deployment request to dev's handler through dev's nginx; it
# must be accepted.
start_deployment() {
  local BASE # send goes to dev's development API for this request
  BASE="https://$(host_fqdn dev)/quarn/api/v1/dev"
  send POST /projects/P1/deployments/7/update -H 'Content-Type: application/json' --data "$1"
  accepted_operation "the deployment request" >/dev/null
}

# wait_deployment_end: waits for the END line of the deployment's operation.
wait_deployment_end() {
  wait_for "the END line of deployment $MIGRATION_ID" 60 log_ended "$DEPLOY_LOG"
}

# --- what the engine kept ----------------------------------------------------------------

status_history() { migration_statuses "$MIGRATION_RECORD"; }

# polled_running: true once the development side has copied a running status of prod's
# tool into the engine.
polled_running() { status_history | grep -q '^51 '; }

readonly STEP_STATUSES="30 Cloning module...
40 Initializing...
41 Deploying clone...
42 Closing prod file...
43 Starting migration...
50 Migrating..."

# expect_status_history FINAL_LINE...: the statuses of the steps, then those of the polls
# (51 or 52, any number), then the FINAL_LINEs ("code text" each).
expect_status_history() {
  local seen final polls count
  seen="$(status_history)"
  final="$(printf '%s\n' "$@")"
  count="$(grep -c '' <<<"$seen" || true)"
  assert_eq "$STEP_STATUSES" "$(head -n 6 <<<"$seen")" "the engine's statuses of the steps"
  assert_eq "$final" "$(tail -n $# <<<"$seen")" "the engine's last statuses"
  polls=""
  ((count <= 6 + $#)) || polls="$(sed -n "7,$((count - $#))p" <<<"$seen")"
  if [[ -n "$polls" ]] && grep -vqE '^(51 Migrating\.\.\.|52 Running Script\.\.\.)$' <<<"$polls"; then
    fail "the engine's statuses between the steps and the end are not all polled running statuses: $(show "$seen")"
  fi
}

# forwarded_lines: the lines of prod's migration log the development side forwards: the
# log's lines trimmed, each text once, up to the first line that begins with "End:".
forwarded_lines() {
  send GET "/migration/$MIGRATION_ID/log" -H "$(with_key)"
  assert_status 200 "the migration's log"
  jq -Rrs 'gsub("^\\s+|\\s+$"; "") | split("\n") | map(gsub("^\\s+|\\s+$"; ""))
    | reduce .[] as $line ({sent: [], ended: false};
        if .ended then . else
          (if any(.sent[]; . == $line) then . else .sent += [$line] end) | .ended = ($line | startswith("End:"))
        end)
    | .sent[]' "$RESP_BODY"
}

migration_log_lines() { migration_log_of "$MIGRATION_ID"; }

# forwarded_shape: lines with the tool's times as <time>.
forwarded_shape() { sed -E 's/[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}/<time>/g'; }

# The tool's log lines as the engine must hold them, written out for the production file's
# password "in" (deploy_test): text from outside the handler has every secret masked
# wherever it occurs, inside the tool's words too ("Beg*********" for "Begin").
readonly MASKED_BEGIN="Beg*********: <time>"
# forwarded_opening: the tool's first lines, up to its beginning.
forwarded_opening() {
  local folder="$QUARN_HOME_IN_HOST/migrations/$MIGRATION_ID"
  printf '%s\n' "FileMaker Data Migration Tool (fms-sim)" "Source: $folder/${PROD_STEM}_source.fmp12" \
    "Clone: $folder/${PROD_STEM}_clone.fmp12" "Target: $folder/${PROD_STEM}_target.fmp12" "$MASKED_BEGIN"
}
# forwarded_success [SECONDS]: a tool that ran (for SECONDS, counting them) and migrated
# the 42 records of the table "Main".
forwarded_success() {
  forwarded_opening
  local i
  for ((i = 0; i < ${1:-0}; i++)); do printf 'Migrat*********g... (%d s)\n' "$i"; done
  printf '%s\n' 'Table "Ma*********": 42 records migrated' "== Summary ==" "Records not migrated: 0" \
    "End: <time>, migration completed"
}
# forwarded_failure STDERR: a tool that wrote STDERR and failed with "Migration failed".
forwarded_failure() {
  forwarded_opening
  printf '%s\n' "$1" "Error: Migration failed" "End: <time>, migration failed"
}

# expect_forwarded_log WHAT EXPECTED: the engine holds the EXPECTED lines of prod's log
# (times as <time>), which holds the tool's own words unmasked.
expect_forwarded_log() {
  assert_contains "$(forwarded_lines)" "Begin: " "$1: prod's migration log"
  assert_eq "$2" "$(migration_log_lines | forwarded_shape)" "$1: the MigrationLog lines"
}

# file_version: the production file's version in the engine and how many edits set it.
file_version() {
  host_sim dev ctl engine @Files | jq -r --arg id "$FILE_RECORD" \
    '.[] | select(.recordId == $id) | "\(.fieldData["File::Version"]) \((.edits // []) | length)"'
}
expect_version_updated() { assert_eq "$TO_VERSION 1" "$(file_version)" "$1: version and its edits"; }
expect_version_kept() { assert_eq "$FROM_VERSION 0" "$(file_version)" "$1: version and its edits"; }

# The line that tells how long the production file was out of service, in any of its forms.
readonly DOWNTIME_ERE='^(INFO|WARNING) Production file .* out of service'

# deployment_activity: the deployment's activity lines by shape (activity_shape), without
# the downtime line (expect_downtime_reported checks it) and without the lines that hold
# DEPLOY_ACTIVITY_FILTER when it is set.
deployment_activity() {
  activity "$DEPLOY_LOG" | activity_shape | grep -vE "$DOWNTIME_ERE" |
    { if [[ -n "${DEPLOY_ACTIVITY_FILTER:-}" ]]; then grep -vF -- "$DEPLOY_ACTIVITY_FILTER"; else cat; fi; }
}

# expect_deployment_activity WORK_LINES: the deployment's whole activity log but the
# downtime line.
expect_deployment_activity() {
  local expected seen
  expected="$(operation_lines "<operation id>" "ModuleManager.deploy_and_update {...}" "$1")"
  seen="$(deployment_activity)"
  [[ "$expected" == "$seen" ]] ||
    fail "activity lines differ (- expected, + seen):
$(diff <(printf '%s\n' "$expected") <(printf '%s\n' "$seen") || true)"
}

# expect_downtime_reported: the last line of the work tells in whole seconds how long the
# production file was out of service.
expect_downtime_reported() {
  local last
  last="$(activity "$DEPLOY_LOG" | tail -n 2 | head -n 1)"
  assert_match "$last" "^INFO Production file $MODULE was out of service for [0-9]+ s\$" "the downtime line"
}

# The clone of the module stays in the clone folder on dev.
expect_clone_kept() {
  host_exec dev test -f "$QUARN_HOME_IN_HOST/clones/$MIGRATION_ID/${MODULE%.fmp12}_clone.fmp12" ||
    fail "no clone in dev's clone folder of $MIGRATION_ID"
}
