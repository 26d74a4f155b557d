#!/usr/bin/env bash
# The launcher: version query, account check, configuration errors, service assembly
# errors, the start-up lines, and the clearing of handler processes of an earlier start.
# shellcheck source-path=SCRIPTDIR
set -euo pipefail
# shellcheck source=lib/host.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/host.sh"

readonly ACCOUNT_ERROR="ERROR: This script must be run as the 'quarn' user"
readonly API_KEY="Launch-Key-51d0"
readonly ENGINE_AUTH_KEY="ZW5naW5lLWFwaTpwdw==" # engine-api:pw; the engine is never reached here
e2e_secrets API_KEY ENGINE_AUTH_KEY
DEV_INFO="$(info_json dev "" "$ENGINE_AUTH_KEY")"
readonly DEV_INFO

out() { cat "$RUN_OUT"; }
err() { cat "$RUN_ERR"; }

# expect_refused WHAT: the last foreground run ended with status 1 and started nothing.
expect_refused() {
  assert_eq 1 "$RUN_STATUS" "$1: exit status"
  assert_not_contains "$(out)" "Running server..." "$1: stdout"
  host_no_handler h || fail "$1: a handler process runs: $(host_handler_procs h | tr '\n' ' ')"
}

# expect_no_line TEXT LINE WHAT: fails when LINE is a whole line of TEXT.
expect_no_line() {
  if grep -q -x -F -- "$2" <<<"$1"; then
    fail "$3: expected no line $(show "$2"), saw $(show "$1")"
  fi
}

# expect_lines_in_order TEXT WHAT LINE...: fails unless each LINE is a whole line of TEXT,
# in this order.
expect_lines_in_order() {
  local text="$1" what="$2" previous=0 line n
  shift 2
  for line in "$@"; do
    n="$(grep -n -x -F -- "$line" <<<"$text" | head -n 1 | cut -d: -f1)"
    [[ -n "$n" ]] || fail "$what: expected the line $(show "$line"), saw $(show "$text")"
    ((n > previous)) || fail "$what: $(show "$line") comes before an earlier line in $(show "$text")"
    previous="$n"
  done
}

case_version_under_any_account() {
  host_remove_info h
  local user
  for user in root nobody quarn; do
    host_run_handler h "$user" -v
    assert_eq 0 "$RUN_STATUS" "-v as $user: exit status"
    assert_eq "1.1.0" "$(out)" "-v as $user: stdout"
    host_run_handler h "$user" -v -x extra
    assert_eq 0 "$RUN_STATUS" "-v -x extra as $user: exit status"
    assert_eq "1.1.0" "$(out)" "-v -x extra as $user: stdout"
  done
}

case_other_accounts_are_refused() {
  host_write_info h "$DEV_INFO"
  local user args
  for user in root nobody fmserver; do
    for args in "" "-x" "-x -v" "--version"; do
      # shellcheck disable=SC2086 # args are words on purpose
      host_run_handler h "$user" $args
      assert_eq "$ACCOUNT_ERROR" "$(out)" "as $user with args '$args': stdout"
      expect_refused "as $user with args '$args'"
    done
  done
}

case_unknown_type_is_refused() {
  local type
  for type in Dev PROD test "" " dev"; do
    host_write_info h "$(info_json "$type")"
    host_run_handler h quarn
    expect_refused "type '$type'"
    expect_lines_in_order "$(out)" "type '$type'" \
      "Finding OS-specific paths..." "Loading configuration..." \
      "ERROR: Unknown handler type: $type"
    assert_not_contains "$(out)" "Initing service..." "type '$type': stdout"
  done
}

# A type that is not text is an unknown type too, printed as it reads in a text.
case_type_that_is_not_text_is_refused() {
  local -A types=([5]="5" [null]="None" [true]="True")
  local type
  for type in "${!types[@]}"; do
    host_write_info h "$(jq -c --argjson t "$type" '.quarn.handler.type = $t' <<<"$DEV_INFO")"
    host_run_handler h quarn
    expect_refused "type $type"
    expect_lines_in_order "$(out)" "type $type" \
      "Finding OS-specific paths..." "Loading configuration..." \
      "ERROR: Unknown handler type: ${types[$type]}"
    assert_eq "" "$(err)" "type $type: stderr"
    assert_not_contains "$(out)" "Initing service..." "type $type: stdout"
  done
}

