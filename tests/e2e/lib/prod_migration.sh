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

readonly API_KEY="Prod-Key-5be21c7d90"
readonly ADMIN_PASSWORD="Adm1n-Secret-8d"
readonly FILE_PASSWORD="F1le-Secret-2a"
readonly DEV_PASSWORD="Dev-F1le-Secret-6c"
readonly DATABASES="$FMS_HOME_IN_HOST/Data/Databases"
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

# prod_hosts_up: both hosts with the admin account on each, prod's Invoices.fmp12 seeded
# open, and prod's info.json for the prod role.
prod_hosts_up() {
  e2e_init
  two_hosts_up
  local h
  for h in dev prod; do
    host_sim "$h" ctl seed-admin-account admin "$ADMIN_PASSWORD" >/dev/null
  done
  seed_production_file
  host_write_info prod "$(info_json prod "$API_KEY")"
  BASE="https://$(host_fqdn prod)/quarn/api/v1/prod"
  PRODUCTION="$(host_path prod "$DATABASES/Invoices.fmp12")"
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

# seed_production_file: Invoices.fmp12 on prod as new and open, the previous data of a case.
seed_production_file() {
  local out
  out="$(host_sim prod ctl post seed/file "$(jq -nc --arg pw "$FILE_PASSWORD" \
    '{name: "Invoices.fmp12", open: true, design_version: 1, records: {Main: 42},
      accounts: [{account: "prod", password: $pw}]}')" 2>&1)" || fail "seeding Invoices.fmp12 on prod: $out"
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
    --arg pw "$FILE_PASSWORD" --arg dev "$DEV_PASSWORD" --arg path "filelinux:$DATABASES/" '{
    operation: "UPDATE_FILE",
    dev: {server: {id: 1, url: "dev.quarn.test", admin_account: "admin", admin_password: $admin},
          file: {name: "Invoices.fmp12", path: "filelinux:/opt/dev/", account: "dev", password: $dev, ear_key: ""}},
    prod: {server: {id: 2, url: "prod.quarn.test", admin_account: "admin", admin_password: $admin, api_key: $key},
           file: {name: "Invoices.fmp12", path: $path, record_id: 17, account: "prod", password: $pw, ear_key: ""}},
    migration: {id: $id, record_id: 9, max_duration: 30, auto_delete_source: false,
                settings: {ignore_accounts: false, ignore_fonts: false, ignore_valuelists: false,
                           rebuild_indexes: false, reevaluate_calculations: false},
                post_script: {enabled: false, name: "", params: "", param_type: "None", revert_on_failure: false}}}'
}

sha_of() { sha256sum "$1" | awk '{print $1}'; }
# What a hosted file holds, without the mark the simulated server sets when it first opens it.
data_of() { jq -cS 'del(.opened)' "$1" | sha256sum | awk '{print $1}'; }
hosted_status() {
  fmsadmin_on_prod STATUS FILE Invoices.fmp12 | awk 'NR == 2 {print $5}'
}
fmsadmin_on_prod() { # ARGS...
  host_exec_as prod quarn "$FMS_HOME_IN_HOST/Database Server/bin/fmsadmin" "$@" -u admin -p "$ADMIN_PASSWORD"
}

# The production file in service at its path, unchanged.
expect_in_service() { # WHAT
  [[ -f "$PRODUCTION" ]] || fail "$1: no file at the production path"
  assert_eq "$ORIGINAL_DATA" "$(data_of "$PRODUCTION")" "$1: content at the production path"
  [[ ! -e "$FOLDER/Invoices_source.fmp12" ]] || fail "$1: a source copy stands beside the production file"
}
# The production file taken out of service into the folder, unchanged.
expect_source_copy() { # WHAT
  [[ ! -e "$PRODUCTION" ]] || fail "$1: a file is still at the production path"
  assert_eq "$ORIGINAL_DATA" "$(data_of "$FOLDER/Invoices_source.fmp12")" "$1: content of the source copy"
}
