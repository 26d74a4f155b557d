#!/usr/bin/env bash
# A migration's run on the production handler and what follows it, driven from the dev host
# as a development handler drives it: create, upload the clone, close source, move source,
# run, then status polls, the log and the kill, over HTTPS through prod's nginx with a
# verified certificate and the API key. Outcomes: success with and without a post-migration
# script, the script failing with and without a return to the previous file, a failing tool,
# a kill, a second run, memory and disk too small, the time limit, and a worker process
# killed mid-migration whose migration the next status request finishes; rehearsals of a
# migration while its production file stays open and unchanged. After every case
# the production file is at its path, open in the server, and holds the migrated data on
# success and the previous data otherwise.
#
# The handler runs with its clock under libfaketime, read from a file the suite moves
# forward: the time limit is whole minutes and a stalled migration is one whose limit and
# grace are past, and neither is waited for in real time.
# shellcheck source-path=SCRIPTDIR
set -euo pipefail
# shellcheck source=lib/prod_migration.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/prod_migration.sh"

readonly SCRIPT=AfterMigration
# How long past its time limit a migration whose supervising worker died is left to run.
readonly STALL_GRACE_SECONDS=120
CLONE=""

# make_clone: the dev server's new version of Invoices.fmp12 (design 2), cloned by its
# fmsadmin as a development handler clones it; CLONE names the copy the uploads send.
make_clone() {
  host_sim dev ctl post seed/file "$(jq -nc --arg pw "$DEV_PASSWORD" \
    '{name: "Invoices.fmp12", open: true, design_version: 2, accounts: [{account: "dev", password: $pw}]}')" >/dev/null
  host_exec dev runuser -u fmserver -g fmsadmin -- "$FMS_HOME_IN_HOST/Database Server/bin/fmsadmin" \
    backup Invoices.fmp12 -d "filelinux:$SIM_WORLD_IN_HOST/clones/" --clone -u admin -p "$ADMIN_PASSWORD" >/dev/null
  local made
  made="$(find "$(host_path dev "$SIM_WORLD_IN_HOST/clones")" -name 'Invoices Clone.fmp12' | head -n 1)"
  [[ -n "$made" ]] || fail "fmsadmin on dev made no clone"
  CLONE="$(host_run_dir dev)/Invoices_clone.fmp12"
  cp "$made" "$CLONE"
}

# --- the steps ----------------------------------------------------------------------

# prepare_migration [PAYLOAD [PADDING]]: for the migration in use, prod's file as new and
# open (PADDING bytes of white space after its content make it larger), then the steps
# before the run; the production file is the source copy in the folder afterwards.
prepare_migration() {
  local body="${1:-}"
  [[ -n "$body" ]] || body="$(payload)"
  host_sim prod ctl clear-faults >/dev/null
  seed_production_file
  pad_production_file "${2:-0}"
  send_json POST "/migration/$MIGRATION_ID/create" "$body"
  expect_message 201 "Migration created." "create"
  send POST "/migration/$MIGRATION_ID/upload" -H "$(with_key)" \
    -F "file=@$CLONE;filename=Invoices_clone.fmp12;type=application/octet-stream"
  expect_message 200 "File saved." "upload of the clone"
  send_json POST "/migration/$MIGRATION_ID/close_source" "$body"
  expect_message 200 "Invoices.fmp12 was closed properly" "close source"
  send_json POST "/migration/$MIGRATION_ID/move_source" "$body"
  assert_status 200 "move source"
  expect_source_copy "after move source"
}

# start_run [PAYLOAD]: the run step, accepted.
start_run() {
  local body="${1:-}"
  [[ -n "$body" ]] || body="$(payload)"
  send_json POST "/migration/$MIGRATION_ID/run" "$body"
  expect_message 200 "Migration with id:$MIGRATION_ID started." "run"
}


# read_status: the status step; sets STATUS_CODE and STATUS_TEXT.
read_status() {
  send GET "/migration/$MIGRATION_ID/status" -H "$(with_key)"
  assert_status 200 "status"
  STATUS_CODE="$(json_get "$(body)" .migration.status)"
  STATUS_TEXT="$(json_get "$(body)" .migration.status_message)"
}
status_left_running() {
  read_status
  [[ "$STATUS_CODE" != 51 && "$STATUS_CODE" != 52 ]]
}
# expect_outcome CODE TEXT WHAT: polls the status as a development handler does until the
# migration is no longer running, then checks its code and text.
expect_outcome() {
  wait_for "the end of migration $MIGRATION_ID" 30 status_left_running
  assert_eq "$1" "$STATUS_CODE" "$3: status code (text $(show "$STATUS_TEXT"))"
  assert_eq "$2" "$STATUS_TEXT" "$3: status text"
}
expect_running() { # WHAT
  read_status
  assert_eq 51 "$STATUS_CODE" "$1: status code"
  assert_eq "Migration subprocess has been started and is running." "$STATUS_TEXT" "$1: status text"
}

