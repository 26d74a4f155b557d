#!/usr/bin/env bash
# The version control of a module through the development handler's endpoints on a
# simulated dev host, once through nginx (https://dev.quarn.test/quarn/...) and once directly
# on 127.0.0.1:45712: add a project, commit a module, branch it, release the version over
# a hosted target, delete the version file and delete the project. Each step is checked
# in the engine's activity log word for word and in the files on disk.
# shellcheck source-path=SCRIPTDIR
set -euo pipefail
# shellcheck source=lib/activity.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/activity.sh"
# shellcheck source=lib/dev_lines.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/dev_lines.sh"

ADMIN_PASSWORD="$(real_secret admin-7c)"
ENGINE_PASSWORD="$(real_secret engine-3d)"
readonly ADMIN_PASSWORD ENGINE_PASSWORD
ENGINE_AUTH_KEY="$(printf 'engine-api:%s' "$ENGINE_PASSWORD" | base64 -w0)"
readonly ENGINE_AUTH_KEY
e2e_secrets ADMIN_PASSWORD ENGINE_PASSWORD ENGINE_AUTH_KEY
# The module and the release target as real developers name them: blanks, several dots and
# letters beyond ASCII, in the URL paths percent-encoded.
readonly MODULE="Rechnungen.2027 v2 Übersicht"
readonly MODULE_FILE="$MODULE.fmp12"
MODULE_IN_URL="$(jq -rn --arg m "$MODULE" '$m | @uri')"
readonly MODULE_IN_URL
readonly TARGET_FILE="Ziel Datei.v3 Größe.fmp12"
# The engine's ids as a real engine makes them: UUIDs (record ids stay numbers).
PROJECT_ID="$(cat /proc/sys/kernel/random/uuid)"
MODULE_ID="$(cat /proc/sys/kernel/random/uuid)"
BRANCH_ID="$(cat /proc/sys/kernel/random/uuid)"
BRANCHED_ID="$(cat /proc/sys/kernel/random/uuid)"
readonly PROJECT_ID MODULE_ID BRANCH_ID BRANCHED_ID
readonly DATABASES="$FMS_HOME_IN_HOST/Data/Databases"
readonly DATABASES_PATH="filelinux:$DATABASES/"
readonly CATALOG="$FMS_HOME_IN_HOST/Data/Documents/Quarn/projects.json"
readonly COMMITS="$QUARN_HOME_IN_HOST/commits"
readonly DEV="/quarn/api/v1/dev"

VIA=""         # nginx or direct: how the requests of the current case reach the handler
STEP_LOG=""    # the activity log (log_id) of the latest request
REPLY=""       # the latest reply's body
REPLY_STATUS=""

# call METHOD PATH [BODY]: one request to the handler the way VIA says.
call() {
  local method="$1" path="$2" body="${3:-}" out
  local -a args=(-X "$method" -H 'Content-Type: application/json' -w '\n%{http_code}')
  [[ -n "$body" ]] && args+=(--data "$body")
  if [[ "$VIA" == nginx ]]; then
    out="$(host_https dev "https://$(host_fqdn dev)$DEV$path" "${args[@]}")"
  else
    out="$(host_curl dev "${args[@]}" "$QUARN_URL$DEV$path")"
  fi
  REPLY="$(sed '$d' <<<"$out")"
  REPLY_STATUS="$(tail -n 1 <<<"$out")"
  record_reply "$method" "$DEV$path" "$REPLY_STATUS" <(printf '%s' "$REPLY")
}

# step NAME: the activity log of the next request is one for NAME alone.
step() { STEP_LOG="L-$VIA-$1"; }

# body JSON: JSON with log_refs naming the step's activity log.
body() {
  jq -c --arg log "$STEP_LOG" '. + {log_refs: {log_id: $log, user_id: "U-1", project_id: $project}}' --arg project "$PROJECT_ID" <<<"$1"
}

operation_ended() { log_ended "$STEP_LOG"; }

# accepted_and_ended WHAT: the latest request was accepted; waits for its END line.
accepted_and_ended() {
  assert_eq 200 "$REPLY_STATUS" "$1: $REPLY"
  assert_eq "Operation initiated." "$(jq -r .message <<<"$REPLY")" "$1: reply"
  assert_match "$(jq -r .operation_id <<<"$REPLY")" '^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$' "$1: operation id"
  wait_for "the END line of $1" 60 operation_ended
}