case_unreadable_configuration_is_refused() {
  local -A files=(
    [missing]=""
    [not-json]='{"os": {}, "fms": {}, "quarn": {"handler": {"type": "dev"}'
    [empty]=" "
    [no-type]='{"os": {}, "fms": {}, "quarn": {"handler": {"version": "1.1.0"}}}'
    [no-handler]='{"os": {}, "fms": {}, "quarn": {}}'
    [array]='[1, 2]'
  )
  local what
  for what in "${!files[@]}"; do
    if [[ "$what" == missing ]]; then
      host_remove_info h
    else
      host_write_info h "${files[$what]}"
    fi
    host_run_handler h quarn
    expect_refused "info.json $what"
    [[ -n "$(err)" ]] || fail "info.json $what: expected an error description on stderr, saw nothing (stdout $(show "$(out)"))"
    assert_not_contains "$(out)" "Initing service..." "info.json $what: stdout"
  done
  # Readable by root only: the account quarn cannot open it.
  host_write_info h "$DEV_INFO"
  chown root:root "$(host_path h /opt/Quarn/info.json)"
  host_run_handler h quarn
  expect_refused "info.json not readable by quarn"
  [[ -n "$(err)" ]] || fail "info.json not readable by quarn: expected an error on stderr"
}

case_assembly_errors_end_the_start() {
  host_write_info h "$(info_json prod)"
  host_run_handler h quarn
  expect_refused "prod without api_key"
  expect_lines_in_order "$(out)" "prod without api_key" \
    "Loading configuration..." "Initing service..." \
    "Quarn Server Error: Quarn Server Error: API key not found in info.json"

  local what info line
  for what in "empty api_key" "no engine key" "empty engine key"; do
    case "$what" in
      "empty api_key") info="$(info_json prod)"; info="$(jq -c '.quarn.handler.api_key = ""' <<<"$info")";
        line="Quarn Server Error: Quarn Server Error: API key not found in info.json" ;;
      "no engine key") info="$(info_json dev)";
        line="Quarn Server Error: Quarn Server Error: Engine key not found in info.json" ;;
      "empty engine key") info="$(jq -c '.quarn.engine.auth_key = ""' <<<"$DEV_INFO")";
        line="Quarn Server Error: Quarn Server Error: Engine key not found in info.json" ;;
    esac
    host_write_info h "$info"
    host_run_handler h quarn
    expect_refused "$what"
    expect_lines_in_order "$(out)" "$what" "Loading configuration..." "Initing service..." "$line"
  done

  host_write_info h "$(jq -c '.quarn.engine.host = "fms.example.com/other?x="' <<<"$DEV_INFO")"
  host_run_handler h quarn
  expect_refused "engine host with a path"
  expect_lines_in_order "$(out)" "engine host with a path" "Initing service..." \
    'Quarn Server Error: Quarn Server Error: Invalid engine host in info.json: "fms.example.com/other?x="'

  local member
  for member in os fms; do
    host_write_info h "$(jq -c "del(.$member)" <<<"$DEV_INFO")"
    host_run_handler h quarn
    expect_refused "info.json without $member"
    assert_match "$(out)" $'(^|\n)Quarn Server Error: [^\n]+' "info.json without $member: stdout"
  done

  # The log folder must exist.
  host_write_info h "$DEV_INFO"
  local logs
  logs="$(host_path h /opt/Quarn/logs)"
  mv "$logs" "$logs.away"
  host_run_handler h quarn
  mv "$logs.away" "$logs"
  expect_refused "no logs folder"
  assert_match "$(out)" $'(^|\n)Quarn Server Error: [^\n]+' "no logs folder: stdout"
}

case_start_prints_its_steps_and_ignores_other_arguments() {
  host_write_info h "$DEV_INFO"
  host_start_handler h -x --anything
  host_wait_ready h dev
  expect_lines_in_order "$(host_handler_output h)" "start with -x --anything" \
    "Finding OS-specific paths..." "Loading configuration..." "Initing service..." \
    "Running server..."
  host_request h GET /quarn/api/v1/dev/ping
  assert_status 200 "ping after a start with -x --anything"
  host_stop_handler h
}