# --- what the production file holds after a case --------------------------------------


# --- cases ----------------------------------------------------------------------------

case_success_without_script() {
  use_migration "$(new_id)"
  prepare_migration
  start_run
  expect_outcome 90 "Migration succeeded and the file was opened." "success"
  expect_migrated_file "after success"
  local out_at back_at
  read_status
  out_at="$(json_get "$(body)" .migration.out_of_service_at)"
  back_at="$(json_get "$(body)" .migration.back_in_service_at)"
  [[ "$out_at" =~ ^[0-9]+$ && "$back_at" =~ ^[0-9]+$ ]] ||
    fail "the status shows when the file went out of service and came back: $(show "$out_at") $(show "$back_at")"
  ((out_at <= back_at)) || fail "back in service ($back_at) before out of service ($out_at)"
  send GET "/migration/$MIGRATION_ID/log" -H "$(with_key)"
  assert_status 200 "log"
  assert_contains "$RESP_TYPE" "text/plain" "content type of the log"
  assert_contains "$(body)" 'Table "Main": 42 records migrated' "the log"
  assert_contains "$(body)" "migration completed" "the log"
  send_kill
  expect_message 404 "Migration not found" "kill of a finished migration"
  send_json POST "/migration/$MIGRATION_ID/run" "$(payload)"
  expect_message 500 "Error starting migration: Migration $MIGRATION_ID has run already (status 90); create it again to run it again." \
    "run of a finished migration"
  expect_migrated_file "after the kill and run of a finished migration"
}

case_post_migration_script() {
  local failed="Script returned 0 instead of 1, "
  # result returned, revert on failure, code, text, file afterwards
  local -a cases=(
    "1|false|95|Migration has succeded and the post-migration script has been run. With return message: Script returned succesfully with 0 status code. Script Result: totals rebuilt|migrated"
    "0|false|94|Migration has succeded but the post-migration script has failed with message: $failed|migrated"
    "0|true|79|Migration has succeeded but the post-migration script has failed, the original source, pre migration, has been reverted to. Post Migration Script message: $failed. |previous"
  )
  local row returned revert code text file body
  for row in "${cases[@]}"; do
    IFS='|' read -r returned revert code text file <<<"$row"
    use_migration "$(new_id)"
    body="$(with_script "$SCRIPT" "$revert")"
    prepare_migration "$body"
    host_sim prod ctl post faults/odata "$(jq -nc --arg s "$SCRIPT" --arg r "$returned" \
      '{file: "Invoices", script: $s, code: 0, resultParameter: $r, message: "totals rebuilt"}')" >/dev/null
    start_run "$body"
    expect_outcome "$code" "$text" "script returning $returned, revert $revert"
    if [[ "$file" == migrated ]]; then
      expect_migrated_file "after status $code"
    else
      expect_previous_file "after status $code"
    fi
  done
}

case_tool_failure() {
  use_migration "$(new_id)"
  prepare_migration
  host_sim prod ctl post faults/migration \
    '{"behaviour": "fail", "exit_code": 3, "partial_target": true, "stderr": "FMDataMigration: disk error"}' >/dev/null
  start_run
  wait_for "the end of migration $MIGRATION_ID" 30 status_left_running
  assert_eq 70 "$STATUS_CODE" "tool failure: status code"
  assert_match "$STATUS_TEXT" '^Migration failed with return code: 3 and message .*disk error' "tool failure: status text"
  assert_not_contains "$STATUS_TEXT" "$FILE_PASSWORD" "tool failure: status text"
  expect_previous_file "after the tool failed"
}