# expect_activity CLASS.FUNCTION EXPECTED_WORK_LINES: the latest operation's whole log.
expect_activity() {
  local func="$1" expected="$2" lines id
  lines="$(activity "$STEP_LOG")"
  id="$(jq -r .operation_id <<<"$REPLY")"
  assert_eq "DEBUG Quarn API Logger has been initialized
REPORT Connected to Development Server
DEBUG Operation $id queued" "$(head -n 3 <<<"$lines")" "$func: the opening lines"
  assert_match "$(sed -n 4p <<<"$lines")" "^DEBUG BEGIN operation: $func( |\$)" "$func: the BEGIN line"
  assert_eq "$expected" "$(sed '1,4d;$d' <<<"$lines")" "$func: the lines of the work"
  assert_match "$(tail -n 1 <<<"$lines")" "^DEBUG END operation: $func( |\$)" "$func: the END line"
  assert_not_contains "$lines" "$ADMIN_PASSWORD" "$func: activity lines"
}

shared_members() { # OPERATION
  jq -nc --arg op "$1" --arg pw "$ADMIN_PASSWORD" --arg mod "$MODULE_ID" '{operation: $op,
    server: {id: 1, admin_username: "admin", admin_password: $pw, url: "localhost"},
    commit: {message: "Totals fixed", type: "Minor", author: "Ann", tag: "v2"},
    module: {id: $mod}}'
}

# same_content A B WHAT: two simulated .fmp12 files hold the same design and records
# (whether a file was opened since is its hosting's business, not its content).
same_content() {
  assert_eq "$(host_exec dev jq -S 'del(.opened)' "$1")" "$(host_exec dev jq -S 'del(.opened)' "$2")" "$3"
}

hosted_status() { host_sim dev ctl files | jq -r --arg f "$1" '.[] | select(.filename == $f) | .status'; }

file_record_id() {
  host_sim dev ctl engine @Files | jq -r --arg f "$1" '[.[] | select(.fieldData["File::Name"] == $f)][0].recordId'
}

# --- the walk, one case per step; the steps of one VIA build on each other -----------

case_add_project() {
  step add
  call POST /projects "$(body '{}')"
  accepted_and_ended "adding a project"
  expect_activity ProjectManager.add_project "REPORT Created Project"
}

SHORT_HASH="" # of the latest commit through VIA (cases run in subshells: kept in a file too)

# single_version_file BRANCH: the one version file of the module on BRANCH.
single_version_file() {
  local files prefix="${MODULE}_$1_"
  files="$(host_exec dev find "$COMMITS" -name "$prefix*.fmp12" -printf '%f\n')"
  [[ "$files" == "$prefix"* && "${files#"$prefix"}" =~ ^[0-9a-f]{6}\.fmp12$ ]] ||
    fail "not one version file of branch $1 in $COMMITS: $files"
  echo "$files"
}

short_hash_of() { local name="${1%.fmp12}"; echo "${name##*_}"; }

case_commit() {
  local branch="main-$VIA" file
  step commit
  call POST "/projects/$PROJECT_ID/branches/$branch/modules/$MODULE_IN_URL.fmp12/commit" "$(body "$(shared_members COMMIT_FILE |
    jq -c --arg path "$DATABASES_PATH" --arg branch "$BRANCH_ID" --arg name "$MODULE_FILE" \
      '. + {branch: {id: $branch}, file: {path: $path, record_id: 5}}
      | .module.name = $name | .commit.backup_type = "Backup"')")"
  accepted_and_ended "a commit"
  file="$(single_version_file "$branch")"
  short_hash_of "$file" >"$E2E_TMP/short-hash-$VIA"
  SHORT_HASH="$(short_hash_of "$file")"
  host_exec dev cmp "$DATABASES/$MODULE_FILE" "$COMMITS/$file" || fail "the version file differs from the module"
  expect_activity ModuleManager.make_commit "$(commit_lines "$MODULE_FILE" "$branch" "$SHORT_HASH")"
  assert_eq "Totals fixed $branch $SHORT_HASH" "$(host_sim dev ctl engine ModuleCommit |
    jq -r '.[-1].fieldData | "\(.["ModuleCommit::Message"]) \(.["ModuleCommit::Branch"]) \(.["ModuleCommit::HashShort"])"')" \
    "the version recorded in the engine"
}

