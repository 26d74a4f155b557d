#!/usr/bin/env bash
# XML snapshots of a hosted file on a simulated host, run through fms-probe as the service
# account: the clone through fmsadmin and the installed privileged scripts, the export by
# the developer tool and the exploder at their installed paths, and real git under the
# identity setup-host gave the account.
# shellcheck source-path=SCRIPTDIR
set -euo pipefail
# shellcheck source=lib/two_hosts.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/two_hosts.sh"

ADMIN_PASSWORD="$(real_secret admin-73)"
readonly ADMIN_PASSWORD
e2e_secrets ADMIN_PASSWORD
readonly PROBE_IN_HOST=/opt/probe/fms-probe
readonly GIT_FOLDER=/opt/Quarn/commits/Invoices

# probe ARGS...: fms-probe inside dev as quarn, the password passed in the environment.
# (not as command words: those are in every process listing).
probe() {
  FMS_PROBE_USER=admin FMS_PROBE_PASSWORD="$ADMIN_PASSWORD" host_exec_as dev quarn "$PROBE_IN_HOST" "$@" 2>&1
}

# result_text OUTPUT: what follows "result: " in the probe's output, to its end.
result_text() { awk '/^result: / { sub(/^result: /, ""); found = 1 } found' <<<"$1"; }

git_in_folder() { host_exec_as dev quarn git -C "$GIT_FOLDER" "$@"; }

# The handler's own temporary folders in the host's /tmp (quarn's folders directly under it).
quarn_temp_folders() { host_temp_folders dev quarn; }

case_first_snapshot_records_the_design() {
  local out before
  before="$(quarn_temp_folders)"
  out="$(probe snapshot Invoices.fmp12)" || fail "snapshot: $out"
  assert_contains "$out" "result: $GIT_FOLDER" "the git folder"
  assert_eq "Initial commit|Quarn handler" "$(git_in_folder log --format='%s|%an')" "the history"
  assert_eq "*.xml" "$(cat "$(host_path dev "$GIT_FOLDER/.gitignore")")" ".gitignore"
  assert_contains "$(git_in_folder ls-files)" "scripts/Startup.txt" "recorded files"
  assert_eq "" "$(git_in_folder ls-files '*.xml')" "recorded XML exports"
  assert_eq "$before" "$(quarn_temp_folders)" "temporary folders left in /tmp"
  assert_not_contains "$out" "$ADMIN_PASSWORD" "console lines"
}

case_design_change_shows_in_summary_and_diff() {
  local out
  host_sim dev ctl post seed/file-scripts '{"file": "Invoices.fmp12", "scripts": [
    {"name": "Startup", "steps": ["Go to Layout", "Show All Records"]},
    {"name": "Print Invoice", "steps": ["Print"]}]}' >/dev/null
  out="$(probe snapshot Invoices.fmp12)" || fail "second snapshot: $out"
  assert_eq "1" "$(git_in_folder rev-list --count HEAD)" "commits after the second snapshot"
  out="$(probe snapshot-diff Invoices.fmp12)" || fail "diff page: $out"
  assert_contains "$out" "Show All Records" "the diff page"
  assert_contains "$out" "Print Invoice" "the diff page (a new script)"
  assert_not_contains "$out" "<!--DIFF-->" "the diff page"
  out="$(probe snapshot-summary Invoices.fmp12)" || fail "summary: $out"
  assert_eq '{"scripts":{"changed":1,"added":1,"deleted":0,"renamed":0}}' \
    "$(result_text "$out" | jq -c .)" "the summary"
}

e2e_init
[[ -x "$QUARN_BUILD_DIR/tests/fms-probe" ]] || fail "fms-probe is not built ($QUARN_BUILD_DIR/tests/fms-probe)"
command -v git >/dev/null || fail "git is not installed (scripts/install-deps installs it)"
one_host_up dev
target="$(host_path dev "$PROBE_IN_HOST")"
mkdir -p "$(dirname "$target")"
install -m 0755 "$QUARN_BUILD_DIR/tests/fms-probe" "$target"
host_sim dev ctl seed-admin-account admin "$ADMIN_PASSWORD" >/dev/null
host_sim dev ctl post seed/file "$(jq -nc --arg pw "$ADMIN_PASSWORD" '{name: "Invoices.fmp12", open: true,
  accounts: [{account: "admin", password: $pw}],
  scripts: [{name: "Startup", steps: ["Go to Layout"]}]}')" >/dev/null
host_install_sudoers dev

run_case "the first snapshot records the design under the account's identity" case_first_snapshot_records_the_design
run_case "a design change shows in the summary and the diff page" case_design_change_shows_in_summary_and_diff
finish_cases
