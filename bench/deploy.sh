#!/usr/bin/env bash
# How long a deployment leaves the production file out of service, against the migration
# tool's own run: one deployment asked of the development handler on the simulated dev host
# to the production handler on the simulated prod host, for a production file of 1 GiB.
# The simulated server records when each fmsadmin call and each tool run took effect (in
# milliseconds); the file is out of service from the close of the production file to its
# opening after the migration. Goal: under 5 s beyond the tool's own run when the migration
# folder and the databases share a file system. The handler's own account of the downtime
# (whole seconds, in the state file and the activity line) is shown beside it, and so is
# the prediction of a rehearsal (the production handler's rehearse step) of the same clone
# on a production file of the same size: the rehearsed tool time plus the handler's own
# time around the tool, the figure this benchmark measures as "beyond the tool".
#
# Run as root from a configured and built tree:
#   QUARN_BUILD_DIR=build QUARN_SOURCE_DIR=. bash bench/deploy.sh
# or `cmake --build build --target bench_deploy`. BENCH_DEPLOY_MIB sets the size (1024).
# shellcheck source-path=SCRIPTDIR
set -euo pipefail
# shellcheck source=../tests/e2e/lib/deployment.sh
source "$(dirname "${BASH_SOURCE[0]}")/../tests/e2e/lib/deployment.sh"
# Measured on a quiet host: no process listing is watched for the secret scan.
# shellcheck disable=SC2034 # read by lib/secret_scan.sh
E2E_WATCH_HOSTS=0

readonly FILE_MIB="${BENCH_DEPLOY_MIB:-1024}" GOAL_SECONDS=5

# grow_production_file MIB: white space after the production file's content, up to MIB.
grow_production_file() {
  local bytes=$(($1 * 1024 * 1024 - $(stat -c %s "$PRODUCTION")))
  ((bytes <= 0)) || head -c "$bytes" /dev/zero | tr '\0' ' ' >>"$PRODUCTION"
}

# same_file_system: yes when the migration folder and the databases share a file system.
same_file_system() {
  local databases migrations
  databases="$(stat -c %d "$(dirname "$PRODUCTION")")"
  migrations="$(stat -c %d "$(dirname "$FOLDER")")"
  [[ "$databases" == "$migrations" ]] && echo yes || echo no
}

# downtime_times: "closed_ms tool_began_ms tool_ended_ms reopened_ms" of the migration in
# use, from the simulated server's record of its calls.
downtime_times() {
  local tools migrations
  tools="$(host_sim prod ctl get runs/tools)"
  migrations="$(host_sim prod ctl get runs/migrations)"
  jq -nr --argjson tools "$tools" --argjson runs "$migrations" --arg id "$MIGRATION_ID" '
    ($runs | map(select(.command | contains($id))) | last) as $run
    | def calls($verb): $tools | map(select(.status == 0 and (.command | contains("Invoices.fmp12"))
        and (.command | test("(^| )" + $verb + "( |$)"; "i"))));
    (calls("close") | map(select(.at_ms <= $run.began_ms)) | last | .at_ms) as $closed
    | (calls("open") | map(select(.at_ms >= $run.at_ms)) | first | .at_ms) as $opened
    | "\($closed) \($run.began_ms) \($run.at_ms) \($opened)"'
}

# handler_downtime: the seconds between the state file's out_of_service_at and back_in_service_at.
handler_downtime() {
  jq -r '.migration | (.back_in_service_at - .out_of_service_at)' "$FOLDER/$MIGRATION_ID.json"
}

# rehearsal_done: the rehearsal of the migration in use has ended; REHEARSAL holds its record.
rehearsal_done() {
  send GET "/migration/$MIGRATION_ID/rehearsal" -H "$(with_key)"
  REHEARSAL="$(jq -c .rehearsal "$RESP_BODY")"
  [[ "$(jq -r .state <<<"$REHEARSAL")" != running ]]
}