# A second start ends the first one's master and workers, not itself nor its parent: here
# a shell of quarn whose command line names the handler too.
case_second_start_ends_the_first() {
  host_write_info h "$(info_json prod "$API_KEY")"
  host_start_handler h
  host_wait_ready h prod
  local old_master old_workers
  old_master="$(host_master_pid h)"
  old_workers="$(host_worker_pids h | tr '\n' ' ')"

  host_start_handler_cmd h runuser -u quarn -- bash -c "$QUARN_BIN_IN_HOST; echo wrapper-done"
  wait_for "the first start's processes to end" 30 _first_start_gone "$old_master $old_workers"
  host_wait_ready h prod
  local output new_master wrapper
  output="$(host_handler_output h)"
  assert_contains "$output" "Terminated quarn-handler process $old_master" "second start's output"
  new_master="$(host_master_pid h)"
  assert_ne "$old_master" "$new_master" "master pid after the second start"
  wrapper="$(host_exec h ps -o ppid= -p "$new_master" | tr -d ' ')"
  assert_match "$(host_exec h ps -o user=,args= -p "$wrapper")" "^quarn +bash -c $QUARN_BIN_IN_HOST" \
    "parent of the new master"
  expect_no_line "$output" "Terminated quarn-handler process $wrapper" "second start's output (its parent)"
  expect_no_line "$output" "Terminated quarn-handler process $new_master" "second start's output (itself)"
  assert_not_contains "$output" "Forcefully" "second start's output"
  host_request h GET /quarn/api/v1/prod/ping
  assert_status 200 "ping after the second start"

  host_stop_handler h
  assert_contains "$(host_handler_output h)" "wrapper-done" "wrapper shell after the stop"
}

_first_start_gone() {
  local pid
  for pid in $1; do
    host_exec h kill -0 "$pid" 2>/dev/null && return 1
  done
  return 0
}

# A stale process that ignores SIGTERM is killed after the 2-second grace.
case_stubborn_stale_process_is_killed() {
  host_write_info h "$DEV_INFO"
  host_exec h bash -c 'runuser -u quarn -- bash -c "trap \"\" TERM; exec -a quarn-handler-stale sleep 600" \
    </dev/null >/dev/null 2>&1 &'
  wait_for "the stale process to run" 10 _stale_runs
  local stale
  stale="$(_stale_pid)"
  host_start_handler h
  host_wait_ready h dev
  local output
  output="$(host_handler_output h)"
  expect_lines_in_order "$output" "start beside a stale process" \
    "Finding OS-specific paths..." \
    "Terminated quarn-handler process $stale" \
    "Forcefully terminated quarn-handler process $stale" \
    "Loading configuration..."
  [[ -z "$(_stale_pid)" ]] || fail "stale process $stale still runs"
  host_stop_handler h
}

_stale_pid() {
  host_exec h pgrep -u quarn -f quarn-handler-stale || true
}

_stale_runs() {
  [[ -n "$(_stale_pid)" ]]
}

case_no_secret_in_output() {
  host_assert_no_secrets h "$API_KEY"
}

e2e_init
host_create h
cleanup_case() {
  host_reset h
  host_write_info h "$DEV_INFO"
}
on_case_failure cleanup_case

run_case "-v prints the version under any account, without info.json" case_version_under_any_account
run_case "accounts other than quarn are refused" case_other_accounts_are_refused
run_case "an unknown handler type is refused" case_unknown_type_is_refused
run_case "a handler type that is not text is refused" case_type_that_is_not_text_is_refused
run_case "a missing or unusable info.json is refused" case_unreadable_configuration_is_refused
run_case "service assembly errors end the start" case_assembly_errors_end_the_start
run_case "a start prints its steps; other arguments are ignored" case_start_prints_its_steps_and_ignores_other_arguments
run_case "a second start ends the first one's processes only" case_second_start_ends_the_first
run_case "a stale process ignoring SIGTERM is killed" case_stubborn_stale_process_is_killed
run_case "no secret in the handler's output" case_no_secret_in_output
finish_cases
