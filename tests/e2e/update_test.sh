#!/usr/bin/env bash
# Self-update on a simulated host: the handler fetches the stand-in installer's signed
# manifest and the installer from the host's download server over HTTPS (verified
# certificate), checks them against the root-owned key, starts the installer detached in
# the update folder with the trimmed credentials (the password masked in the log) and
# reports its progress; a tampered, an unsigned or a missing installer, files replayed
# from another system, an older version or past their time, a signature body of 1 GiB
# (the workers stay small), a key file the service account could replace and a key that
# info.json names start nothing and leave nothing executable behind; the production role
# guards both endpoints with its API key.
# shellcheck source-path=SCRIPTDIR
set -euo pipefail
# shellcheck source=lib/download_server.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/download_server.sh"

# Secrets as administrators choose them: quotes, "$", a backslash, blanks and letters beyond
# ASCII (lib/secret_scan.sh), through the installer's arguments too.
API_KEY="$(real_secret prod-7c21)"
ADMIN_PASSWORD="$(real_secret admin-u9)"
ENGINE_PASSWORD="$(real_secret engine-4d)"
readonly API_KEY ADMIN_PASSWORD ENGINE_PASSWORD
ENGINE_AUTH_KEY="$(printf 'engine-api:%s' "$ENGINE_PASSWORD" | base64 -w0)"
readonly ENGINE_AUTH_KEY
e2e_secrets API_KEY ADMIN_PASSWORD ENGINE_PASSWORD ENGINE_AUTH_KEY
readonly UPDATES="$QUARN_HOME_IN_HOST/updates"
readonly FAILED='{"error":"Failed to download the update script"}'

# update_info_json [KEY]: the development role with a download server, and KEY named as
# quarn.update.public_key when given.
update_info_json() {
  info_json dev "" "$ENGINE_AUTH_KEY" |
    jq -c --arg key "${1:-}" '.quarn.update = {url: "https://dev.quarn.test"} |
      if $key != "" then .quarn.update.public_key = $key else . end'
}

credentials_body() { jq -nc --arg u "$1" --arg p "$2" '{username: $u, password: $p}'; }

post_update() { # ROLE BODY [CURL ARGS...]
  local role="$1" body="$2"
  shift 2
  host_request dev POST "/quarn/api/v1/$role/update" -H 'Content-Type: application/json' --data "$body" "$@"
}

updates_folder() { host_path dev "$UPDATES"; }
update_count() { find "$(updates_folder)" -mindepth 1 -maxdepth 1 -type d 2>/dev/null | wc -l; }
# Every file anyone may run below the updates folder, and every trace of a started installer.
executables_left() { find "$(updates_folder)" -type f -perm /111 2>/dev/null | sort; }
# How many times fmsadmin has checked credentials (`list files`) on the host.
credential_checks() { host_sim dev ctl get runs/tools | jq '[.[] | select(.command | startswith("fmsadmin list"))] | length'; }
installer_traces() { find "$(updates_folder)" -name args 2>/dev/null; }

case_a_good_update_runs_the_verified_installer() {
  serve_installers dev good
  post_update dev "$(credentials_body " admin " " $ADMIN_PASSWORD ")"
  assert_status 202 "POST /update"
  local id folder
  id="$(jq -r .id "$RESP_BODY")"
  assert_match "$id" '^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$' "the update id"
  assert_eq "Upgrade initiated" "$(jq -r .message "$RESP_BODY")" "the reply's message"
  folder="$(updates_folder)/$id"
  wait_for "the installer's update.json" 10 test -s "$folder/update.json"

  assert_eq "$(printf '%s\n' "$UPDATES/$id/update_quarn_unix.sh" admin "$ADMIN_PASSWORD")" \
    "$(cat "$folder/args")" "the installer's path and its trimmed arguments"
  local session pid
  read -r session pid <"$folder/session"
  assert_eq "$pid" "$session" "the installer leads a session of its own"
  assert_eq "" "$(grep -v -e '^/dev/null$' -e "/update_quarn_unix.sh$" "$folder/fds" || true)" \
    "descriptors of the installer beyond the standard ones and its own script"
  assert_eq "700 $QUARN_UID" "$(stat -c '%a %u' "$folder")" "the update folder's mode and owner"
  assert_eq "755" "$(stat -c '%a' "$folder/update_quarn_unix.sh")" "the installer's mode"
  assert_eq "" "$(find "$folder" -name '.*.tmp')" "temporary files left"

  host_request dev GET "/quarn/api/v1/dev/update/$id/status"
  assert_status 200 "GET the update's status"
  assert_json_eq '{"state":"done","log":"Step 1: files copied\nwarning: none\nall done\n"}' \
    "$(cat "$RESP_BODY")" "the status with the cleaned log"

  wait_for_lines "$(host_log_file dev)" "detached with pid"
  assert_contains "$(grep -F 'detached with pid' "$(host_log_file dev)")" "'admin', '*********'" \
    "the logged start line"
  host_assert_no_secrets dev "$ADMIN_PASSWORD"
}

