#!/usr/bin/env bash
# The migration log served whole: GET /quarn/api/v1/prod/migration/<id>/log of a 200 MB
# migration.log, from the dev host over HTTPS through prod's nginx with the API key, as a
# development handler reads it. Goal: the handler's memory grows by less than 32 MiB while
# it sends the log (it is sent from the file in chunks, never held whole). The figure is
# the largest growth of a handler process's peak resident set (VmHWM) over the request,
# with the time the request took.
#
# Run as root from a configured and built tree:
#   QUARN_BUILD_DIR=build QUARN_SOURCE_DIR=. bash bench/log.sh
# or `cmake --build build --target bench_log`. BENCH_LOG_MB sets the log's size (200).
# shellcheck source-path=SCRIPTDIR
set -euo pipefail
# shellcheck source=../tests/e2e/lib/prod_migration.sh
source "$(dirname "${BASH_SOURCE[0]}")/../tests/e2e/lib/prod_migration.sh"
# Measured on a quiet host: no process listing is watched for the secret scan.
# shellcheck disable=SC2034 # read by lib/secret_scan.sh
E2E_WATCH_HOSTS=0

readonly LOG_MB="${BENCH_LOG_MB:-200}" GOAL_MIB=32

# log_lines MB: MB megabytes of lines shaped like the tool's verbose output.
log_lines() {
  { yes 'Table "Main": migrating record 000000 of 999999, field "Notes" copied' || true; } |
    head -c "$(($1 * 1000 * 1000))"
}

main() {
  prod_migration_up
  use_migration "$(cat /proc/sys/kernel/random/uuid)"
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
  local growth
  growth="$(join <(sort <<<"$before") <(sort <<<"$after") | awk '{d = $3 - $2; if (d > m) m = d} END {print m + 0}')"
  printf 'log of %d bytes, one request from dev through nginx TLS, %d cores\n' "$size" "$(nproc)"
  awk -v s="$size" -v a="$started" -v b="$ended" 'BEGIN {
    printf "time %.2f s, %.1f MB/s\n", b - a, s / (b - a) / 1e6}'
  awk -v g="$growth" -v goal="$GOAL_MIB" 'BEGIN {
    printf "largest growth of a handler process peak RSS: %.1f MiB (goal < %d MiB): %s\n",
      g / 1024, goal, (g / 1024 < goal ? "met" : "missed")}'
}

main "$@"
