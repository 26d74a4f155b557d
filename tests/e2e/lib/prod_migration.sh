# shellcheck shell=bash source-path=SCRIPTDIR
# The production handler on the simulated prod host, driven from the dev host as a
# development handler drives a migration: requests over HTTPS through prod's nginx with a
# verified certificate and the API key, the migration payload, and checks of the production
# file (at its path or as the source copy in the migration folder).
#
#   source "$(dirname "${BASH_SOURCE[0]}")/lib/prod_migration.sh"
#   prod_migration_up                      # both hosts, prod's file seeded, handler started
#   use_migration "$MIGRATION_ID"          # the folder the checks look at
#   send_json POST "/migration/$MIGRATION_ID/create" "$(payload)"
#   expect_reply 201 '{"message":"Migration created."}' "create"
#   expect_in_service "after create"

if [[ -n "${QUARN_E2E_PROD_MIGRATION_SH:-}" ]]; then
  return 0
fi
QUARN_E2E_PROD_MIGRATION_SH=1

# shellcheck source=two_hosts.sh
source "$(dirname "${BASH_SOURCE[0]}")/two_hosts.sh"

API_KEY="$(real_secret api-5be2)"
ADMIN_PASSWORD="$(real_secret admin-8d)"
# The production file's account password; a suite may make it a short one (deploy_test:
# "in", a word part of many texts, which masking must not rewrite).
FILE_PASSWORD="${E2E_PROD_FILE_PASSWORD:-$(real_secret file-2a)}"
DEV_PASSWORD="$(real_secret dev-6c)"
readonly API_KEY ADMIN_PASSWORD FILE_PASSWORD DEV_PASSWORD
e2e_secrets API_KEY ADMIN_PASSWORD FILE_PASSWORD DEV_PASSWORD
# The production file (the same name on dev); a suite may name it as developers do
# (deploy_test: blanks, several dots and letters beyond ASCII). The migration folder's own
# files are named after its stem.
readonly PROD_FILE="${E2E_PROD_FILE_NAME:-Invoices.fmp12}"
readonly PROD_STEM="${PROD_FILE%.fmp12}"
readonly DATABASES="$FMS_HOME_IN_HOST/Data/Databases"
readonly PROD_MIN_FREE_BYTES=$((1024 * 1024))
BASE=""
PRODUCTION=""
MIGRATION_ID=""
FOLDER=""
ORIGINAL_DATA=""

# prod_migration_up: both hosts (prod_hosts_up) and the handler in the prod role.
prod_migration_up() {
  prod_hosts_up
  # shellcheck disable=SC2119 # the plain start
  prod_handler_start
}

# prod_hosts_up: both hosts with the admin account on each, prod's PROD_FILE seeded
# open, and prod's info.json for the prod role.
prod_hosts_up() {
  e2e_init
  two_hosts_up
  local h
  for h in dev prod; do
    host_sim "$h" ctl seed-admin-account admin "$ADMIN_PASSWORD" >/dev/null
  done
  seed_production_file
  # Some cases make a migration folder a file system of a few MiB: uploads there keep a
  # margin that small (1 MiB) instead of the default 2 GiB.
  host_write_info prod "$(info_json prod "$API_KEY" | jq -c ".quarn.migration.min_free_bytes = $PROD_MIN_FREE_BYTES")"
  BASE="https://$(host_fqdn prod)/quarn/api/v1/prod"
  PRODUCTION="$(host_path prod "$DATABASES/$PROD_FILE")"
  ORIGINAL_DATA="$(data_of "$PRODUCTION")"
}