case_second_run_refused_then_kill() {
  use_migration "$(new_id)"
  prepare_migration
  host_sim prod ctl post faults/migration '{"behaviour": "hang", "partial_target": true}' >/dev/null
  start_run
  expect_running "the first run"
  send_json POST "/migration/$MIGRATION_ID/run" "$(payload)"
  expect_message 500 "Error starting migration: Migration $MIGRATION_ID is already running." "second run"
  assert_eq 1 "$(tool_count)" "migration tools running after the second run"
  expect_running "after the second run"
  send_kill
  expect_message 200 "Successfully killed migration" "kill"
  expect_outcome 73 "Migration was canceled by the user." "kill"
  assert_eq 0 "$(tool_count)" "migration tools running after the kill"
  expect_previous_file "after the kill"
  send_json POST "/migration/$MIGRATION_ID/run" "$(payload)"
  expect_message 500 "Error starting migration: Migration $MIGRATION_ID was canceled; create it again to run it." \
    "run after the kill"
  expect_previous_file "after the run refused"
}

case_memory_too_small() {
  use_migration "$(new_id)"
  prepare_migration
  impose_memory_shortage
  local text="Not enough RAM available to run migration, need 4 gb. or 1.5 times the file size"
  send_json POST "/migration/$MIGRATION_ID/run" "$(payload)"
  lift_memory_shortage
  expect_message 500 "$text" "run with too little memory"
  expect_outcome 81 "$text" "memory too small"
  assert_eq 0 "$(tool_count)" "migration tools started"
  expect_previous_file "after the memory check"
}

case_disk_too_small() {
  use_migration "$(new_id)"
  # The migration folder is a small file system of its own, nearly full once the
  # production file (2 MiB here) is in it.
  local in_host
  in_host="$(migration_folder_in_host)"
  migration_folder_on_small_fs 8m
  prepare_migration "$(payload)" $((2 * 1024 * 1024))
  local free
  free="$(host_exec prod stat -f -c '%a * %S' "$in_host")"
  host_exec prod fallocate -l $((free - 256 * 1024)) "$in_host/.filler"
  local text="Not enough disk space available to run migration, need 1.2 times the file size"
  send_json POST "/migration/$MIGRATION_ID/run" "$(payload)"
  expect_message 500 "$text" "run with too little disk space"
  expect_outcome 78 "$text" "disk too small"
  assert_eq 0 "$(tool_count)" "migration tools started"
  expect_previous_file "after the disk check"
  lift_disk_shortage
}

# start_hung_run: a new migration with a time limit of one minute whose tool hangs, started.
start_hung_run() {
  use_migration "$(new_id)"
  local body
  body="$(payload | jq -c '.migration.max_duration = 1')"
  prepare_migration "$body"
  host_sim prod ctl post faults/migration '{"behaviour": "hang", "partial_target": true}' >/dev/null
  start_run "$body"
}

case_time_limit() {
  start_hung_run
  expect_running "before the time limit"
  advance_handler_clock 61
  expect_outcome 71 "Migration timed out (60 seconds)." "time limit"
  wait_for "the timed-out tool to end" 10 no_tool_runs
  expect_previous_file "after the time limit"
}

log_shows_end() {
  send GET "/migration/$MIGRATION_ID/log" -H "$(with_key)"
  [[ "$(body)" == *"migration completed"* ]]
}

case_worker_killed_then_recovered_by_status() {
  use_migration "$(new_id)"
  local body worker
  body="$(payload | jq -c '.migration.max_duration = 1')"
  prepare_migration "$body"
  # Long enough that the kill and the status read below come while it runs, on a loaded
  # machine too.
  host_sim prod ctl post faults/migration '{"behaviour": "run", "seconds": 12}' >/dev/null
  start_run "$body"
  wait_for "the access line of the run" 10 run_has_worker
  worker="$(run_worker_pid)"
  host_exec prod kill -KILL "$worker"
  assert_eq 1 "$(tool_count)" "migration tools running when the worker was killed"
  # The tool goes on without its supervisor and keeps its time while it runs.
  expect_running "with the supervising worker gone and its tool running"
  [[ ! -e "$PRODUCTION" ]] || fail "a file is at the production path while the tool runs"
  wait_for "the orphaned tool to finish" 30 log_shows_end
  wait_for "the orphaned tool to end" 10 no_tool_runs
  # Nothing is left to wait for: the next status request takes the migration up, well
  # within the time limit.
  expect_outcome 90 "Migration succeeded and the file was opened." "recovery"
  expect_migrated_file "after the recovery"
  host_wait_ready prod prod
}