# rehearse_beside: a rehearsal, under a new migration id, of the deployment's clone (kept on
# dev) with the production file grown again to the size the deployment had; sets REHEARSED
# (the tool's seconds) and PREDICTED (the out-of-service seconds it predicts).
rehearse_beside() {
  local clone deployed="$MIGRATION_ID"
  clone="$(host_run_dir dev)/rehearsed_clone.fmp12"
  cp "$(host_path dev "$QUARN_HOME_IN_HOST/clones/$deployed/${MODULE%.fmp12}_clone.fmp12")" "$clone"
  grow_production_file "$FILE_MIB"
  use_migration "$(new_id)"
  send_json POST "/migration/$MIGRATION_ID/create" "$(payload)"
  expect_message 201 "Migration created." "create of the rehearsal's migration"
  send POST "/migration/$MIGRATION_ID/upload" -H "$(with_key)" \
    -F "file=@$clone;filename=${MODULE%.fmp12}_clone.fmp12;type=application/octet-stream"
  expect_message 200 "File saved." "upload of the rehearsal's clone"
  send_json POST "/migration/$MIGRATION_ID/rehearse" "$(payload)"
  expect_message 200 "Rehearsal started." "rehearse"
  wait_for "the rehearsal of $MIGRATION_ID" 900 rehearsal_done
  [[ "$(jq -r .state <<<"$REHEARSAL")" == succeeded ]] || fail "the rehearsal failed: $REHEARSAL"
  REHEARSED="$(jq -r .tool_seconds <<<"$REHEARSAL")"
  PREDICTED="$(jq -r .predicted_out_of_service_seconds <<<"$REHEARSAL")"
  use_migration "$deployed"
}

main() {
  prod_hosts_up
  # shellcheck disable=SC2119 # the plain start: the benchmark runs on the real clock
  prod_handler_start
  deployment_dev_up
  new_deployment
  grow_production_file "$FILE_MIB"
  local bytes
  bytes="$(stat -c %s "$PRODUCTION")"

  # shellcheck disable=SC2119 # the default payload
  start_deployment "$(deployment_body)"
  wait_for "the END line of deployment $MIGRATION_ID" 900 log_ended "$DEPLOY_LOG"
  local lines
  lines="$(activity "$DEPLOY_LOG")"
  grep -q '^REPORT Updated ' <<<"$lines" ||
    fail "the deployment failed: $(grep -E '^(ERROR|WARNING) ' <<<"$lines" || true)"
  expect_status_history "90 Migration Succeeded" "90 Migration Succeeded"
  assert_eq Normal "$(hosted_status)" "the production file after the deployment"

  local closed began ended opened
  read -r closed began ended opened <<<"$(downtime_times)"
  [[ "$closed" =~ ^[0-9]+$ && "$opened" =~ ^[0-9]+$ ]] ||
    fail "the simulated server did not record the close and the opening: $closed $opened"
  printf '%d bytes of production file, migration folder on the databases'"'"' file system: %s, %d cores\n' \
    "$bytes" "$(same_file_system)" "$(nproc)"
  awk -v c="$closed" -v b="$began" -v e="$ended" -v o="$opened" -v goal="$GOAL_SECONDS" 'BEGIN {
    out = (o - c) / 1000; tool = (e - b) / 1000; extra = out - tool
    printf "out of service        %.2f s (close to opening)\n", out
    printf "tool run              %.2f s\n", tool
    printf "  close to tool start %.2f s\n", (b - c) / 1000
    printf "  tool end to opening %.2f s\n", (o - e) / 1000
    printf "beyond the tool       %.2f s (goal < %d s): %s\n", extra, goal, (extra < goal ? "met" : "missed")}'
  printf 'the handler'"'"'s account: %s s (whole seconds); %s\n' "$(handler_downtime)" \
    "$(activity "$DEPLOY_LOG" | grep -o 'Production file .* out of service for [0-9]* s' || echo 'no downtime line')"
  rehearse_beside
  awk -v c="$closed" -v o="$opened" -v t="$REHEARSED" -v p="$PREDICTED" 'BEGIN {
    printf "rehearsal prediction  %.1f s out of service (rehearsed tool run %.1f s), measured %.2f s\n", p, t, (o - c) / 1000}'
}

main "$@"