case_branch() {
  local branch="feature-$VIA" branched
  branched="${MODULE}_$branch.fmp12"
  step branch
  call POST "/projects/$PROJECT_ID/branches/$branch/modules" "$(body "$(shared_members BRANCH_FILE |
    jq -c --arg path "$DATABASES_PATH" --arg branch "$BRANCHED_ID" --arg name "$MODULE_FILE" \
      '. + {branch: {id: $branch}, file: {path: $path, name: $name, record_id: 5}} | .module.name = $name
      | .commit.backup_type = "Backup"')")"
  accepted_and_ended "a branch"
  assert_eq NORMAL "$(hosted_status "$branched")" "the branched file is hosted and open"
  same_content "$DATABASES/$MODULE_FILE" "$DATABASES/$branched" "the branched file"
  assert_eq "fmserver:fmsadmin" "$(host_exec dev stat -c %U:%G "$DATABASES/$branched")" \
    "the branched file's owner (FileMaker Server hosts it)"
  local version
  version="$(single_version_file "$branch")"
  expect_activity ModuleManager.branch "$(branch_lines "$MODULE_FILE" "$branch" "$(short_hash_of "$version")")"
  assert_eq "$BRANCHED_ID $MODULE_ID" "$(host_sim dev ctl engine @Files | jq -r --arg f "$branched" \
    '.[] | select(.fieldData["File::Name"] == $f) | .fieldData | "\(.["File::FK_Branch"]) \(.["File::FK_Module"])"')" \
    "the branched file linked in the engine"
}

case_release() {
  local branch="main-$VIA" version
  SHORT_HASH="$(cat "$E2E_TMP/short-hash-$VIA")"
  version="${MODULE}_${branch}_$SHORT_HASH.fmp12"
  step release
  call POST "/projects/$PROJECT_ID/branches/$branch/modules/$MODULE_IN_URL/commits/$SHORT_HASH/release" "$(body "$(shared_members RELEASE_FILE |
    jq -c --arg path "$DATABASES_PATH" --arg target "$TARGET_FILE" '. + {release: {target: {file: {name: $target, path: $path}}}}
      | .commit.merges = "main"')")"
  accepted_and_ended "a release"
  expect_activity ModuleManager.release "$(release_lines "$version" "$TARGET_FILE")"
  same_content "$COMMITS/$version" "$DATABASES/$TARGET_FILE" "the released target"
  assert_eq NORMAL "$(hosted_status "$TARGET_FILE")" "the target is open again"
}

case_delete_version() {
  local branch="main-$VIA" path
  SHORT_HASH="$(cat "$E2E_TMP/short-hash-$VIA")"
  path="/projects/$PROJECT_ID/branches/$branch/modules/$MODULE_IN_URL/commits/$SHORT_HASH"
  call DELETE "$path"
  assert_eq 200 "$REPLY_STATUS" "deleting the version: $REPLY"
  assert_json_eq '{"message": "File deleted"}' "$REPLY" "deleting the version"
  host_exec dev test ! -e "$COMMITS/${MODULE}_${branch}_$SHORT_HASH.fmp12" || fail "the version file is still there"
  call DELETE "$path"
  assert_eq 400 "$REPLY_STATUS" "deleting it again"
  assert_match "$(jq -r .error <<<"$REPLY")" '^File not deleted: ' "deleting it again"
}

case_delete_project() {
  local branched="${MODULE}_feature-$VIA.fmp12" record other owner
  record="$(file_record_id "$branched")"
  other="$(cat /proc/sys/kernel/random/uuid)"
  jq -nc --arg p "$PROJECT_ID" --arg o "$other" '{projects: [{id: $p, name: "Billing"}, {id: $o}]}' |
    host_exec dev sh -c "cat >'$CATALOG'"
  owner="$(host_exec dev stat -c '%U:%G %a' "$CATALOG")"
  step delete
  call DELETE "/projects/$PROJECT_ID" "$(body "$(jq -nc --arg id "$record" --arg f "$branched" --arg p "$PROJECT_ID" \
    '{operation: "DELETE_PROJECT", files: [{id: $id, filename: $f}], project: {id: $p}}')")"
  accepted_and_ended "deleting a project"
  expect_activity ProjectManager.delete_project "INFO Deleting project $PROJECT_ID...
INFO Unlinking file $branched...
INFO Deleting project data...
INFO Project Workspace will close automatically..."
  assert_json_eq "{\"projects\": [{\"id\": \"$other\"}]}" "$(host_exec dev cat "$CATALOG")" "the catalog"
  assert_eq "$owner" "$(host_exec dev stat -c '%U:%G %a' "$CATALOG")" "the catalog's owner, group and mode after its rewrite"
  assert_eq " " "$(host_sim dev ctl engine @Files | jq -r --arg f "$branched" \
    '.[] | select(.fieldData["File::Name"] == $f) | .fieldData | "\(.["File::FK_Branch"]) \(.["File::FK_Module"])"')" \
    "the branched file unlinked"
}

case_refusals_touch_nothing() {
  local before
  before="$(host_sim dev ctl engine SubLog | jq length)"
  step refused
  call POST "/projects/$PROJECT_ID/branches/main/modules/$MODULE_IN_URL/commits/a1b2c3/release" "$(body "$(shared_members RELEASE_FILE)")"
  assert_eq 400 "$REPLY_STATUS" "a release without its target"
  assert_json_eq '{"error": "'"'release'"'"}' "$REPLY" "a release without its target"
  step refused
  call POST "/projects/$PROJECT_ID/branches/main/modules" "$(body "$(shared_members BRANCH_FILE |
    jq -c --arg branch "$BRANCH_ID" --arg name "$MODULE_FILE" \
      '. + {branch: {id: $branch}, file: {path: "filelinux:/opt/../etc/", name: $name, record_id: 5}}
      | .module.name = $name | .commit.backup_type = "Backup"')")"
  assert_json_eq '{"error": "file.path must not contain a \"..\" folder"}' "$REPLY" "a folder climbing out"
  assert_eq "$before" "$(host_sim dev ctl engine SubLog | jq length)" "activity lines written by refused requests"
}

case_no_secret_in_the_logs() {
  host_assert_no_secrets dev "$ADMIN_PASSWORD" "$ENGINE_PASSWORD" "$ENGINE_AUTH_KEY"
}

e2e_init
one_host_up dev
host_install_sudoers dev
host_sim dev ctl seed-admin-account admin "$ADMIN_PASSWORD" >/dev/null
host_sim dev ctl seed-engine-account engine-api "$ENGINE_PASSWORD" >/dev/null
host_sim dev ctl post seed/file "$(jq -nc --arg n "$MODULE_FILE" '{name: $n, open: true, records: {Invoices: 12}}')" >/dev/null
host_sim dev ctl post seed/file "$(jq -nc --arg n "$TARGET_FILE" '{name: $n, open: true, records: {Invoices: 3}}')" >/dev/null
host_start_role dev dev "$(info_json dev "" "$ENGINE_AUTH_KEY")"

# What a failed step left: the latest activity lines and the handler's latest console lines.
show_step() {
  echo "latest activity lines:" >&2
  host_sim dev ctl engine SubLog | jq -r '.[-30:][] | .fieldData
    | "\(.["SubLog::FK_Log"]) \(.["SubLog::Type"]) \(.["SubLog::Details"])"' >&2 || true
  echo "handler console (last lines):" >&2
  tail -n 15 "$(host_handler_stdout dev)" >&2 || true
}
on_case_failure show_step

for VIA in nginx direct; do
  run_case "$VIA: adding a project reports it" case_add_project
  run_case "$VIA: a commit stores the version file and records it" case_commit
  run_case "$VIA: a branch hosts, links and opens its copy" case_branch
  run_case "$VIA: a release puts the version over the target and reopens it" case_release
  run_case "$VIA: a version file is deleted in the request" case_delete_version
  run_case "$VIA: deleting a project unlinks its files and removes its entry" case_delete_project
done
VIA=direct
run_case "refused requests write no activity line" case_refusals_touch_nothing
run_case "no secret in the logs" case_no_secret_in_the_logs
finish_cases