# A tool that hangs after its supervising worker died is left alone until the time limit
# and its grace are past; then the next status request stops it and returns the previous
# file (82).
case_worker_killed_with_a_hung_tool_reverted_by_status() {
  start_hung_run
  wait_for "the access line of the run" 10 run_has_worker
  host_exec prod kill -KILL "$(run_worker_pid)"
  expect_running "with the supervising worker gone and its tool hanging"
  advance_handler_clock $((60 + STALL_GRACE_SECONDS + 1))
  expect_outcome 82 "Migration timed out and reverted to before migration" "a hung tool taken up"
  wait_for "the hung tool to end" 10 no_tool_runs
  expect_previous_file "after the recovery of a hung tool"
  host_wait_ready prod prod
}

# --- rehearsals -------------------------------------------------------------------------

# read_rehearsal: the rehearsal step; sets REHEARSAL_STATE and REHEARSAL_ERROR.
read_rehearsal() {
  send GET "/migration/$MIGRATION_ID/rehearsal" -H "$(with_key)"
  assert_status 200 "rehearsal"
  REHEARSAL_STATE="$(json_get "$(body)" .rehearsal.state)"
  REHEARSAL_ERROR="$(json_get "$(body)" .rehearsal.error)"
}
rehearsal_ended() {
  read_rehearsal
  [[ "$REHEARSAL_STATE" != running ]]
}
start_rehearsal() { # BODY
  send_json POST "/migration/$MIGRATION_ID/rehearse" "$1"
  expect_message 200 "Rehearsal started." "rehearse"
}
# expect_rehearsal STATE ERROR_PATTERN WHAT: polls the record until the rehearsal ended.
expect_rehearsal() {
  wait_for "the end of the rehearsal" 30 rehearsal_ended
  assert_eq "$1" "$REHEARSAL_STATE" "$3: state ($(body))"
  assert_match "$REHEARSAL_ERROR" "$2" "$3: error"
  assert_not_contains "$(body)" "$FILE_PASSWORD" "$3: the record"
}
# The production file hosted, open and byte for byte as seeded; no status, copy, target or
# tool of the rehearsal left.
expect_untouched() { # WHAT
  assert_eq "$SEEDED_SHA" "$(sha_of "$PRODUCTION")" "$1: the production file's bytes"
  assert_eq Normal "$(hosted_status)" "$1: the production file in the server"
  [[ ! -e "$FOLDER/.rehearsal" ]] || fail "$1: the rehearsal's folder was left: $(ls -A "$FOLDER/.rehearsal")"
  assert_eq null "$(json_get "$(cat "$FOLDER/$MIGRATION_ID.json")" .migration.status)" "$1: the migration's status"
  no_tool_runs || fail "$1: a migration tool still runs"
}
rehearse_worker_pid() {
  host_log prod | grep -F " - http.access - " |
    grep -F "\"POST /quarn/api/v1/prod/migration/$MIGRATION_ID/rehearse HTTP/1.1\"" |
    sed -n 's/.*(worker \([0-9][0-9]*\))$/\1/p' | tail -n 1
}
rehearse_has_worker() { [[ -n "$(rehearse_worker_pid)" ]]; }
tool_runs() { [[ "$(tool_count)" == 1 ]]; }

# start_hung_rehearsal BODY: a rehearsal whose tool hangs, its tool running.
start_hung_rehearsal() {
  host_sim prod ctl post faults/migration '{"behaviour": "hang", "partial_target": true}' >/dev/null
  start_rehearsal "$1"
  wait_for "the rehearsal's tool" 10 tool_runs
}

# rehearsed_tool_seconds: how long the latest tool of this migration ran, as the simulator
# recorded it (from its start to its end, in its own clock).
rehearsed_tool_seconds() {
  host_sim prod ctl get runs/migrations | jq -r --arg id "$MIGRATION_ID" \
    'map(select(.command | contains($id))) | last | if . == null then "" else (.at_ms - .began_ms) / 1000 end'
}

