#!/usr/bin/env bash
# The log file /opt/Quarn/logs/quarn.log: line format (also under concurrent load from all
# workers), access lines, appending to an existing file, and no secrets in it.
# shellcheck source-path=SCRIPTDIR
set -euo pipefail
# shellcheck source=lib/host.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/host.sh"

readonly API_KEY="Log-Test-Key-0b9e77"
readonly ENGINE_PASSWORD="Pa55-For-Engine-Only"
ENGINE_AUTH_KEY="$(printf 'engine-api:%s' "$ENGINE_PASSWORD" | openssl base64 -A)"
readonly ENGINE_AUTH_KEY
e2e_secrets API_KEY ENGINE_PASSWORD ENGINE_AUTH_KEY

dev_up() { host_ensure_handler h dev "$(info_json dev "" "$ENGINE_AUTH_KEY")"; }
prod_up() { host_ensure_handler h prod "$(info_json prod "$API_KEY" "$ENGINE_AUTH_KEY")"; }

# expect_well_formed_log WHAT: the log has lines and each one has the format.
expect_well_formed_log() { host_expect_well_formed_log h "$1"; }

# pings COUNT: COUNT pings from 8 clients at once, each on its own connection.
pings() {
  local urls i
  urls="$(host_run_dir h)/urls.$1"
  for ((i = 0; i < $1; i++)); do
    printf 'url = "%s/quarn/api/v1/dev/ping"\noutput = "/dev/null"\n' "$QUARN_URL"
  done >"$urls"
  host_curl h --parallel --parallel-max 8 -H 'Connection: close' -K "$urls" 2>/dev/null || true
}

case_every_line_has_the_format() {
  dev_up
  host_request h GET /quarn/api/v1/dev/ping
  host_request h GET /quarn/api/v1/dev/info
  host_request h GET /quarn/api/v1/dev/missing
  host_request h POST /quarn/api/v1/dev/ping --data ''
  host_request h GET "/quarn/api/v1/dev/$(head -c 20000 /dev/zero | tr '\0' x)"
  local log ping_line='"GET /quarn/api/v1/dev/ping HTTP/1.1" 200' before
  log="$(host_log_file h)"
  wait_for_lines "$log" "$ping_line"
  before="$(file_lines_with "$log" "$ping_line")"
  pings 300
  wait_for_lines "$log" "$ping_line" "$((before + 300))"
  expect_well_formed_log "after mixed requests and 300 concurrent pings"
  assert_eq 300 "$(($(file_lines_with "$log" "$ping_line") - before))" "access lines of the 300 concurrent pings"
}

# The access line of one request whose path is unique.
case_access_line_names_request_status_size_and_worker() {
  dev_up
  local path="/quarn/api/v1/dev/probe-$RANDOM$RANDOM"
  host_request h GET "$path"
  assert_status 404 "GET $path"
  local size
  size="$(wc -c <"$RESP_BODY")"
  wait_for_lines "$(host_log_file h)" "\"GET $path HTTP/1.1\""
  local line
  line="$(host_log h | grep -F "\"GET $path HTTP/1.1\"" || true)"
  assert_eq 1 "$(grep -c . <<<"$line")" "access lines for GET $path"
  local re='^[0-9-]{10} [0-9:]{8},[0-9]{3} - http\.access - INFO - 127\.0\.0\.1 "GET '"$path"' HTTP/1\.1" 404 '"$size"' \(worker ([0-9]+)\)$'
  assert_match "$line" "$re" "access line"
  [[ "$line" =~ $re ]]
  grep -q -x "${BASH_REMATCH[1]}" <<<"$(host_worker_pids h)" ||
    fail "access line names worker ${BASH_REMATCH[1]}, not one of $(host_worker_pids h | tr '\n' ' ')"
}

case_existing_log_is_appended_to() {
  dev_up
  host_stop_handler h
  local log marker
  log="$(host_log_file h)"
  marker="$(date '+%Y-%m-%d %H:%M:%S'),000 - e2e.marker - INFO - written before the restart $RANDOM"
  printf '%s\n' "$marker" >>"$log"
  local kept
  kept="$(cat "$log")"
  host_reset h # forget the shared start: the next one must be a fresh start
  dev_up
  host_request h GET /quarn/api/v1/dev/ping
  assert_status 200 "ping after the restart"
  local now
  now="$(cat "$log")"
  [[ "${now:0:${#kept}}" == "$kept" ]] || fail "the log's earlier content changed at the restart"
  ((${#now} > ${#kept})) || fail "nothing was appended to the log after the restart"
  expect_well_formed_log "after the restart"
}

case_no_secret_in_the_log() {
  prod_up
  local header
  for header in "X-API-KEY: $API_KEY" "x-api-key: $API_KEY" "X-API-KEY: ${API_KEY,,}" "X-API-KEY: nope"; do
    host_request h GET /quarn/api/v1/prod/info -H "$header"
    host_request h GET /quarn/api/v1/prod/missing -H "$header"
    host_request h GET /quarn/api/v1/prod/ping -H "$header"
  done
  wait_for_lines "$(host_log_file h)" '"GET /quarn/api/v1/prod/ping HTTP/1.1"' 4
  dev_up
  host_request h GET /quarn/api/v1/dev/info
  wait_for_lines "$(host_log_file h)" '"GET /quarn/api/v1/dev/info HTTP/1.1"'
  host_assert_no_secrets h "$API_KEY" "$ENGINE_AUTH_KEY" "$ENGINE_PASSWORD"
  expect_well_formed_log "after requests with keys"
}

e2e_init
host_create h
cleanup_case() { host_reset h; }
on_case_failure cleanup_case

run_case "every log line has the format, also under load" case_every_line_has_the_format
run_case "an access line names request, status, size and worker" case_access_line_names_request_status_size_and_worker
run_case "a start appends to an existing log" case_existing_log_is_appended_to
run_case "no secret reaches the log" case_no_secret_in_the_log
finish_cases