# refused BEFORE WHY: the last request was refused, with BEFORE update folders before it; a new empty folder, nothing started.
refused() {
  local before="$1" why="$2"
  assert_status 400 "POST /update ($why)"
  assert_json_eq "$FAILED" "$(cat "$RESP_BODY")" "the reply ($why)"
  assert_eq "$((before + 1))" "$(update_count)" "update folders after the refusal ($why)"
  assert_eq "${#GOOD_INSTALLERS[@]}" "$(executables_left | wc -l)" "executable files ($why)"
  assert_eq "${#GOOD_INSTALLERS[@]}" "$(installer_traces | wc -l)" "installers that ran ($why)"
}

case_refused_installers_start_nothing() {
  mapfile -t GOOD_INSTALLERS < <(executables_left)
  local variant before
  for variant in tampered unsigned missing; do
    serve_installers dev "$variant"
    before="$(update_count)"
    post_update dev "$(credentials_body admin "$ADMIN_PASSWORD")"
    refused "$before" "$variant installer"
  done
  wait_for_lines "$(host_log_file dev)" "update_quarn_unix.sh does not match its manifest"
  wait_for_lines "$(host_log_file dev)" "update_quarn_unix.sh.manifest answered with status 404" 2
}

# What a download server that keeps old or foreign files could serve: each is refused, and
# a signature body of 1 GiB is stopped as it arrives.
case_replayed_and_oversized_downloads_start_nothing() {
  mapfile -t GOOD_INSTALLERS < <(executables_left)
  local variant before peak
  for variant in other-os older expired huge-sig; do
    serve_installers dev "$variant"
    before="$(update_count)"
    post_update dev "$(credentials_body admin "$ADMIN_PASSWORD")"
    refused "$before" "$variant"
  done
  peak="$(host_handler_status dev VmHWM | awk '$2 > peak {peak = $2} END {print peak + 0}')"
  [[ "$peak" -lt $((128 * 1024)) ]] || fail "a worker's peak memory is $peak KiB after a 1 GiB signature body"
  local log
  log="$(host_log_file dev)"
  wait_for_lines "$log" "update_quarn_unix.sh.manifest is for update_quarn_windows.ps1, not update_quarn_unix.sh"
  wait_for_lines "$log" "update_quarn_unix.sh.manifest is of version 0.9.0, older than the running $HANDLER_VERSION"
  wait_for_lines "$log" "update_quarn_unix.sh.manifest expired at 2020-01-01T00:00:00Z"
  wait_for_lines "$log" "update_quarn_unix.sh.manifest.sig is larger than 1024 bytes"
  serve_installers dev good
}

# info.json is the service account's: a key it names (here a root-owned copy of the
# account's own key) is never the one installers are checked with.
case_a_key_named_by_info_json_is_not_trusted() {
  mapfile -t GOOD_INSTALLERS < <(executables_left)
  host_stop_handler dev
  host_start_role dev dev "$(update_info_json "$STRANGER_KEY_IN_HOST")"
  serve_installers dev stranger
  local before
  before="$(update_count)"
  post_update dev "$(credentials_body admin "$ADMIN_PASSWORD")"
  refused "$before" "an installer signed with the key info.json names"
  wait_for_lines "$(host_log_file dev)" "update_quarn_unix.sh.manifest does not match its signature"
  serve_installers dev good
}