# One migration rehearsed again and again with the production file open, then run for real
# from the same uploaded clone.
case_rehearsals() {
  use_migration "$(new_id)"
  local body
  body="$(payload | jq -c '.migration.max_duration = 1')"
  host_sim prod ctl clear-faults >/dev/null
  seed_production_file
  SEEDED_SHA="$(sha_of "$PRODUCTION")"
  send_json POST "/migration/$MIGRATION_ID/create" "$body"
  expect_message 201 "Migration created." "create"
  send_json POST "/migration/$MIGRATION_ID/rehearse" "$body"
  assert_status 400 "a rehearsal without a clone"
  send POST "/migration/$MIGRATION_ID/upload" -H "$(with_key)" \
    -F "file=@$CLONE;filename=Invoices_clone.fmp12;type=application/octet-stream"
  expect_message 200 "File saved." "upload of the clone"

  # A tool of one second, so the rehearsed time is not lost in rounding.
  host_sim prod ctl post faults/migration '{"behaviour": "run", "seconds": 1}' >/dev/null
  start_rehearsal "$body"
  expect_rehearsal succeeded '^null$' "success"
  assert_contains "$(body)" "== Summary ==" "the summary"
  local tool predicted ran around
  tool="$(json_get "$(body)" .rehearsal.tool_seconds)"
  predicted="$(json_get "$(body)" .rehearsal.predicted_out_of_service_seconds)"
  # The expectation from outside the handler: how long the simulator's tool says it ran,
  # and the handler's own time around the tool as docs/production.md gives it.
  ran="$(rehearsed_tool_seconds)"
  around="$(sed -n 's/.*`kHandlerSecondsAroundTool`, \([0-9][0-9.]*\) s.*/\1/p' "$QUARN_SOURCE_DIR/docs/production.md" | head -n 1)"
  [[ "$ran" =~ ^[0-9.]+$ && "$around" =~ ^[0-9.]+$ ]] ||
    fail "no tool time from the simulator ('$ran') or no figure in docs/production.md ('$around')"
  # The handler counts from the tool's start to its end, in tenths: a little more than the
  # tool's own count (its start and exit, on a loaded machine); the prediction adds the
  # documented figure to it.
  awk -v t="$tool" -v r="$ran" 'BEGIN { exit !(r >= 1 && t >= r - 0.1 && t <= r + 1) }' ||
    fail "the rehearsal's tool_seconds: $tool s, the simulator's tool ran $ran s"
  awk -v p="$predicted" -v t="$tool" -v a="$around" 'BEGIN { d = p - t - a; exit !(d > -0.11 && d < 0.11) }' ||
    fail "the prediction: $predicted s for the tool's $tool s (the simulator's: $ran s) and the documented $around s"
  echo "rehearsal: the tool ran $ran s (the handler counted $tool s), predicted $predicted s"
  expect_untouched "after a rehearsal"

  host_sim prod ctl post faults/migration '{"behaviour": "fail", "exit_code": 3, "message": "field lost"}' >/dev/null
  start_rehearsal "$body"
  expect_rehearsal failed '^Migration failed with return code: 3 and message .*field lost' "tool failure"
  assert_contains "$(body)" "Error: field lost" "the summary of a failure"
  expect_untouched "after a failed rehearsal"

  start_hung_rehearsal "$body"
  send_json POST "/migration/$MIGRATION_ID/run" "$body"
  assert_status 409 "a run while the rehearsal holds the migration"
  send_json POST "/migration/$MIGRATION_ID/close_source" "$body"
  assert_status 409 "a close while the rehearsal holds the migration"
  send_json POST "/migration/$MIGRATION_ID/rehearse" "$body"
  assert_status 409 "a second rehearsal"
  advance_handler_clock 61
  expect_rehearsal failed '^Rehearsal timed out \(60 seconds\)\.$' "time limit"
  expect_untouched "after the time limit"

  start_hung_rehearsal "$body"
  wait_for "the access line of the rehearsal" 10 rehearse_has_worker
  host_exec prod kill -KILL "$(rehearse_worker_pid)"
  read_rehearsal
  assert_eq failed "$REHEARSAL_STATE" "the rehearsal of a killed worker"
  assert_match "$REHEARSAL_ERROR" "^The rehearsal's worker process ended before the rehearsal" "its error"
  wait_for "the rehearsal's tool to end" 10 no_tool_runs
  expect_untouched "after the worker was killed"
  host_wait_ready prod prod

  host_sim prod ctl clear-faults >/dev/null
  send_json POST "/migration/$MIGRATION_ID/close_source" "$body"
  expect_message 200 "Invoices.fmp12 was closed properly" "close source after the rehearsals"
  send_json POST "/migration/$MIGRATION_ID/move_source" "$body"
  assert_status 200 "move source after the rehearsals"
  start_run "$body"
  expect_outcome 90 "Migration succeeded and the file was opened." "the run after the rehearsals"
}

