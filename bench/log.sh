#!/usr/bin/env bash
# The migration log, two views.
#
# Served whole: GET /quarn/api/v1/prod/migration/<id>/log of a 200 MB migration.log, from the
# dev host over HTTPS through prod's nginx with the API key. Goal: the production handler's
# memory grows by less than 32 MiB while it sends the log (it is sent from the file in
# chunks, never held whole). The figure is the largest growth of a handler process's peak
# resident set (VmHWM) over the request, with the time the request took.
#
# Over a deployment: a deployment from the development handler on dev whose (simulated)
# migration tool writes a log that grows to 200 MB over its run while the development side
# polls every second. Goals: the bytes of the log the production handler sends over the
# whole deployment are at most twice the final log's size (each poll asks only for what
# follows the last whole line it read), and the development handler's memory grows by less
# than 32 MiB. The log's lines repeat after BENCH_LOG_DISTINCT different ones (5000): each
# distinct line becomes one engine record.
#
# Run as root from a configured and built tree:
#   QUARN_BUILD_DIR=build QUARN_SOURCE_DIR=. bash bench/log.sh
# or `cmake --build build --target bench_log`. BENCH_LOG_MB sets the log's size (200),
# BENCH_LOG_SECONDS the tool's run in the deployment view (40).
# shellcheck source-path=SCRIPTDIR
set -euo pipefail
# shellcheck source=../tests/e2e/lib/deployment.sh
source "$(dirname "${BASH_SOURCE[0]}")/../tests/e2e/lib/deployment.sh"
# Measured on a quiet host: no process listing is watched for the secret scan.
# shellcheck disable=SC2034 # read by lib/secret_scan.sh
E2E_WATCH_HOSTS=0

readonly LOG_MB="${BENCH_LOG_MB:-200}" GOAL_MIB=32
readonly DISTINCT="${BENCH_LOG_DISTINCT:-5000}" SECONDS_OF_RUN="${BENCH_LOG_SECONDS:-40}"

# log_lines MB: MB megabytes of lines shaped like the tool's verbose output.
log_lines() {
  { yes 'Table "Main": migrating record 000000 of 999999, field "Notes" copied' || true; } |
    head -c "$(($1 * 1000 * 1000))"
}

# largest_growth BEFORE AFTER: the largest growth in KiB between two host_handler_status
# listings of the same processes.
largest_growth() {
  join <(sort <<<"$1") <(sort <<<"$2") | awk '{d = $3 - $2; if (d > m) m = d} END {print m + 0}'
}

# report_growth WHAT KIB: one line against the memory goal.
report_growth() {
  awk -v what="$1" -v g="$2" -v goal="$GOAL_MIB" 'BEGIN {
    printf "largest growth of a %s process peak RSS: %.1f MiB (goal < %d MiB): %s\n",
      what, g / 1024, goal, (g / 1024 < goal ? "met" : "missed")}'
}

whole_log_view() {
  use_migration "$(new_id)"
  send_json POST "/migration/$MIGRATION_ID/create" "$(payload)"
  expect_message 201 "Migration created." "create"
  log_lines "$LOG_MB" >"$FOLDER/migration.log"
  chown --reference="$FOLDER" "$FOLDER/migration.log"
  chmod 600 "$FOLDER/migration.log"
  local size before after started ended
  size="$(stat -c %s "$FOLDER/migration.log")"
  before="$(host_handler_status prod VmHWM)"
  started="$(date +%s.%N)"
  send GET "/migration/$MIGRATION_ID/log" -H "$(with_key)"
  ended="$(date +%s.%N)"
  after="$(host_handler_status prod VmHWM)"
  assert_status 200 "log"
  assert_eq "$size" "$(stat -c %s "$RESP_BODY")" "bytes received"
  printf 'served whole: log of %d bytes, one request from dev through nginx TLS, %d cores\n' \
    "$size" "$(nproc)"
  awk -v s="$size" -v a="$started" -v b="$ended" 'BEGIN {
    printf "time %.2f s, %.1f MB/s\n", b - a, s / (b - a) / 1e6}'
  report_growth "production handler" "$(largest_growth "$before" "$after")"
}

# log_bytes_sent: the body bytes of every reply prod's handler gave to a read of the log of
# the migration in use, from its access lines ("... "GET <path> HTTP/1.1" 206 <bytes> ...").
log_bytes_sent() {
  grep -F "\"GET /quarn/api/v1/prod/migration/$MIGRATION_ID/log " \
    "$(host_path prod "$QUARN_HOME_IN_HOST/logs/quarn.log")" |
    awk '{for (i = 1; i < NF; i++) if ($i ~ /HTTP\/1\.[01]"$/) {n += $(i + 2); c++}} END {print n + 0, c + 0}'
}

deployment_view() {
  deployment_dev_up
  new_deployment
  host_sim prod ctl post faults/migration "$(jq -nc --argjson s "$SECONDS_OF_RUN" \
    --argjson mb "$LOG_MB" --argjson d "$DISTINCT" \
    '{behaviour: "run", seconds: $s, log_mb: $mb, distinct_lines: $d}')" >/dev/null
  local before after
  before="$(host_handler_status dev VmHWM)"
  # shellcheck disable=SC2119 # the default payload
  start_deployment "$(deployment_body)"
  wait_for "the END line of deployment $MIGRATION_ID" 900 log_ended "$DEPLOY_LOG"
  after="$(host_handler_status dev VmHWM)"
  grep -q '^REPORT Updated ' <<<"$(activity "$DEPLOY_LOG")" ||
    fail "the deployment failed: $(activity "$DEPLOY_LOG" | grep -E '^(ERROR|WARNING) ' || true)"
  local size sent reads records
  size="$(stat -c %s "$FOLDER/migration.log")"
  read -r sent reads <<<"$(log_bytes_sent)"
  records="$(migration_log_lines | grep -c '' || true)"
  printf 'over a deployment: log grown to %d bytes over %d s, %d distinct lines, polls every %d s, %d cores\n' \
    "$size" "$SECONDS_OF_RUN" "$DISTINCT" "$POLL_SECONDS" "$(nproc)"
  awk -v n="$sent" -v s="$size" -v r="$reads" -v rec="$records" 'BEGIN {
    printf "log bytes sent %d in %d reads: %.2f x the final log (goal <= 2): %s; %d lines forwarded\n",
      n, r, n / s, (n / s <= 2 ? "met" : "missed"), rec}'
  report_growth "development handler" "$(largest_growth "$before" "$after")"
}

main() {
  prod_migration_up
  whole_log_view
  deployment_view
}

main "$@"
