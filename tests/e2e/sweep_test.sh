#!/usr/bin/env bash
# The malformed-input sweep: thousands of generated bad requests (tests/e2e/sweep) to every
# route of both roles through nginx, with slow clients beside them, on the simulated dev
# and prod hosts. Passes when every reply has a status of its route's table and a JSON
# body, no worker process died, nothing outside the handler's folders was created, changed
# or removed, the production file is untouched and in service, and no secret shows in
# anything the hosts kept (the final scan of every suite, lib/secret_scan.sh).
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
# What the handler may change on a host: its own folders, and the simulator's world.
readonly -a HANDLER_FOLDERS=(/opt/Quarn/logs /opt/Quarn/migrations /opt/Quarn/clones
  "$FMS_HOME_IN_HOST/sim-world" "$FMS_HOME_IN_HOST/Data/Documents/Quarn")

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

# sweep_config NAME ROLE: the generator's configuration, in the host's run folder.
sweep_config() {
  local out
  out="$(host_run_dir "$1")/sweep"
  mkdir -p "$out"
  jq -n --arg role "$2" --arg out "$out" --arg admin "$ADMIN_PASSWORD" --arg file "$FILE_PASSWORD" \
    --arg ear "$EAR_KEY" --arg key "$API_KEY" --arg migration "$MIGRATION_ID" \
    --arg fresh "$(cat /proc/sys/kernel/random/uuid)" '{role: $role, out: $out,
      base_path: ("/quarn/api/v1/" + $role), threads: 8, migration_id: $migration, fresh_id: $fresh,
      secrets: {admin_password: $admin, file_password: $file, ear_key: $ear, api_key: $key}}' \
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
  host_start_role dev dev "$(info_json dev "" "$ENGINE_AUTH_KEY" | jq -c '.quarn.engine.host = "127.0.0.1:9"')"
  prod_handler_start
  # The migration the steps after create act on, of a file no server hosts.
  use_migration "$(cat /proc/sys/kernel/random/uuid)"
  local made
  made="$(jq -c --arg ear "$EAR_KEY" '.prod.file.name = "SweepAbsent.fmp12" | .dev.file.name = "SweepAbsent.fmp12"
    | .prod.file.ear_key = $ear' <<<"$(payload)")"
  send_json POST "/migration/$MIGRATION_ID/create" "$made"
  expect_reply 201 '{"message":"Migration created."}' "create of the sweep's migration"
}

case_sweep() {
  local name before_dev before_prod
  before_dev="$(processes dev)"
  before_prod="$(processes prod)"
  for name in dev prod; do tree_listing "$name" >"$(host_run_dir "$name")/tree.before"; done

  local started=$SECONDS dev_status=0 prod_status=0
  host_exec dev python3 "$SWEEP_DIR/sweep.py" "$(sweep_config dev dev)" >"$(host_run_dir dev)/sweep.out" 2>&1 &
  local dev_job=$!
  host_exec prod python3 "$SWEEP_DIR/sweep.py" "$(sweep_config prod prod)" >"$(host_run_dir prod)/sweep.out" 2>&1 &
  local prod_job=$!
  wait "$dev_job" || dev_status=$?
  wait "$prod_job" || prod_status=$?
  echo "sweep: $((SECONDS - started)) s"

  local total=0 count
  for name in dev prod; do
    cat "$(host_run_dir "$name")/sweep.out"
    count="$(jq .requests "$(host_run_dir "$name")/sweep/counts.json")" ||
      fail "the sweep of $name left no counts: $(cat "$(host_run_dir "$name")/sweep.out")"
    total=$((total + count))
    jq -c '{status, kind}' "$(host_run_dir "$name")/sweep/counts.json"
    # Kept beside the build for docs/reliability.md.
    cp "$(host_run_dir "$name")/sweep/counts.json" "$QUARN_BUILD_DIR/sweep-counts.$name.json"
  done
  [[ "$dev_status" -eq 0 ]] || fail "replies of the development handler broke a rule (above)"
  [[ "$prod_status" -eq 0 ]] || fail "replies of the production handler broke a rule (above)"
  ((total >= MIN_REQUESTS)) || fail "the sweep sent $total requests, fewer than $MIN_REQUESTS"

  assert_eq "$before_dev" "$(processes dev)" "dev: master and workers after the sweep"
  assert_eq "$before_prod" "$(processes prod)" "prod: master and workers after the sweep"
  for name in dev prod; do
    if host_log "$name" | grep -F '; starting a new one'; then
      fail "$name: a worker process ended during the sweep"
    fi
    host_answers_ping "$name" "$name" || fail "$name: ping is not answered after the sweep"
    tree_listing "$name" >"$(host_run_dir "$name")/tree.after"
    diff "$(host_run_dir "$name")/tree.before" "$(host_run_dir "$name")/tree.after" ||
      fail "$name: files outside the handler's folders were created, changed or removed (above)"
  done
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
