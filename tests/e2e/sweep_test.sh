#!/usr/bin/env bash
# The malformed-input sweep: thousands of generated bad requests (tests/e2e/sweep) to every
# route of both roles through nginx, with slow clients beside them, on the simulated dev
# and prod hosts. The development handler first meets them with its engine unreachable
# (every operation it accepts fails at the sign-in, in the request); then, restarted with
# the simulated engine, a sample of them that it accepts and runs in the background
# against that engine, until each operation's END line. Passes when every reply has a
# status of its route's table and a JSON body, no worker process died, nothing outside the
# handler's folders was created, changed or removed, the production file is untouched and
# in service, and no secret shows in anything the hosts kept (the final scan of every
# suite, lib/secret_scan.sh).
# shellcheck source-path=SCRIPTDIR
set -euo pipefail
# shellcheck source=lib/prod_migration.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/prod_migration.sh"

readonly SWEEP_DIR="$QUARN_SOURCE_DIR/tests/e2e/sweep"
readonly EAR_KEY="Ear-Secret-94f1"
readonly ENGINE_PASSWORD="Eng1ne-Secret-5d"
ENGINE_AUTH_KEY="$(printf 'engine-api:%s' "$ENGINE_PASSWORD" | base64 -w0)"
readonly ENGINE_AUTH_KEY
e2e_secrets EAR_KEY ENGINE_PASSWORD ENGINE_AUTH_KEY
readonly MIN_REQUESTS=5000
# The requests sent to the development handler with its engine: the first of each kind
# on every route that a handler may accept. Each accepted one signs in to the engine and
# writes its activity lines there, in the request and then in the background; the
# simulated engine serves one call at a time and rewrites its world's files at each, so
# the sample stays small.
readonly ENGINE_SAMPLE='{"each": 1, "kinds": ["content-type", "member-null", "member-wrong-kind",
  "member-control", "member-invalid-utf8", "member-traversal"]}'
# The engine's records of the files the templates name (tests/e2e/sweep/routes.py): a file
# status the work sets is then written at once, not retried for ten times half a second
# as for a record that is missing.
readonly -a SWEEP_FILE_RECORDS=(31 12)
# What the handler may change on a host: its own folders, and the simulator's world.
readonly -a HANDLER_FOLDERS=(/opt/Quarn/logs /opt/Quarn/migrations /opt/Quarn/clones
  /opt/Quarn/operations "$FMS_HOME_IN_HOST/sim-world" "$FMS_HOME_IN_HOST/Data/Documents/Quarn")

# tree_listing NAME: every file of the host's /opt (but the handler's folders) and of its
# /etc changes, with size, time and mode, sorted.
tree_listing() {
  local root="${HOST_ROOT[$1]}" folder
  local -a prune=()
  for folder in "${HANDLER_FOLDERS[@]}"; do prune+=(-path "$root$folder" -o); done
  find "$root/opt" \( "${prune[@]}" -false \) -prune -o -printf 'opt/%P %s %T@ %m\n' | sort
  find "$root/etc-upper" -printf 'etc/%P %s %T@ %m\n' | sort
}

# processes NAME: the master's and the workers' pids.
processes() {
  printf '%s %s' "$(host_master_pid "$1")" "$(host_worker_pids "$1" | tr '\n' ' ')"
}

# sweep_config NAME ROLE [FOLDER] [MORE]: the generator's configuration, in FOLDER (default
# sweep) of the host's run folder, with the members of the JSON object MORE.
sweep_config() {
  local out more="${4:-}"
  out="$(host_run_dir "$1")/${3:-sweep}"
  [[ -n "$more" ]] || more='{}'
  mkdir -p "$out"
  jq -n --argjson more "$more" --arg role "$2" --arg out "$out" --arg admin "$ADMIN_PASSWORD" --arg file "$FILE_PASSWORD" \
    --arg ear "$EAR_KEY" --arg key "$API_KEY" --arg migration "$MIGRATION_ID" \
    --arg fresh "$(cat /proc/sys/kernel/random/uuid)" --arg host "$(host_fqdn "$1")" '{role: $role, out: $out,
      host: $host, base_path: ("/quarn/api/v1/" + $role), threads: 8, migration_id: $migration, fresh_id: $fresh,
      secrets: {admin_password: $admin, file_password: $file, ear_key: $ear, api_key: $key}} + $more' \
    >"$out/config.json"
  printf '%s\n' "$out/config.json"
}

