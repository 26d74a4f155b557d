#!/usr/bin/env bash
# Requests a client should not send: each gets a 4xx answer with the JSON error body, and
# no worker process dies or is replaced because of one.
# shellcheck source-path=SCRIPTDIR
set -euo pipefail
# shellcheck source=lib/host.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/host.sh"

readonly PING=/quarn/api/v1/dev/ping

readonly ENGINE_AUTH_KEY="ZW5naW5lLWFwaTpwdw==" # engine-api:pw; the engine is never reached here

up() { host_ensure_handler h dev "$(info_json dev "" "$ENGINE_AUTH_KEY")"; }

# raw NAME BYTES [FOLLOW-UP] (printf formats): sends BYTES on one connection, and
# FOLLOW-UP on the same connection once the first answer came; sets RAW_STATUSES (the
# status of each answer, one a line), RAW_STATUS (the first), RAW_BODY (the first body) and
# RAW_LAST_BODY (the last body).
raw() {
  local file response
  file="$(host_run_dir h)/raw.$1"
  # shellcheck disable=SC2059 # the format is the payload
  printf "$2" >"$file"
  if [[ $# -ge 3 ]]; then
    # shellcheck disable=SC2059 # the format is the payload
    printf "$3" >"$file.next"
    response="$(host_raw_exchange h "$file" "$file.next")"
  else
    response="$(host_raw h "$file")"
  fi
  # Each answer's status line starts a line, also where it follows a body directly.
  response="$(tr -d '\r' <<<"$response" | sed 's|HTTP/1\.[01] [0-9][0-9][0-9] |\n&|g')"
  RAW_LAST_BODY="$(awk '/^HTTP\/1\.[01] / {head = 1; body = 0; next}
                        head && /^$/ {head = 0; body = 1; next}
                        body && NF {last = $0} END {print last}' <<<"$response")"
  RAW_STATUSES="$(sed -n 's|^HTTP/1\.[01] \([0-9][0-9][0-9]\) .*|\1|p' <<<"$response")"
  RAW_STATUS="$(head -n 1 <<<"$RAW_STATUSES")"
  RAW_BODY="$(awk '/^HTTP\/1\.[01] / {head = 1; next}
                   head && /^$/ {head = 0; body = 1; next}
                   body && NF {print; exit}' <<<"$response")"
}

# expect_4xx_json STATUS BODY WHAT: a 4xx status with the JSON error body of that status.
expect_4xx_json() {
  [[ "$1" =~ ^4[0-9][0-9]$ ]] || fail "$3: expected a 4xx status, saw '$1' with body $(show "$2")"
  assert_json "$2" "$3"
  assert_eq "$1" "$(json_get "$2" '.code')" "$3: member code"
  assert_eq string "$(json_get "$2" '.message | type')" "$3: member message"
  assert_eq string "$(json_get "$2" '.hint | type')" "$3: member hint"
}

# expect_same_processes BEFORE WHAT: master and workers are those of BEFORE.
expect_same_processes() {
  local now
  now="$(host_master_pid h) $(host_worker_pids h | tr '\n' ' ')"
  assert_eq "$1" "$now" "master and workers after $2"
}

processes() {
  printf '%s %s' "$(host_master_pid h)" "$(host_worker_pids h | tr '\n' ' ')"
}

case_malformed_requests() {
  up
  local before
  before="$(processes)"
  raw garbage 'GARBAGE\r\n\r\n'
  expect_4xx_json "$RAW_STATUS" "$RAW_BODY" "request line GARBAGE"
  raw no-version "GET $PING\r\nHost: h\r\n\r\n"
  expect_4xx_json "$RAW_STATUS" "$RAW_BODY" "request line without HTTP version"
  raw nul-in-path 'GET /quarn/\0/ping HTTP/1.1\r\nHost: h\r\n\r\n'
  expect_4xx_json "$RAW_STATUS" "$RAW_BODY" "NUL byte in the path"
  raw bad-length "POST $PING HTTP/1.1\r\nHost: h\r\nContent-Length: -5\r\n\r\n"
  expect_4xx_json "$RAW_STATUS" "$RAW_BODY" "negative Content-Length"
  # Cut off inside the headers: nothing to answer, but nothing may break either.
  raw truncated "GET $PING HTTP/1.1\r\nHost: h\r\nX-Half: "
  expect_same_processes "$before" "malformed requests"
}

case_oversized_requests() {
  up
  local before
  before="$(processes)"
  host_request h GET "$PING" -H "X-Filler: $(head -c 20480 /dev/zero | tr '\0' a)"
  expect_4xx_json "$RESP_STATUS" "$(cat "$RESP_BODY")" "a 20 KiB header"
  host_request h GET "/quarn/api/v1/dev/$(head -c 102400 /dev/zero | tr '\0' p)"
  expect_4xx_json "$RESP_STATUS" "$(cat "$RESP_BODY")" "a 100 KiB path"
  expect_same_processes "$before" "oversized requests"
}

case_odd_paths() {
  up
  local before path
  before="$(processes)"
  for path in /quarn/api/v1/dev/%FF%FE /quarn/api/v1/dev/ping%FF /quarn/api/v1/dev/%ZZ \
    /quarn/api/v1/dev/%00 "/quarn/api/v1/dev/ping/../ping/x"; do
    host_request h GET "$path" --path-as-is
    expect_4xx_json "$RESP_STATUS" "$(cat "$RESP_BODY")" "GET $path"
  done
  expect_same_processes "$before" "odd paths"
}

# A GET with a body: the body is read as the body (never as a next request) and the
# answer is either pong or a 4xx JSON error.
case_get_with_a_body() {
  up
  local before
  before="$(processes)"
  local inner="GET /quarn/api/v1/dev/smuggled HTTP/1.1\r\nHost: h\r\n\r\n"
  local length
  length="$(printf '%b' "$inner" | wc -c)"
  # Keep-alive, and a follow-up on the same connection: a parser that ignored the body
  # would answer the body as a request, or read the follow-up from the wrong place.
  local follow_up="/quarn/api/v1/dev/after-the-body-$RANDOM"
  raw get-with-body "GET $PING HTTP/1.1\r\nHost: h\r\nContent-Type: text/plain\r\nContent-Length: $length\r\n\r\n$inner" \
    "GET $follow_up HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"
  assert_eq 2 "$(grep -c . <<<"$RAW_STATUSES")" "answers to a GET with a body and its follow-up: $(show "$RAW_STATUSES")"
  if [[ "$RAW_STATUS" == 200 ]]; then
    assert_json_eq '{"message": "pong"}' "$RAW_BODY" "GET /ping with a body"
  else
    expect_4xx_json "$RAW_STATUS" "$RAW_BODY" "GET /ping with a body"
  fi
  assert_eq 404 "$(tail -n 1 <<<"$RAW_STATUSES")" "status of the follow-up GET $follow_up"
  expect_4xx_json 404 "$RAW_LAST_BODY" "the follow-up GET $follow_up"
  wait_for_lines "$(host_log_file h)" "\"GET $follow_up HTTP/1.1\" 404"
  if host_log h | grep -q -F '/quarn/api/v1/dev/smuggled'; then
    fail "the body of a GET was served as a request: $(host_log h | grep -F smuggled)"
  fi
  expect_same_processes "$before" "a GET with a body"
}

case_service_goes_on() {
  up
  local i
  for i in 1 2 3 4 5 6 7 8; do
    host_request h GET "$PING" -H 'Connection: close'
    assert_status 200 "ping $i after the bad requests"
  done
  host_has_workers h 4 || fail "expected 4 workers, saw $(host_worker_pids h | wc -l)"
}

e2e_init
host_create h
cleanup_case() { host_reset h; }
on_case_failure cleanup_case

run_case "malformed requests get a 4xx JSON answer" case_malformed_requests
run_case "oversized header and path get a 4xx JSON answer" case_oversized_requests
run_case "odd paths get a 4xx JSON answer" case_odd_paths
run_case "a GET with a body is answered once" case_get_with_a_body
run_case "the service goes on after bad requests" case_service_goes_on
finish_cases
