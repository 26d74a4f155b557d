#!/usr/bin/env bash
# A deployment of a module from the simulated dev host to the simulated prod host, asked of
# the development handler in one request: it clones the module, drives the production
# handler over HTTPS through prod's nginx with the API key, polls the migration and copies
# its statuses and log into the engine. Outcomes: success without and with a post-migration
# script (90, 95, 94), the script failing and the previous file returned (79), a failing
# tool (70), the time limit (71), a kill sent to prod while dev polls (73), memory and disk
# too small (81, 78), a production worker process killed mid-migration and the migration
# finished by the next poll, and prod's handler out of reach for a few polls. After each:
# the engine's status history, activity lines and forwarded log lines, the file's version
# (updated only on success), and the production file at its place, open, with the migrated
# data on success and the previous data otherwise.
#
# One pair of hosts serves every case: each case has its own migration id and engine
# records, and seeds prod's file afresh. Prod's handler runs under a clock the suite moves
# forward (lib/prod_migration.sh), dev's polls a second apart.
# shellcheck source-path=SCRIPTDIR
set -euo pipefail
# The production file's password is two letters, as some are: every activity line is
# compared word for word, so a mask put over "in" inside the handler's own texts shows.
E2E_PROD_FILE_PASSWORD=in
# The module as developers name theirs: blanks, several dots and letters beyond ASCII, so
# that a name cut at a blank or a dot, or quoted wrongly, on the way to prod shows.
E2E_PROD_FILE_NAME="Aufträge.2027 v1.5 Köln-Süd.fmp12"
# shellcheck source=lib/deployment.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/deployment.sh"

readonly SCRIPT=AfterMigration
PROD_HOST=""

to_run() { deployment_lines_to_run "$MODULE" "$PROD_HOST"; }
error_line() { deployment_error_line "$MODULE" "$PROD_HOST" "$1"; }

# expect_failed_after_start FINAL_STATUS ERROR [LINES]: the tool was started, then the
# deployment failed with ERROR after LINES; the engine's last status is FINAL_STATUS.
expect_failed_after_start() {
  expect_status_history "$1"
  expect_deployment_activity "$(to_run)
REPORT Started data migration
${3:+$3
}$(error_line "$2")"
}

# deploy [PAYLOAD]: a new deployment in use (see new_deployment) must be set up already;
# sends it and waits for its end.
deploy() {
  start_deployment "$(deployment_body "${1:-}")"
  wait_deployment_end
}