hosts_up() {
  prod_hosts_up
  host_sim dev ctl seed-engine-account engine-api "$ENGINE_PASSWORD" >/dev/null
  # The engine is named at a port where nothing listens: a bad request the handler accepts
  # then fails at once in the background, instead of its retries filling the simulated
  # engine's sessions while thousands of requests come (the handler still sends its auth
  # key at each sign-in, so the scan still looks for it).
  dev_handler_start "$(info_json dev "" "$ENGINE_AUTH_KEY" | jq -c '.quarn.engine.host = "127.0.0.1:9"')"
  prod_handler_start
  # The migration the steps after create act on, of a file no server hosts.
  use_migration "$(cat /proc/sys/kernel/random/uuid)"
  local made
  made="$(jq -c --arg ear "$EAR_KEY" '.prod.file.name = "SweepAbsent.fmp12" | .dev.file.name = "SweepAbsent.fmp12"
    | .prod.file.ear_key = $ear' <<<"$(payload)")"
  send_json POST "/migration/$MIGRATION_ID/create" "$made"
  expect_reply 201 '{"message":"Migration created."}' "create of the sweep's migration"
}

# dev_handler_start INFO_JSON: the development handler (re)started with INFO_JSON.
dev_handler_start() {
  [[ -z "$(host_master_pid dev)" ]] || host_stop_handler dev
  host_start_role dev dev "$1"
}

# run_sweep NAME ROLE FOLDER [MORE]: the generator on host NAME (sweep_config's arguments);
# its output in FOLDER.out of the run folder.
run_sweep() {
  host_exec "$1" python3 "$SWEEP_DIR/sweep.py" "$(sweep_config "$@")" >"$(host_run_dir "$1")/$3.out" 2>&1
}

# sweep_counted NAME FOLDER: prints the sweep's output and counts; the counts are kept
# beside the build (sweep-counts.NAME.json, sweep-counts.NAME-engine.json) for
# docs/reliability.md.
sweep_counted() {
  local run counts
  run="$(host_run_dir "$1")"
  counts="$run/$2/counts.json"
  cat "$run/$2.out"
  [[ -f "$counts" ]] || fail "the sweep $2 of $1 left no counts: $(cat "$run/$2.out")"
  jq -c '{status, kind}' "$counts"
  cp "$counts" "$QUARN_BUILD_DIR/sweep-counts.$1${2#sweep}.json"
}

# expect_unharmed NAME BEFORE WHAT: the master and workers are those of BEFORE (processes),
# none was started anew, ping answers, and the files outside the handler's folders are as
# the listing tree.before of the run folder holds them.
expect_unharmed() {
  local name="$1"
  assert_eq "$2" "$(processes "$name")" "$name: master and workers after $3"
  if host_log "$name" | grep -F '; starting a new one'; then
    fail "$name: a worker process ended during $3"
  fi
  host_answers_ping "$name" "$name" || fail "$name: ping is not answered after $3"
  tree_listing "$name" >"$(host_run_dir "$name")/tree.after"
  diff "$(host_run_dir "$name")/tree.before" "$(host_run_dir "$name")/tree.after" ||
    fail "$name: files outside the handler's folders were created, changed or removed during $3 (above)"
}

# ended_operations: how many END lines the development handler's operations wrote to the
# simulated engine, read from the engine's file in the world (one member a line), so that
# the waiting takes no turn of the engine from the operations.
ended_operations() {
  local engine="${HOST_ROOT[dev]}/$SIM_WORLD_OF_HOST/state/engine.json"
  [[ -f "$engine" ]] || { echo 0; return 0; }
  grep -c -F '"Details": "END operation: ' "$engine" || true
}