# The walk of docs/http-api.md ("One migration by hand") as a reader copies it, run on dev
# against prod: only the server's name and where the key is kept are this host's.
case_the_documented_curl_walk() {
  use_migration "$(new_id)"
  host_sim prod ctl clear-faults >/dev/null
  seed_production_file
  local dir block
  dir="$(mktemp -d "$(host_run_dir dev)/walk.XXXXXX")"
  payload >"$dir/payload.json"
  cp "$CLONE" "$dir/Invoices_clone.fmp12"
  printf '%s' "$API_KEY" >"$dir/prod-api-key"
  block="$(awk '/^\*\*One migration by hand\.\*\*/ {found = 1} found && /^```sh$/ {inside = 1; next}
    inside && /^```$/ {exit} inside' "$QUARN_SOURCE_DIR/docs/http-api.md")"
  [[ -n "$block" ]] || fail "docs/http-api.md has no curl walk"
  block="${block//https:\/\/prod.example.com/https://$(host_fqdn prod)}"
  block="${block//sudo cat \/root\/prod-api-key/cat prod-api-key}"
  local kill_line
  kill_line="$(grep -o 'curl -sS -H "$key" -X POST "$host/migration/$id/kill"' "$QUARN_SOURCE_DIR/docs/http-api.md")"
  [[ -n "$kill_line" ]] || fail "docs/http-api.md has no bodyless kill"
  # Each step's line runs by itself after the three assignments; the status line is read
  # again until the migration has ended.
  local setup steps=() line out
  setup="$(grep -vE '^(curl |#)' <<<"$block")"
  mapfile -t steps < <(grep '^curl ' <<<"$block")
  local expected=("Migration created." "File saved." "Invoices.fmp12 was closed properly" "" "Migration with id:$MIGRATION_ID started.")
  local i
  for i in 0 1 2 3 4; do
    out="$(host_exec dev bash -c "cd '$dir' && $setup && ${steps[$i]}")" || fail "walk step: ${steps[$i]}"
    if [[ -n "${expected[$i]}" ]]; then
      assert_eq "${expected[$i]}" "$(jq -r .message <<<"$out")" "the walk's $(grep -o '[a-z_]*"$' <<<"${steps[$i]}")"
    else
      assert_contains "$out" "properly" "the walk's move_source"
    fi
  done
  walk_status() { [[ "$(host_exec dev bash -c "cd '$dir' && $setup && ${steps[5]}")" == 90 ]]; }
  wait_for "status 90 through the walk's status line" 30 walk_status
  assert_contains "$(host_exec dev bash -c "cd '$dir' && $setup && ${steps[6]}")" "migration completed" "the walk's log"
  out="$(host_exec dev bash -c "cd '$dir' && $setup && $kill_line")"
  assert_eq '{"message":"Migration not found"}' "$out" "the walk's bodyless kill after the end"
  expect_migrated_file "after the walk"
  rm -rf "$dir"
}

case_no_secret_in_the_logs() {
  host_assert_no_secrets prod "$API_KEY" "$ADMIN_PASSWORD" "$FILE_PASSWORD" "$DEV_PASSWORD"
}

# After a failed case: no shortage left behind, the faults lifted, prod's file as new.
clean_after_failure() {
  lift_memory_shortage
  lift_disk_shortage
  host_sim prod ctl clear-faults >/dev/null || true
  seed_production_file || true
}

prod_hosts_up
prod_handler_start_with_clock
make_clone
on_case_failure clean_after_failure

run_case "success: the migrated file in service and open (90), its log, no kill or run after it" case_success_without_script
run_case "post-migration script: succeeded (95), failed (94), failed and the previous file returned (79)" case_post_migration_script
run_case "tool failure: the previous file returned, the log's end in the status (70)" case_tool_failure
run_case "a second run refused while the tool runs; the kill ends the tool and returns the previous file (73)" \
  case_second_run_refused_then_kill
run_case "memory too small: no tool started, the previous file returned (81)" case_memory_too_small
run_case "disk too small: no tool started, the previous file returned (78)" case_disk_too_small
run_case "time limit: the tool stopped, the previous file returned (71)" case_time_limit
run_case "worker process killed mid-migration: the next status request finishes the migration" case_worker_killed_then_recovered_by_status
run_case "worker process killed with its tool hanging: past the time limit, the next status request reverts (82)" \
  case_worker_killed_with_a_hung_tool_reverted_by_status
run_case "rehearsals with the file open and unchanged: success, tool failure, a run refused, the time limit, a killed worker; then the run" \
  case_rehearsals
run_case "the curl walk of docs/http-api.md, as written, to status 90 and a bodyless kill" case_the_documented_curl_walk
run_case "no secret in the logs" case_no_secret_in_the_logs
finish_cases
