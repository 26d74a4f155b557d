#!/usr/bin/env bash
# The secret scan every suite ends with (lib/secret_scan.sh) can fail: a secret planted in
# each kind of place a host keeps is reported with its name and place, never its value;
# secrets are known by how a suite seeds them; the server's tools' and the suite's own
# clients' command lines and values nobody seeded are left out; a short value is found only
# where a leak puts it.
# shellcheck source-path=SCRIPTDIR
set -euo pipefail
# shellcheck source=lib/host.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/host.sh"

readonly PLANTED_SECRET="Planted-Secret-5e0c"
e2e_secrets PLANTED_SECRET
readonly HOST=leak
SIM_STATE=""

# expect_scan_reports WHAT PLACE_GLOB NAME: the scan fails, naming NAME in a file that
# matches PLACE_GLOB (relative to the run's folder), and prints no planted value.
expect_scan_reports() {
  local out
  if out="$( (e2e_scan_secrets) 2>&1)"; then
    fail "$1: the scan passed: $(show "$out")"
  fi
  local line found=""
  while IFS= read -r line; do
    # shellcheck disable=SC2027 # PLACE_GLOB is a pattern: left unquoted
    [[ "$line" == "  $3 in "$2" (line "* ]] && found=yes
  done <<<"$out"
  [[ -n "$found" ]] || fail "$1: expected '$3' in $2, the scan said $(show "$out")"
  local value
  for value in "$PLANTED_SECRET" "${LEAKED_VALUE:-$PLANTED_SECRET}"; do
    [[ "$out" != *"$value"* ]] || fail "$1: the scan printed the secret itself"
  done
}

expect_scan_passes() {
  local out
  out="$( (e2e_scan_secrets) 2>&1)" || fail "$1: the scan failed: $(show "$out")"
}

# --- where a secret is planted (PLANT, then CLEAN) ---------------------------------------

in_log() { mkdir -p "$(dirname "$(host_log_file "$HOST")")" && printf 'a line\nsaw %s\n' "$1" >>"$(host_log_file "$HOST")"; }
clean_log() { rm -f "$(host_log_file "$HOST")"; }

in_console() { mkdir -p "$(host_run_dir "$HOST")/start.planted" && printf 'printed %s\n' "$1" >"$(host_run_dir "$HOST")/start.planted/err"; }
clean_console() { rm -rf "$(host_run_dir "$HOST")/start.planted"; }

in_reply() { record_reply GET /quarn/api/v1/dev/info 200 <(printf '{"message": "%s"}' "$1"); }
clean_reply() { rm -rf "$E2E_TMP/replies"; }

in_engine_log() {
  mkdir -p "$SIM_STATE"
  jq -n --arg d "$1" '{tables: {SubLog: [{fields: {Details: $d}}]}}' >"$SIM_STATE/engine.json"
}
clean_engine_log() { rm -f "$SIM_STATE/engine.json" "$(host_run_dir "$HOST")/engine-activity.json"; }

# planted_command ARGV0 WORD...: a process inside the host whose command line is ARGV0,
# a few words of its own, then WORD...; it lives 30 s or until clean_process. The words
# come through stdin: the shell that starts the process lists no secret of its own.
planted_command() {
  # shellcheck disable=SC2016 # expanded by the inner shell
  printf '%s\0' "$@" | host_exec "$HOST" bash -c 'mapfile -d "" -t words
    exec -a "${words[0]}" bash -c "sleep 30; :" "${words[@]}" </dev/null' >/dev/null 2>&1 &
}

# wait_listed MARK: waits until the watch has listed a process with MARK on its command
# line, started after those planted before.
wait_listed() {
  planted_command marker "$1"
  wait_for "the watch to list the process marked $1" 10 \
    grep -q -F -- "$1" "$(host_run_dir "$HOST")/processes.txt"
}

clean_process() {
  host_exec "$HOST" pkill -f -- "sleep 30; :" 2>/dev/null || true
  host_exec "$HOST" pkill -x -f "sleep 30" 2>/dev/null || true
  rm -f "$(host_run_dir "$HOST")/processes.txt"
}

# --- cases -------------------------------------------------------------------------------

# Each row: what|PLANT|CLEAN|the place (a glob, relative to the run's folder).
readonly -a PLACES=(
  "the log file|in_log|clean_log|hosts/$HOST/opt/Quarn/logs/quarn.log"
  "the handler's console|in_console|clean_console|hosts/$HOST/run/start.planted/err"
  "a reply|in_reply|clean_reply|replies/body.*"
  "the engine's activity log|in_engine_log|clean_engine_log|hosts/$HOST/run/engine-activity.json"
)

case_each_place_is_scanned() {
  local row what plant clean place
  for row in "${PLACES[@]}"; do
    IFS='|' read -r what plant clean place <<<"$row"
    "$plant" "$PLANTED_SECRET"
    expect_scan_reports "$what" "$place" PLANTED_SECRET
    "$clean"
    expect_scan_passes "$what, once cleaned"
  done
}

case_process_listing_is_watched() {
  planted_command planted --password "$PLANTED_SECRET"
  wait_listed mark-planted
  expect_scan_reports "a command line" "hosts/$HOST/run/processes.txt" PLANTED_SECRET
  clean_process
}