# sample_with_engine: the development handler restarted with the simulated engine, and the
# sample of requests it may accept; passes when each accepted one's operation wrote its END
# line there and the handler is unharmed.
sample_with_engine() {
  local record restarted=$SECONDS
  for record in "${SWEEP_FILE_RECORDS[@]}"; do
    host_sim dev ctl post seed/engine/@Files "$(jq -nc --arg id "$record" \
      '{recordId: $id, fieldData: {"File::Name": "SweepAbsent.fmp12"}}')" >/dev/null
  done
  dev_handler_start "$(info_json dev "" "$ENGINE_AUTH_KEY")"
  echo "dev restarted with the engine in $((SECONDS - restarted)) s"
  local before ended status=0 accepted
  before="$(processes dev)"
  tree_listing dev >"$(host_run_dir dev)/tree.before"
  ended="$(ended_operations)"
  run_sweep dev dev sweep-engine "$(jq -c '{sample: ., slow_clients: false}' <<<"$ENGINE_SAMPLE")" ||
    status=$?
  sweep_counted dev sweep-engine
  [[ "$status" -eq 0 ]] || fail "replies of the development handler with its engine broke a rule (above)"
  accepted="$(jq '.status["200"] // 0' "$(host_run_dir dev)/sweep-engine/counts.json")"
  ((accepted > 0)) || fail "the development handler accepted none of the sample"
  local sent=$SECONDS
  wait_for "the END lines of the $accepted accepted operations" 120 \
    operations_ended_since "$ended" "$accepted"
  echo "the $accepted accepted operations ended $((SECONDS - sent)) s after the sample"
  expect_unharmed dev "$before" "the sample with the engine"
}

operations_ended_since() { # BEFORE COUNT
  (($(ended_operations) >= $1 + $2))
}

case_sweep() {
  local name before_dev before_prod
  before_dev="$(processes dev)"
  before_prod="$(processes prod)"
  for name in dev prod; do tree_listing "$name" >"$(host_run_dir "$name")/tree.before"; done

  local started=$SECONDS dev_status=0 prod_status=0
  run_sweep prod prod sweep &
  local prod_job=$!
  run_sweep dev dev sweep || dev_status=$?
  echo "sweep of dev: $((SECONDS - started)) s"
  sweep_counted dev sweep
  [[ "$dev_status" -eq 0 ]] || fail "replies of the development handler broke a rule (above)"
  expect_unharmed dev "$before_dev" "the sweep"

  sample_with_engine
  echo "sample with the engine: done at $((SECONDS - started)) s"
  wait "$prod_job" || prod_status=$?
  echo "sweep: $((SECONDS - started)) s"
  sweep_counted prod sweep
  [[ "$prod_status" -eq 0 ]] || fail "replies of the production handler broke a rule (above)"
  local total=0 counts
  for counts in "$QUARN_BUILD_DIR"/sweep-counts.{dev,prod}.json; do
    total=$((total + $(jq .requests "$counts")))
  done
  ((total >= MIN_REQUESTS)) || fail "the sweep sent $total requests, fewer than $MIN_REQUESTS"
  expect_unharmed prod "$before_prod" "the sweep"
  expect_in_service "after the sweep"
  assert_eq Normal "$(hosted_status)" "the production file in the server after the sweep"
  expect_only_migration_files
}

# The sweep's migration folder holds no temporary file of a refused or cut-off upload (an
# upload is written as ".<name>.<uuid>.tmp" until it is complete) and no folder.
expect_only_migration_files() {
  local left
  left="$(find "$FOLDER" -mindepth 1 \( -name '.*.tmp' -o -type d \) -printf '%P\n')"
  [[ -z "$left" ]] || fail "the migration folder keeps what refused uploads left: $left"
}

hosts_up
run_case "every bad request gets a documented answer and changes nothing" case_sweep
finish_cases