# prod_handler_start [START_CMD...]: the handler on prod, started through START_CMD when
# given (as host_start_handler_cmd takes it), ready.
# shellcheck disable=SC2120 # the suites that start it plainly pass nothing
prod_handler_start() {
  if (($# > 0)); then
    host_start_handler_cmd prod "$@"
  else
    host_start_handler prod
  fi
  host_wait_ready prod prod
}

# seed_production_file: PROD_FILE on prod as new and open, the previous data of a case.
seed_production_file() {
  local out
  out="$(host_sim prod ctl post seed/file "$(jq -nc --arg pw "$FILE_PASSWORD" --arg name "$PROD_FILE" \
    '{name: $name, open: true, design_version: 1, records: {Main: 42},
      accounts: [{account: "prod", password: $pw}]}')" 2>&1)" || fail "seeding $PROD_FILE on prod: $out"
}

# use_migration ID: the migration the payload names and the checks look at.
use_migration() {
  MIGRATION_ID="$1"
  FOLDER="$(host_path prod "$QUARN_HOME_IN_HOST/migrations/$MIGRATION_ID")"
}

# send METHOD STEP [CURL ARGS...]: one request from dev to prod's handler; sets
# RESP_STATUS, RESP_BODY (a file) and RESP_TYPE.
send() {
  local method="$1" step="$2" dir
  shift 2
  dir="$(mktemp -d "$(host_run_dir dev)/req.XXXXXX")"
  RESP_BODY="$dir/body"
  local out
  out="$(host_https dev "$BASE$step" -X "$method" -o "$RESP_BODY" -w '%{http_code} %{content_type}' \
    --max-time 300 "$@" 2>"$dir/err")" || fail "curl $method $step failed: $(cat "$dir/err")"
  # shellcheck disable=SC2034 # read by assert_status
  RESP_STATUS="${out%% *}"
  # shellcheck disable=SC2034 # read by the suites
  RESP_TYPE="${out#* }"
  record_reply "$method" "$BASE$step" "$RESP_STATUS" "$RESP_BODY" "$RESP_TYPE"
}
with_key() { printf 'X-API-KEY: %s' "$API_KEY"; }
send_json() { # METHOD STEP BODY
  send "$1" "$2" -H "$(with_key)" -H 'Content-Type: application/json' --data "$3"
}
body() { cat "$RESP_BODY"; }
expect_reply() { # STATUS JSON WHAT
  assert_status "$1" "$3"
  assert_json_eq "$2" "$(body)" "$3"
}
# expect_message STATUS TEXT WHAT: the reply {"message": TEXT}.
expect_message() {
  expect_reply "$1" "$(jq -nc --arg m "$2" '{message: $m}')" "$3"
}

# payload: the migration payload of MIGRATION_ID, the script switched off.
payload() {
  jq -nc --arg id "$MIGRATION_ID" --arg admin "$ADMIN_PASSWORD" --arg key "$API_KEY" \
    --arg pw "$FILE_PASSWORD" --arg dev "$DEV_PASSWORD" --arg path "filelinux:$DATABASES/" --arg name "$PROD_FILE" '{
    operation: "UPDATE_FILE",
    dev: {server: {id: 1, url: "dev.quarn.test", admin_account: "admin", admin_password: $admin},
          file: {name: $name, path: "filelinux:/opt/dev/", account: "dev", password: $dev, ear_key: ""}},
    prod: {server: {id: 2, url: "prod.quarn.test", admin_account: "admin", admin_password: $admin, api_key: $key},
           file: {name: $name, path: $path, record_id: 17, account: "prod", password: $pw, ear_key: ""}},
    migration: {id: $id, record_id: 9, max_duration: 30, auto_delete_source: false,
                settings: {ignore_accounts: false, ignore_fonts: false, ignore_valuelists: false,
                           rebuild_indexes: false, reevaluate_calculations: false},
                post_script: {enabled: false, name: "", params: "", param_type: "None", revert_on_failure: false}}}'
}

sha_of() { sha256sum "$1" | awk '{print $1}'; }
# What a hosted file holds, without the mark the simulated server sets when it first opens it.
data_of() { jq -cS 'del(.opened)' "$1" | sha256sum | awk '{print $1}'; }
# hosted_status: the production file's status in the server (fmsadmin's table: the row after
# the heading, the columns that follow the file's name, which may hold blanks).
hosted_status() {
  local row status
  row="$(fmsadmin_on_prod STATUS FILE "$PROD_FILE" | sed -n 2p)"
  [[ "$row" == *" $PROD_FILE "* ]] || fail "fmsadmin's status row names another file: $row"
  read -r _ _ status _ <<<"${row#*" $PROD_FILE "}"
  printf '%s\n' "$status"
}
fmsadmin_on_prod() { # ARGS...
  host_exec_as prod quarn "$FMS_HOME_IN_HOST/Database Server/bin/fmsadmin" "$@" -u admin -p "$ADMIN_PASSWORD"
}

# The production file in service at its path, unchanged.
expect_in_service() { # WHAT
  [[ -f "$PRODUCTION" ]] || fail "$1: no file at the production path"
  assert_eq "$ORIGINAL_DATA" "$(data_of "$PRODUCTION")" "$1: content at the production path"
  [[ ! -e "$FOLDER/${PROD_STEM}_source.fmp12" ]] || fail "$1: a source copy stands beside the production file"
}
# The production file taken out of service into the folder, unchanged.
expect_source_copy() { # WHAT
  [[ ! -e "$PRODUCTION" ]] || fail "$1: a file is still at the production path"
  assert_eq "$ORIGINAL_DATA" "$(data_of "$FOLDER/${PROD_STEM}_source.fmp12")" "$1: content of the source copy"
}

new_id() { cat /proc/sys/kernel/random/uuid; }

# with_script NAME REVERT: the payload with the post-migration script switched on.
with_script() {
  payload | jq -c --arg name "$1" --argjson revert "$2" \
    '.migration.post_script = {enabled: true, name: $name, params: "", param_type: "None", revert_on_failure: $revert}'
}

# send_kill: the kill step, with an empty body as a development handler sends it.
send_kill() { send POST "/migration/$MIGRATION_ID/kill" -H "$(with_key)" --data ''; }

# --- the handler's clock ----------------------------------------------------------------
# The handler runs under libfaketime, its clock read from a file the suite moves forward:
# the time limit is whole minutes and a stalled migration is one whose limit and grace are
# past, and neither is waited for in real time.

readonly FAKETIME_LIB=/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1
readonly CLOCK_FILE_IN_HOST=/opt/handler-clock

# prod_handler_start_with_clock: the handler on prod under the suite's clock, ready.
prod_handler_start_with_clock() {
  [[ -f "$FAKETIME_LIB" ]] || fail "$FAKETIME_LIB is missing (scripts/install-deps installs faketime)"
  printf '+0\n' >"$(host_path prod "$CLOCK_FILE_IN_HOST")"
  chmod 644 "$(host_path prod "$CLOCK_FILE_IN_HOST")"
  prod_handler_start runuser -u quarn -- env LD_PRELOAD="$FAKETIME_LIB" FAKETIME_TIMESTAMP_FILE="$CLOCK_FILE_IN_HOST" \
    FAKETIME_CACHE_DURATION=1 "$QUARN_BIN_IN_HOST"
}

# advance_handler_clock SECONDS: the handler's clock (wall and monotonic) moves on.
advance_handler_clock() {
  local file offset
  file="$(host_path prod "$CLOCK_FILE_IN_HOST")"
  offset="$(tr -d '+\n' <"$file")"
  printf '+%d\n' $((offset + $1)) >"$file"
}

# --- shortages on prod ------------------------------------------------------------------

readonly MEMINFO_IN_HOST=/proc/meminfo

# impose_memory_shortage: prod reports 100 MB available, as a container's /proc/meminfo
# view does.
impose_memory_shortage() {
  local meminfo
  meminfo="$(host_run_dir prod)/meminfo"
  sed 's/^MemAvailable:.*/MemAvailable:     102400 kB/' /proc/meminfo >"$meminfo"
  host_exec prod mount --bind "$meminfo" "$MEMINFO_IN_HOST"
}
lift_memory_shortage() { host_exec prod umount "$MEMINFO_IN_HOST" 2>/dev/null || true; }

# migration_folder_in_host: the folder of the migration in use, as the host names it.
migration_folder_in_host() { printf '%s\n' "$QUARN_HOME_IN_HOST/migrations/$MIGRATION_ID"; }

# migration_folder_on_small_fs SIZE: the folder of the migration in use is a file system
# of its own of SIZE (as tmpfs takes it: 4m); FOLDER names it as the machine sees it.
migration_folder_on_small_fs() {
  local in_host
  in_host="$(migration_folder_in_host)"
  host_exec prod mkdir -p "$in_host"
  host_exec prod mount -t tmpfs -o "size=$1,mode=0700,uid=${HOST_QUARN_OWNER[prod]%:*},gid=${HOST_QUARN_OWNER[prod]#*:}" \
    tmpfs "$in_host"
  FOLDER="/proc/$(host_ns_pid prod)/root$in_host"
}
lift_disk_shortage() {
  [[ -n "$MIGRATION_ID" ]] || return 0
  host_exec prod umount "$(migration_folder_in_host)" 2>/dev/null || true
}

# pad_production_file BYTES: white space after the production file's content makes it larger.
pad_production_file() {
  head -c "$1" /dev/zero | tr '\0' ' ' >>"$PRODUCTION"
  ORIGINAL_DATA="$(data_of "$PRODUCTION")"
}

# --- what runs on prod ------------------------------------------------------------------

# tool_count: migration tools running on prod for this migration.
tool_count() { host_exec prod pgrep -c -f "FMDataMigration .*$MIGRATION_ID" || true; }
no_tool_runs() { [[ "$(tool_count)" == 0 ]]; }

# run_worker_pid: the worker process that served this migration's run.
run_worker_pid() {
  host_log prod | grep -F " - http.access - " | grep -F "\"POST /quarn/api/v1/prod/migration/$MIGRATION_ID/run HTTP/1.1\"" |
    sed -n 's/.*(worker \([0-9][0-9]*\))$/\1/p' | tail -n 1
}
run_has_worker() { [[ -n "$(run_worker_pid)" ]]; }

# --- what the production file holds after a migration ----------------------------------

# The clone of design 2 migrated over the seeded file: no clone mark, the new design, the
# production records and accounts.
readonly MIGRATED_DATA='[false,2,{"Main":42},["prod"]]'

expect_open_and_no_target() { # WHAT
  assert_eq Normal "$(hosted_status)" "$1: the production file in the server"
  [[ ! -e "$FOLDER/${PROD_STEM}_target.fmp12" ]] || fail "$1: the target was left in the folder"
}
# The previous file back at its place, unchanged, open.
expect_previous_file() { # WHAT
  expect_in_service "$1"
  expect_open_and_no_target "$1"
}
# The migrated file at its place, open; the previous one kept in the folder.
expect_migrated_file() { # WHAT
  [[ -f "$PRODUCTION" ]] || fail "$1: no file at the production path"
  assert_eq "$MIGRATED_DATA" "$(jq -c '[.clone, .design.version, .records, [.accounts[].account]]' "$PRODUCTION")" \
    "$1: the production file (clone mark, design, records, accounts)"
  assert_eq "$ORIGINAL_DATA" "$(data_of "$FOLDER/${PROD_STEM}_source.fmp12")" "$1: the previous file kept as the source copy"
  expect_open_and_no_target "$1"
}
