#!/usr/bin/env bash
# The prefork frame: a master with 4 worker processes that all serve requests, replacement
# of a worker that dies, and a clean stop of everything on SIGTERM or SIGINT.
# shellcheck source-path=SCRIPTDIR
set -euo pipefail
# shellcheck source=lib/host.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/host.sh"

readonly PING=/quarn/api/v1/dev/ping

readonly ENGINE_AUTH_KEY="ZW5naW5lLWFwaTpwdw==" # engine-api:pw; the engine is never reached here

up() { host_ensure_handler h dev "$(info_json dev "" "$ENGINE_AUTH_KEY")"; }

# fire COUNT: COUNT pings, 16 at a time, each on its own connection; prints the statuses
# ("000" where no answer came; curl's own messages go to urls.COUNT.err).
fire() {
  local urls
  urls="$(host_run_dir h)/urls.$1"
  local i
  for ((i = 0; i < $1; i++)); do
    printf 'url = "%s%s"\noutput = "/dev/null"\n' "$QUARN_URL" "$PING"
  done >"$urls"
  host_curl h --parallel --parallel-max 16 -H 'Connection: close' -w '%{http_code}\n' -K "$urls" \
    2>"$urls.err" || true
}

# expect_all_ok COUNT: COUNT pings all answer 200.
expect_all_ok() {
  local statuses
  statuses="$(fire "$1")"
  assert_eq "$1" "$(grep -c -x 200 <<<"$statuses")" \
    "pings answered 200 (statuses seen: $(sort <<<"$statuses" | uniq -c | tr -s ' \n' ' '))"
}

case_master_runs_four_workers_as_quarn() {
  up
  local master
  master="$(host_master_pid h)"
  assert_eq 4 "$(host_worker_pids h | wc -l)" "worker processes of master $master"
  # The master is the process that was started (no daemonizing): service managers rely on it.
  assert_eq "runuser" "$(host_exec h ps -o comm= -p "$(host_exec h ps -o ppid= -p "$master" | tr -d ' ')")" \
    "parent of the master"
  local pid
  for pid in $master $(host_worker_pids h); do
    assert_eq "quarn quarn" "$(host_exec h ps -o ruser=,euser= -p "$pid" | tr -s ' ')" "accounts of process $pid"
  done
  # Only the loopback address is bound, on port 45712.
  local listening
  listening="$(host_exec h ss -H -l -t -n)"
  assert_contains "$listening" "127.0.0.1:$QUARN_PORT" "listening sockets"
  assert_not_contains "$listening" "0.0.0.0:$QUARN_PORT" "listening sockets"
}

_all_workers_served() {
  fire 200 >/dev/null
  [[ "$(host_access_worker_pids h "$PING")" == "$(host_worker_pids h)" ]]
}

case_requests_reach_all_four_workers() {
  up
  local workers
  workers="$(host_worker_pids h)"
  # Rounds of 200 pings until every worker has served one (bounded by the time limit).
  wait_for "access lines of all 4 workers ($(tr '\n' ' ' <<<"$workers"))" 60 _all_workers_served
  assert_eq "$workers" "$(host_worker_pids h)" "workers after the load (none was replaced)"
}

case_killed_workers_are_replaced() {
  up
  local master before victim survivors
  master="$(host_master_pid h)"
  before="$(host_worker_pids h)"
  victim="$(head -n 1 <<<"$before")"
  host_exec h kill -KILL "$victim"
  wait_for "a new worker in place of $victim" 20 host_workers_replaced h "$victim"
  assert_eq "$master" "$(host_master_pid h)" "master after a worker was killed"
  survivors="$(grep -v -x "$victim" <<<"$before")"
  assert_eq "$survivors" "$(host_worker_pids h | grep -x -F "$survivors")" "the other workers"
  expect_all_ok 40

  # Two at once.
  local two
  two="$(host_worker_pids h | head -n 2 | tr '\n' ' ')"
  # shellcheck disable=SC2086 # two pids
  host_exec h kill -KILL $two
  # shellcheck disable=SC2086
  wait_for "new workers in place of $two" 20 host_workers_replaced h $two
  expect_all_ok 40
}

case_sigterm_stops_everything() {
  local sig
  for sig in TERM INT; do
    up
    host_stop_handler h "$sig"
    assert_eq 0 "$STOP_STATUS" "exit status of the start after SIG$sig to the master"
    host_no_handler h || fail "handler processes after SIG$sig: $(host_handler_procs h)"
    if host_curl h -o /dev/null "$QUARN_URL$PING" 2>/dev/null; then
      fail "port $QUARN_PORT still answers after SIG$sig"
    fi
  done
}

e2e_init
host_create h
cleanup_case() { host_reset h; }
on_case_failure cleanup_case

run_case "the master runs 4 workers as quarn on 127.0.0.1:45712" case_master_runs_four_workers_as_quarn
run_case "requests reach all 4 workers" case_requests_reach_all_four_workers
run_case "a killed worker is replaced and requests go on" case_killed_workers_are_replaced
run_case "SIGTERM or SIGINT to the master stops everything" case_sigterm_stops_everything
finish_cases
