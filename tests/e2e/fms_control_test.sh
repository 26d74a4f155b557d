#!/usr/bin/env bash
# The handler's FileMaker Server control code where the real pieces matter, run through
# fms-probe on two simulated hosts: the Admin API, Data API and OData of the other host
# over HTTPS with the system's trust store, and backups and clones of hosted files taken
# as the service account with fmsadmin at its installed path and the privileged scripts
# through the installed sudoers rule.
# shellcheck source-path=SCRIPTDIR
set -euo pipefail
# shellcheck source=lib/two_hosts.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/two_hosts.sh"

ADMIN_PASSWORD="$(real_secret admin-51)"
TESTER_PASSWORD="$(real_secret tester-08)"
EAR_KEY="$(real_secret ear-6d0e)"
readonly ADMIN_PASSWORD TESTER_PASSWORD EAR_KEY
e2e_secrets ADMIN_PASSWORD TESTER_PASSWORD EAR_KEY
readonly PROBE_IN_HOST=/opt/probe/fms-probe
readonly DATABASES="$FMS_HOME_IN_HOST/Data/Databases"

# probe NAME USER PASSWORD ARGS...: fms-probe inside the host as quarn, the secret passed
# in the environment.
probe() {
  local name="$1" user="$2" password="$3"
  shift 3
  # Through the environment, not as command words: those are in every process listing.
  FMS_PROBE_USER="$user" FMS_PROBE_PASSWORD="$password" host_exec_as "$name" quarn "$PROBE_IN_HOST" "$@" 2>&1
}

install_probe() {
  local target
  target="$(host_path "$1" "$PROBE_IN_HOST")"
  mkdir -p "$(dirname "$target")"
  install -m 0755 "$QUARN_BUILD_DIR/tests/fms-probe" "$target"
}

# The handler's own temporary folders in the host's /tmp (quarn's folders directly under it).
quarn_temp_folders() { host_temp_folders prod quarn; }

# The simulator's record of the last fmsadmin backup on NAME (command, the account that
# carried it out, the destination folder as the server found it).
last_backup_run() { host_sim "$1" ctl get runs/tools | jq -c '[.[] | select(.command | startswith("fmsadmin backup"))][-1]'; }

# check_written_by_the_server RUN: FileMaker Server's account wrote the backup into a folder
# of the group fmsadmin that no other account may change.
check_written_by_the_server() {
  local run="$1"
  assert_eq "$FMSERVER_UID" "$(jq .uid <<<"$run")" "the account that wrote the backup"
  assert_eq '"2770"' "$(jq .destination.mode <<<"$run")" "the temporary folder's mode while the server wrote"
  assert_eq "$FMSADMIN_GID" "$(jq .destination.gid <<<"$run")" "the temporary folder's group while the server wrote"
}

case_admin_api_of_the_other_host() {
  local out
  out="$(probe dev admin "$ADMIN_PASSWORD" admin-status "$(host_fqdn prod)")" || fail "admin-status: $out"
  assert_contains "$out" "result: RUNNING" "prod's server status read from dev"
  assert_not_contains "$out" "$ADMIN_PASSWORD" "console lines"
  if out="$(probe dev admin wrong admin-status "$(host_fqdn prod)")"; then
    fail "a wrong password was accepted: $out"
  fi
  assert_contains "$out" "error: 212 [Invalid user account and/or password; please try again]" "wrong password"
}

case_test_scripts_of_a_hosted_file() {
  local out
  out="$(probe dev tester "$TESTER_PASSWORD" test-scripts "$(host_fqdn dev)" "Invoices.fmp12" Tests)" ||
    fail "test-scripts: $out"
  assert_contains "$out" "REPORT Succesfully got test scripts for Invoices" "catalogue read"
  assert_contains "$out" "result: Test Totals, Test Dates" "the scripts of the Tests folder"
  assert_eq 0 "$(host_sim dev ctl get state | jq '.sessions.data | length')" "Data API sessions left open on dev"
}

case_script_runs_on_the_other_host() {
  local out
  out="$(probe dev tester "$TESTER_PASSWORD" run-script "$(host_fqdn prod)" "Invoices.fmp12" "Test Totals" run-1)" ||
    fail "run-script: $out"
  assert_contains "$out" "result: 1" "the script's result"
  assert_eq '"run-1"' "$(host_sim prod ctl get runs/odata | jq -c '.[-1].parameter')" "parameter seen by prod"
  out="$(probe dev tester "$TESTER_PASSWORD" run-script "$(host_fqdn prod)" "Invoices.fmp12" "No Such Script")" ||
    fail "run-script: $out"
  assert_contains "$out" "result: status 404" "an unknown script"
  assert_contains "$out" "WARNING Script No Such Script failed to run: (FM OData API 400 Error)" "its warning"
}

case_backup_of_an_open_file_lands_owned_by_the_server() {
  local before out target="/opt/Quarn/commits/Invoices_main_3f2a1b.fmp12"
  before="$(quarn_temp_folders)"
  out="$(probe prod admin "$ADMIN_PASSWORD" backup Invoices.fmp12 /opt/Quarn/commits Invoices_main_3f2a1b.fmp12)" ||
    fail "backup: $out"
  assert_contains "$out" "INFO Moving file..." "progress"
  assert_eq "fmserver fmsadmin 660" "$(host_exec prod stat -c '%U %G %a' "$target")" "owner, group and mode"
  assert_eq "false" "$(host_exec prod jq .clone "$target")" "a backup keeps its records"
  check_written_by_the_server "$(last_backup_run prod)"
  assert_eq "$before" "$(quarn_temp_folders)" "temporary folders left in /tmp"
}