case_a_key_the_service_account_could_replace_is_refused() {
  mapfile -t GOOD_INSTALLERS < <(executables_left)
  serve_installers dev good
  local key before
  key="$(host_path dev "$UPDATE_KEY_IN_HOST")"
  chmod 664 "$key"
  before="$(update_count)"
  post_update dev "$(credentials_body admin "$ADMIN_PASSWORD")"
  refused "$before" "group-writable key"
  chmod 644 "$key"
  chown "$QUARN_UID" "$key"
  before="$(update_count)"
  post_update dev "$(credentials_body admin "$ADMIN_PASSWORD")"
  refused "$before" "key owned by quarn"
  chown root "$key"
  wait_for_lines "$(host_log_file dev)" "$UPDATE_KEY_IN_HOST is writable by group or others"
  wait_for_lines "$(host_log_file dev)" "$UPDATE_KEY_IN_HOST is owned by uid $QUARN_UID, not by uid 0"
}

case_requests_refused_before_any_download() {
  local before
  before="$(update_count)"
  post_update dev '{"username": "admin"}'
  assert_status 400 "POST /update without password"
  assert_json_eq '{"message":"Username and password for fmsadmin required"}' "$(cat "$RESP_BODY")" "missing password"
  post_update dev "$(credentials_body admin wrong-password)"
  assert_status 400 "POST /update with a wrong password"
  assert_json_eq '{"message":"Invalid credentials"}' "$(cat "$RESP_BODY")" "wrong password"
  assert_eq "$before" "$(update_count)" "update folders"
  host_request dev GET /quarn/api/v1/dev/update/abc/status
  assert_status 400 "status of abc"
  host_request dev GET "/quarn/api/v1/dev/update/$(cat /proc/sys/kernel/random/uuid)/status"
  assert_status 404 "status of an unknown id"
  assert_json_eq '{"error":"Update ID not found"}' "$(cat "$RESP_BODY")" "unknown id"
}

case_production_guards_both_endpoints() {
  host_stop_handler dev
  host_start_role dev prod "$(info_json prod "$API_KEY")"
  local before checks
  before="$(update_count)"
  checks="$(credential_checks)"
  post_update prod "$(credentials_body admin "$ADMIN_PASSWORD")"
  assert_status 401 "POST /update without the key"
  post_update prod "$(credentials_body admin "$ADMIN_PASSWORD")" -H "X-API-KEY: wrong"
  assert_status 401 "POST /update with a wrong key"
  host_request dev GET "/quarn/api/v1/prod/update/$(cat /proc/sys/kernel/random/uuid)/status"
  assert_status 401 "GET the status without the key"
  assert_eq "$checks" "$(credential_checks)" "fmsadmin runs before the key was checked"
  # With the key: this configuration names no download server, so nothing is fetched.
  post_update prod "$(credentials_body admin "$ADMIN_PASSWORD")" -H "X-API-KEY: $API_KEY"
  assert_status 400 "POST /update with the key, no download server configured"
  assert_json_eq "$FAILED" "$(cat "$RESP_BODY")" "the reply without a download server"
  assert_eq "$((before + 1))" "$(update_count)" "update folders"
  wait_for_lines "$(host_log_file dev)" "Update refused: no quarn.update.url in info.json"
}

e2e_init
one_host_up dev
host_sim dev ctl seed-admin-account admin "$ADMIN_PASSWORD" >/dev/null
host_sim dev ctl seed-engine-account engine-api "$ENGINE_PASSWORD" >/dev/null
host_publish_installers dev
host_start_role dev dev "$(update_info_json)"

run_case "a good update runs the verified installer with the trimmed credentials" case_a_good_update_runs_the_verified_installer
run_case "tampered, unsigned and missing installers start nothing" case_refused_installers_start_nothing
run_case "replayed and oversized downloads start nothing" case_replayed_and_oversized_downloads_start_nothing
run_case "a key file the service account could replace is refused" case_a_key_the_service_account_could_replace_is_refused
run_case "bad requests are refused before any download" case_requests_refused_before_any_download
run_case "a key that info.json names is not trusted" case_a_key_named_by_info_json_is_not_trusted
run_case "the production role guards both endpoints with its API key" case_production_guards_both_endpoints
finish_cases