# Each row: the name the scan gives|the value|how the suite seeded it (a command, eval'd).
readonly -a SEEDED=(
  "info.json of $HOST: quarn.handler.api_key|Info-Api-Key-41|json_secrets 'info.json of $HOST:' '{\"quarn\": {\"handler\": {\"api_key\": \"Info-Api-Key-41\"}}}'"
  "info.json of $HOST: quarn.engine.auth_key (its password)|Engine-Pass-19|json_secrets 'info.json of $HOST:' \"\$(jq -nc --arg k \"\$(printf engine-api:Engine-Pass-19 | base64 -w0)\" '{quarn: {engine: {auth_key: \$k}}}')\""
  "password of the account 'admin' (seed-admin-account on $HOST)|Admin-Pass-31|sim_seeded_secrets $HOST ctl seed-admin-account admin Admin-Pass-31"
  "seed/file on $HOST: accounts.0.password|File-Pass-62|sim_seeded_secrets $HOST ctl post seed/file '{\"name\": \"A.fmp12\", \"accounts\": [{\"account\": \"a\", \"password\": \"File-Pass-62\"}]}'"
  "a session token of the data API of the simulator on $HOST|Token-Of-Session-88|plant_session data Token-Of-Session-88"
)

# plant_session KIND TOKEN: an open session of the simulator, until the watch has seen it;
# then it ends, as the handler's sign-out ends it.
plant_session() {
  mkdir -p "$SIM_STATE"
  jq -n --arg kind "$1" --arg token "$2" '{($kind): {($token): {}}}' >"$SIM_STATE/sessions.json"
  wait_for "the watch to keep the session's token" 10 \
    grep -q -F -- "$2" "$(host_run_dir "$HOST")/tokens.txt"
  echo '{}' >"$SIM_STATE/sessions.json"
}

case_seeded_secrets_are_known_by_name() {
  local row name value seed
  for row in "${SEEDED[@]}"; do
    IFS='|' read -r name value seed <<<"$row"
    eval "$seed"
    LEAKED_VALUE="$value" in_log "$value"
    LEAKED_VALUE="$value" expect_scan_reports "$name" "hosts/$HOST/opt/Quarn/logs/quarn.log" "$name"
    clean_log
  done
}

# Each row: what|the name its command line begins with.
readonly -a LEFT_OUT_COMMANDS=(
  "the server's tool|/opt/FileMaker/FileMaker Server/Database Server/bin/fmsadmin"
  "the suite's curl|curl"
  "the simulator's control command|/opt/FileMaker/FileMaker Server/Database Server/bin/fms-sim ctl"
  "the self-update's installer|/bin/sh /opt/Quarn/updates/1/update_quarn_unix.sh"
  "the suite's curl listed with its nsenter wrapper|nsenter --target 42 --mount --pid -- curl"
)

case_left_out_of_the_scan() {
  local row what argv0 mark=0
  for row in "${LEFT_OUT_COMMANDS[@]}"; do
    IFS='|' read -r what argv0 <<<"$row"
    planted_command "$argv0" -p "$PLANTED_SECRET"
    wait_listed "mark-left-out-$((mark += 1))"
    expect_scan_passes "$what"
    clean_process
  done
  in_log "Wrong-Key-Nobody-Seeded"
  e2e_secret "a short value" "pw-7"
  in_log "pw-7"
  expect_scan_passes "a value nobody seeded and a short one among words"
  clean_log
}

# A short secret (a two-letter password) is part of ordinary words: it is reported where a
# leak puts it, never where it is a word's part; host_assert_no_secrets judges alike.
readonly -a SHORT_LEAKS=('{"password":"in"}' '"body": "{\"password\":\"in\"}"' "fmsadmin close -u admin -p in -y"
  "FMDataMigration -src_path x -src_pwd in -clone_path y" "account=prod&password=in"
  "https://prod:in@prod.quarn.test/" "refused the password 'in'")
readonly -a SHORT_AMONG_WORDS=("INFO Initiating update for Invoices.fmp12 on prod.quarn.test..."
  "INFO Beg*********: 2027-01-04 11:25:12" "Invoices.fmp12 is still in use by 2 client(s)"
  '{"Details":"INFO Cloning x in y"}' "Login=ink" "a -x inside")

case_short_secrets_where_a_leak_puts_them() {
  e2e_secret SHORT_PASSWORD in
  local line
  for line in "${SHORT_AMONG_WORDS[@]}"; do
    in_log "$line"
    expect_scan_passes "a short secret among the words of '$line'"
    ! holds_secret in "$(host_log_file "$HOST")" || fail "holds_secret took '$line' for a leak"
    clean_log
  done
  for line in "${SHORT_LEAKS[@]}"; do
    in_log "$line"
    holds_secret in "$(host_log_file "$HOST")" || fail "holds_secret missed the leak '$line'"
    # The report shows the line with the secret masked: never the leak as it stands.
    LEAKED_VALUE="$line" expect_scan_reports "a short secret in '$line'" "hosts/$HOST/opt/Quarn/logs/quarn.log" SHORT_PASSWORD
    clean_log
  done
}

# Whatever a failed case planted is gone before the next.
clean_everything() {
  clean_log
  clean_console
  clean_reply
  clean_engine_log
  clean_process
}

e2e_init
on_case_failure clean_everything
host_create_bare "$HOST"
SIM_STATE="${HOST_ROOT[$HOST]}/$SIM_WORLD_OF_HOST/state"
run_case "a secret in each place a host keeps is reported by name" case_each_place_is_scanned
run_case "the process listing is watched while the host lives" case_process_listing_is_watched
run_case "secrets are known by how the suite seeded them" case_seeded_secrets_are_known_by_name
run_case "the tools' and the suite's own command lines and unseeded values are left out" case_left_out_of_the_scan
run_case "a short secret is reported where a leak puts it, not inside words" case_short_secrets_where_a_leak_puts_them
finish_cases