case_clone_with_a_blank_in_its_name() {
  local out target="/opt/Quarn/clones/Invoices Clone.fmp12"
  out="$(probe prod admin "$ADMIN_PASSWORD" backup Invoices.fmp12 /opt/Quarn/clones "Invoices Clone.fmp12" clone)" ||
    fail "clone: $out"
  assert_contains "$out" "INFO Verifying clone..." "progress"
  assert_eq "true" "$(host_exec prod jq .clone "$target")" "the clone"
  local run
  run="$(last_backup_run prod)"
  check_written_by_the_server "$run"
  assert_contains "$(jq -r .command <<<"$run")" "/ -n" "the clone asked for with fmsadmin's documented option"
}

case_closed_encrypted_file_is_opened_for_its_clone() {
  local out target="/opt/Quarn/clones/7c1e/Ledger_clone.fmp12"
  host_exec prod install -d -o quarn /opt/Quarn/clones/7c1e
  out="$(FMS_PROBE_EAR_KEY="$EAR_KEY" probe prod admin "$ADMIN_PASSWORD" \
    backup Ledger.fmp12 /opt/Quarn/clones/7c1e Ledger_clone.fmp12 clone)" ||
    fail "clone of a closed encrypted file: $out"
  assert_eq "true" "$(host_exec prod jq .clone "$target")" "the clone"
  assert_eq "NORMAL" "$(host_sim prod ctl files | jq -r '.[] | select(.filename == "Ledger.fmp12") | .status')" \
    "the file stays open"
}

case_closed_file_is_copied() {
  local out
  out="$(probe prod admin "$ADMIN_PASSWORD" backup Archive.fmp12 /opt/Quarn/commits Archive_main_9c8d7e.fmp12)" ||
    fail "copy: $out"
  assert_contains "$out" "INFO Copying Archive.fmp12 to Archive_main_9c8d7e.fmp12..." "progress"
  host_exec prod cmp "$DATABASES/Archive.fmp12" /opt/Quarn/commits/Archive_main_9c8d7e.fmp12 ||
    fail "the copy differs from the hosted file"
}

case_refused_target_fails_and_leaves_nothing_behind() {
  local before out
  before="$(quarn_temp_folders)"
  host_exec prod install -d -o quarn /opt/not-allowed
  if out="$(probe prod admin "$ADMIN_PASSWORD" backup Invoices.fmp12 /opt/not-allowed Invoices.fmp12)"; then
    fail "a backup outside the allowed folders succeeded: $out"
  fi
  assert_contains "$out" "ERROR Error backing up Invoices.fmp12: Could not move Invoices.fmp12 to /opt/not-allowed/Invoices.fmp12" \
    "the failure on the activity log"
  assert_contains "$out" "error: Could not move" "the failure raised"
  host_exec prod test ! -e /opt/not-allowed/Invoices.fmp12 || fail "the refused file was written"
  assert_eq "$before" "$(quarn_temp_folders)" "temporary folders left in /tmp"
}

case_no_secret_in_the_simulators_records() {
  local tools
  tools="$(host_sim prod ctl get runs/tools)"
  assert_not_contains "$tools" "$ADMIN_PASSWORD" "fmsadmin commands recorded on prod"
  assert_not_contains "$tools" "$EAR_KEY" "fmsadmin commands recorded on prod"
}

e2e_init
[[ -x "$QUARN_BUILD_DIR/tests/fms-probe" ]] || fail "fms-probe is not built ($QUARN_BUILD_DIR/tests/fms-probe)"
two_hosts_up
for h in dev prod; do
  install_probe "$h"
  host_sim "$h" ctl seed-admin-account admin "$ADMIN_PASSWORD" >/dev/null
  host_sim "$h" ctl post seed/file "$(jq -nc --arg pw "$TESTER_PASSWORD" '{name: "Invoices.fmp12", open: true,
    accounts: [{account: "tester", password: $pw}],
    scripts: [{name: "Startup", isFolder: false},
              {name: "Tests", isFolder: true, folderScriptNames: [
                 {name: "Test Totals", isFolder: false, result: "1"},
                 {name: "Test Dates", isFolder: false, result: "0"}]}],
    records: {Invoices: 12}}')" >/dev/null
done
host_sim prod ctl post seed/file '{"name": "Archive.fmp12", "open": false}' >/dev/null
host_sim prod ctl post seed/file "$(jq -nc --arg key "$EAR_KEY" '{name: "Ledger.fmp12", open: false, ear_key: $key}')" >/dev/null
host_install_sudoers prod

run_case "dev reads prod's server status through the Admin API over HTTPS" case_admin_api_of_the_other_host
run_case "dev reads a hosted file's test scripts through a Data API session" case_test_scripts_of_a_hosted_file
run_case "dev runs scripts of prod's file through OData over HTTPS" case_script_runs_on_the_other_host
run_case "a backup of an open file lands owned by FileMaker Server" case_backup_of_an_open_file_lands_owned_by_the_server
run_case "a clone whose name has a blank" case_clone_with_a_blank_in_its_name
run_case "a closed encrypted file is opened with its key for its clone" case_closed_encrypted_file_is_opened_for_its_clone
run_case "a closed file is copied" case_closed_file_is_copied
run_case "a refused target fails the backup and leaves nothing in /tmp" case_refused_target_fails_and_leaves_nothing_behind
run_case "no secret in the simulator's records" case_no_secret_in_the_simulators_records
finish_cases
