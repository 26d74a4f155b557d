#!/usr/bin/env bash
# No accepted development operation vanishes: while wrk keeps the development handler busy
# with pings and bursts of operations are queued (server status reads, each with its own
# activity log in the simulated engine), worker processes are killed at random and the
# service is restarted once. The master replaces the workers; every operation whose
# acceptance was answered ends with its END line, those cut short with the ERROR line
# "Operation interrupted: the handler stopped while it ran" just before it; the journal
# is empty afterwards; and the handler's log file holds only whole lines.
# shellcheck source-path=SCRIPTDIR
set -euo pipefail
# shellcheck source=lib/activity.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/activity.sh"

readonly ADMIN_PASSWORD="Adm1n-Secret-9d"
readonly ENGINE_PASSWORD="Eng1ne-Secret-4e"
ENGINE_AUTH_KEY="$(printf 'engine-api:%s' "$ENGINE_PASSWORD" | base64 -w0)"
readonly ENGINE_AUTH_KEY
e2e_secrets ADMIN_PASSWORD ENGINE_PASSWORD ENGINE_AUTH_KEY
readonly BURST=24
readonly INTERRUPTED="ERROR Operation interrupted: the handler stopped while it ran"

# up: the dev host with the simulator, its engine and admin accounts, and the handler.
up() {
  one_host_up dev
  host_sim dev ctl seed-admin-account admin "$ADMIN_PASSWORD" >/dev/null
  host_sim dev ctl seed-engine-account engine-api "$ENGINE_PASSWORD" >/dev/null
  host_start_role dev dev "$(info_json dev "" "$ENGINE_AUTH_KEY")"
}

# queue_burst ROUND: BURST server status reads at once, each on its own connection and
# with its own log id (ROUND-1 ...); the replies land in the round's folder, one a log id.
queue_burst() {
  local dir config i body
  dir="$(host_run_dir dev)/burst-$1"
  config="$dir.curl"
  mkdir -p "$dir"
  for ((i = 1; i <= BURST; i++)); do
    ((i == 1)) || printf 'next\n'
    body="$(jq -nc --arg log "$1-$i" --arg pw "$ADMIN_PASSWORD" \
      '{log_refs: {log_id: $log, user_id: "U-1"}, url: "localhost", admin_username: "admin",
        admin_password: $pw}')"
    printf 'url = "%s/quarn/api/v1/dev/servers/3/status"\nrequest = "POST"\n' "$QUARN_URL"
    printf 'header = "Content-Type: application/json"\ndata = %s\n' "$(jq -Rn --arg b "$body" '$b')"
    printf 'output = "%s/%s-%d"\nmax-time = 30\n' "$dir" "$1" "$i"
  done >"$config"
  host_curl dev --parallel --parallel-max "$BURST" -K "$config" 2>/dev/null || true
}

# accepted_logs: the log ids whose queueing was answered with an operation id.
accepted_logs() {
  local reply
  for reply in "$(host_run_dir dev)"/burst-*/*; do
    if jq -e '.operation_id | strings' "$reply" >/dev/null 2>&1; then basename "$reply"; fi
  done
}

# kill_random_workers COUNT: KILLs COUNT workers picked at random; waits for replacements.
kill_random_workers() {
  local victims
  victims="$(host_worker_pids dev | shuf -n "$1" | tr '\n' ' ')"
  # shellcheck disable=SC2086 # pids
  host_exec dev kill -KILL $victims
  # shellcheck disable=SC2086 # pids
  wait_for "4 workers again after killing $victims" 20 host_workers_replaced dev $victims
}

_all_ended() { # LOG_ID...
  local log_id
  for log_id in "$@"; do log_ended "$log_id" || return 1; done
}

# expect_each_ended LOG_ID...: each log's last line is an END line; a log cut short has the
# interrupted ERROR line right before it. A worker killed in the instant between its own
# END line and the removal of its journal entry leaves a second END after the ERROR line:
# ended twice, never not at all. Prints how many were cut short.
expect_each_ended() {
  local log_id lines cut=0
  for log_id in "$@"; do
    lines="$(activity "$log_id")"
    assert_match "$(tail -n 1 <<<"$lines")" '^DEBUG END operation: ' "last line of $log_id: $(show "$lines")"
    if grep -q -x -F "$INTERRUPTED" <<<"$lines"; then
      assert_eq "$INTERRUPTED" "$(tail -n 2 <<<"$lines" | head -n 1)" "line before END of $log_id"
      cut=$((cut + 1))
    else
      assert_eq 1 "$(grep -c '^DEBUG END operation: ' <<<"$lines")" "END lines of $log_id: $(show "$lines")"
    fi
  done
  printf '%s\n' "$cut"
}

case_no_accepted_operation_vanishes() {
  local wrk_out
  wrk_out="$(host_run_dir dev)/wrk.out"
  host_exec dev timeout 90 wrk -t 2 -c 8 -d 40s --timeout 5s "$QUARN_URL/quarn/api/v1/dev/ping" \
    >"$wrk_out" 2>&1 &
  local wrk_pid=$!

  queue_burst a
  kill_random_workers 2
  queue_burst b
  host_stop_handler dev TERM
  host_start_handler dev
  host_wait_ready dev dev
  queue_burst c
  kill_random_workers 1
  queue_burst d

  local logs
  mapfile -t logs < <(accepted_logs)
  [[ "${#logs[@]}" -ge "$BURST" ]] ||
    fail "only ${#logs[@]} of $((4 * BURST)) operations were accepted; a reply: $(show "$(cat "$(host_run_dir dev)/burst-a/a-1" 2>&1)")"
  wait_for "the END lines of ${#logs[@]} accepted operations" 90 _all_ended "${logs[@]}"
  local cut
  cut="$(expect_each_ended "${logs[@]}")"
  [[ "$cut" -ge 1 ]] || fail "no operation was cut short: the kills and the restart came too late to test anything"
  printf '  %s operations accepted, %s of them ended as interrupted\n' "${#logs[@]}" "$cut"

  wait "$wrk_pid" || true
  assert_match "$(cat "$wrk_out")" 'requests in' "wrk's report: $(show "$(cat "$wrk_out")")"
  assert_eq "" "$(host_exec dev find "$QUARN_HOME_IN_HOST/operations" -type f)" "journal entries left"
  host_expect_well_formed_log dev "the log after the kills and the restart"
}

e2e_init
up

run_case "no accepted operation vanishes when workers die or the service restarts" \
  case_no_accepted_operation_vanishes
finish_cases