# each_deployment FUNCTION ROW...: for each ROW ("a|b|c"), a new deployment in use, then
# FUNCTION with the ROW's fields as its arguments. Every row runs; a failed one is cleaned
# up after (on_case_failure) and named when the case fails at the end.
each_deployment() {
  local fn="$1" row
  shift
  local -a fields failed=()
  for row in "$@"; do
    IFS='|' read -r -a fields <<<"$row"
    if ! (
      set -euo pipefail
      new_deployment
      "$fn" "${fields[@]}"
    ); then
      failed+=("$row")
      [[ -z "$CASE_CLEANUP" ]] || "$CASE_CLEANUP" || true
    fi
  done
  ((${#failed[@]} == 0)) || fail "rows that failed: $(printf '[%s] ' "${failed[@]}")"
}

# --- cases ---------------------------------------------------------------------------

case_success_without_script() {
  new_deployment
  deploy
  expect_status_history "90 Migration Succeeded" "90 Migration Succeeded"
  expect_deployment_activity "$(to_run)
$(deployment_success_lines "$MODULE")"
  expect_forwarded_log "success" "$(forwarded_success)"
  assert_contains "$(migration_log_lines)" "End: " "the forwarded log reaches the tool's end"
  expect_version_updated "success"
  expect_migrated_file "after success"
  expect_clone_kept
  expect_downtime_reported
}

# script_outcome RETURNED REVERT FINAL FILE: the script returns RETURNED (1 is success),
# the payload asks to REVERT on failure; the engine's last status is FINAL and the file
# afterwards is the migrated or the previous one.
script_outcome() {
  local returned="$1" revert="$2" final="$3" file="$4" code="${3%% *}"
  local reverted="Migration succeded, but post migration script failed, reverted to before migration."
  host_sim prod ctl post faults/odata "$(jq -nc --arg s "$SCRIPT" --arg r "$returned" --arg f "$MODULE" \
    '{file: $f, script: $s, code: 0, resultParameter: $r, message: "totals rebuilt"}')" >/dev/null
  deploy "$(with_script "$SCRIPT" "$revert")"
  expect_forwarded_log "script returning $returned, revert $revert" "$(forwarded_success)"
  if [[ "$file" == migrated ]]; then
    expect_status_history "$final" "$final"
    expect_deployment_activity "$(to_run)
$(deployment_success_lines "$MODULE" "$SCRIPT" "$code")"
    expect_version_updated "status $code"
    expect_migrated_file "after status $code"
  else
    expect_failed_after_start "$final" "Migration failed with error: $reverted" "$(script_reverted_lines "$SCRIPT")"
    expect_version_kept "status $code"
    expect_previous_file "after status $code"
  fi
  expect_downtime_reported
}

case_post_migration_script() {
  each_deployment script_outcome \
    "1|false|95 Migration succeded and post migration script succeeded|migrated" \
    "0|false|94 Migration succeded, but post migration script failed|migrated" \
    "0|true|79 Update Error|previous"
}

case_tool_failure() {
  new_deployment
  host_sim prod ctl post faults/migration \
    '{"behaviour": "fail", "exit_code": 3, "partial_target": true, "stderr": "FMDataMigration: disk error"}' >/dev/null
  deploy
  expect_failed_after_start "70 Update Error" "Migration failed with error: Update Error"
  expect_forwarded_log "tool failure" "$(forwarded_failure "FMDataMigration: disk error")"
  expect_version_kept "tool failure"
  expect_previous_file "after the tool failed"
  expect_downtime_reported
}

# ended_while_polled ENDING FINAL ERROR: while dev polls a hanging tool, the time limit
# passes on prod or a kill reaches prod (ENDING); prod stops the tool and returns the
# previous file, the deployment fails with ERROR and the engine's last status is FINAL.
ended_while_polled() {
  local ending="$1" final="$2" error="$3"
  host_sim prod ctl post faults/migration '{"behaviour": "hang", "partial_target": true}' >/dev/null
  start_deployment "$(deployment_body "$(payload | jq -c '.migration.max_duration = 1')")"
  wait_for "dev to poll the running migration" 60 polled_running
  if [[ "$ending" == kill ]]; then
    send_kill
    expect_message 200 "Successfully killed migration" "the kill sent to prod"
  else
    advance_handler_clock 61
  fi
  wait_deployment_end
  expect_failed_after_start "$final" "$error"
  assert_eq "$(forwarded_opening)
Migrat*********g..." "$(migration_log_lines | forwarded_shape)" "$ending: forwarded log lines"
  wait_for "the tool to end after the $ending" 10 no_tool_runs
  expect_version_kept "$ending"
  expect_previous_file "after the $ending"
  expect_downtime_reported
}

case_time_limit_and_kill() {
  each_deployment ended_while_polled \
    "time limit|71 Migration Timeout|Migration timed out" \
    "kill|73 Migration Canceled|Migration killed by user"
}

# run_refused SHORT CODE TEXT: memory or disk (SHORT) too small on prod: the run step is
# refused with TEXT, prod has set CODE and returned the file.
run_refused() {
  local short="$1" code="$2" text="$3"
  if [[ "$short" == memory ]]; then
    impose_memory_shortage
  else
    # The migration folder holds 4 MiB: the 2 MiB production file fits, 1.2 times its
    # size beside it does not.
    migration_folder_on_small_fs 4m
    pad_production_file $((2 * 1024 * 1024))
  fi
  deploy
  lift_memory_shortage
  expect_status_history "$code Update Error"
  # The development side asks prod to cancel the migration and checks the production file
  # is open: prod has returned it already, so there is nothing to cancel.
  local refused="500 : {\"message\":\"$text\"}"
  expect_deployment_activity "$(to_run)
ERROR Could not start data migration on target server : $refused
INFO No migration to cancel on target server
REPORT Production file $MODULE on $PROD_HOST is open
$(error_line "$refused")"
  assert_eq "" "$(migration_log_lines)" "$short: forwarded log lines"
  assert_eq 0 "$(tool_count)" "$short: migration tools started"
  expect_version_kept "$short too small"
  expect_previous_file "after the $short check"
  expect_downtime_reported
  lift_disk_shortage
}

case_memory_and_disk_too_small() {
  each_deployment run_refused \
    "memory|81|Not enough RAM available to run migration, need 4 gb. or 1.5 times the file size" \
    "disk|78|Not enough disk space available to run migration, need 1.2 times the file size"
}

log_shows_end() {
  send GET "/migration/$MIGRATION_ID/log" -H "$(with_key)"
  [[ "$(body)" == *"migration completed"* ]]
}

case_worker_killed_then_recovered_by_a_poll() {
  new_deployment
  host_sim prod ctl post faults/migration '{"behaviour": "run", "seconds": 4}' >/dev/null
  start_deployment "$(deployment_body "$(payload | jq -c '.migration.max_duration = 1')")"
  wait_for "the access line of the run" 30 run_has_worker
  host_exec prod kill -KILL "$(run_worker_pid)"
  # The tool finishes without its supervisor; dev's polls see the migration running.
  wait_for "the orphaned tool to finish" 20 log_shows_end
  wait_for "the orphaned tool to end" 10 no_tool_runs
  polled_running || fail "dev copied no running status while the tool ran"
  log_ended "$DEPLOY_LOG" && fail "the deployment ended before the migration was taken up"
  # The time limit and its grace pass: dev's next poll has prod take the migration up.
  advance_handler_clock $((60 + 120 + 5))
  wait_deployment_end
  expect_status_history "90 Migration Succeeded" "90 Migration Succeeded"
  expect_deployment_activity "$(to_run)
$(deployment_success_lines "$MODULE")"
  expect_forwarded_log "recovery" "$(forwarded_success 4)"
  expect_version_updated "recovery"
  expect_migrated_file "after the recovery"
  expect_downtime_reported
  host_wait_ready prod prod
}

# failed_status_reads: how many of dev's status reads failed in the deployment in use.
failed_status_reads() {
  activity "$DEPLOY_LOG" | grep -c "Could not check migration status on target server : " || true
}
two_reads_failed() { (($(failed_status_reads) >= 2)); }

case_prod_out_of_reach_for_a_few_polls() {
  new_deployment
  host_sim prod ctl post faults/migration '{"behaviour": "run", "seconds": 8}' >/dev/null
  start_deployment "$(deployment_body)"
  wait_for "dev to poll the running migration" 60 polled_running
  host_stop_nginx prod front
  wait_for "two of dev's status reads to fail" 20 two_reads_failed
  host_restart_nginx prod front
  wait_deployment_end
  expect_status_history "90 Migration Succeeded" "90 Migration Succeeded"
  local failed
  failed="$(failed_status_reads)"
  ((failed >= 2 && failed <= 4)) || fail "dev's failed reads: $failed (2 to 4 expected)"
  DEPLOY_ACTIVITY_FILTER="Could not check migration status on target server : " expect_deployment_activity "$(to_run)
$(deployment_success_lines "$MODULE")"
  expect_forwarded_log "after prod was back" "$(forwarded_success 8)"
  expect_version_updated "after prod was back"
  expect_migrated_file "after prod was back"
  expect_downtime_reported
}

# A rehearsal asked of dev: prod migrates an online copy, the production file stays open and
# unchanged, the engine's migration record and the version are not touched.
case_rehearsal() {
  new_deployment
  local before lines BASE
  before="$(sha_of "$PRODUCTION")"
  # shellcheck disable=SC2034 # read by send: this request goes to dev's development API
  BASE="https://$(host_fqdn dev)/quarn/api/v1/dev"
  send POST /projects/P1/deployments/7/rehearse -H 'Content-Type: application/json' \
    --data "$(deployment_body)"
  accepted_operation "the rehearsal request" >/dev/null
  wait_deployment_end
  lines="$(activity "$DEPLOY_LOG")"
  assert_contains "$lines" "INFO == Summary ==" "the rehearsal's summary"
  assert_match "$lines" "REPORT Rehearsal of $MODULE on $PROD_HOST: the data migration took [0-9]+ s; the production file would be out of service for about [0-9]+ s" \
    "the rehearsal's report"
  assert_eq "" "$(status_history)" "the engine's migration statuses after a rehearsal"
  assert_eq "$before" "$(sha_of "$PRODUCTION")" "the production file after the rehearsal"
  assert_eq Normal "$(hosted_status)" "the production file in the server after the rehearsal"
  expect_version_kept "after the rehearsal"
}

case_no_secret_anywhere() {
  host_assert_no_secrets dev "$ADMIN_PASSWORD" "$ENGINE_PASSWORD" "$ENGINE_AUTH_KEY" "$API_KEY" "$FILE_PASSWORD" \
    "$DEV_PASSWORD"
  host_assert_no_secrets prod "$API_KEY" "$ADMIN_PASSWORD" "$FILE_PASSWORD" "$DEV_PASSWORD"
  local engine secret place=0
  engine="$(host_run_dir dev)/engine-lines.json"
  { host_sim dev ctl engine SubLog; host_sim dev ctl engine MigrationLog; } >"$engine"
  for secret in "$ADMIN_PASSWORD" "$API_KEY" "$FILE_PASSWORD" "$DEV_PASSWORD"; do
    place=$((place + 1))
    ! holds_secret "$secret" "$engine" || fail "the engine's activity and migration log lines hold secret $place"
  done
}

# After a failed case: no shortage or tool left behind, prod's faults lifted and its front
# up; the latest activity lines for the reader.
clean_after_failure() {
  lift_memory_shortage
  lift_disk_shortage
  local pid
  for pid in $(host_exec prod pgrep -f "FMDataMigration " || true); do
    host_exec prod kill -KILL "$pid" || true
  done
  host_sim prod ctl clear-faults >/dev/null || true
  [[ -s "$(host_nginx_dir prod front)/nginx.pid" ]] || host_restart_nginx prod front || true
  echo "latest activity lines:" >&2
  host_sim dev ctl engine SubLog | jq -r '.[-40:][] | .fieldData
    | "\(.["SubLog::FK_Log"]) \(.["SubLog::Type"]) \(.["SubLog::Details"])"' >&2 || true
}

e2e_init
deployment_hosts_up
PROD_HOST="$(host_fqdn prod)"
on_case_failure clean_after_failure

run_case "success: the migrated file in service and open, the version updated (90)" case_success_without_script
run_case "post-migration script: succeeded (95), failed (94), failed and the previous file returned (79)" \
  case_post_migration_script
run_case "tool failure: the previous file returned, the version kept (70)" case_tool_failure
run_case "time limit (71) and a kill sent to prod (73) while dev polls: the previous file returned" \
  case_time_limit_and_kill
run_case "memory (81) and disk (78) too small: the run refused, the previous file returned" \
  case_memory_and_disk_too_small
run_case "a production worker killed mid-migration: dev's next poll has the migration finished" \
  case_worker_killed_then_recovered_by_a_poll
run_case "prod's handler out of reach for a few polls: the deployment goes on" case_prod_out_of_reach_for_a_few_polls
run_case "a rehearsal: the report, the production file open and unchanged, no engine status" case_rehearsal
run_case "no secret in the logs or the engine" case_no_secret_anywhere
finish_cases
