#!/usr/bin/env bash
# What `cmake --install` lays out besides the binary: data folders, the diff template, the
# example configuration (which must start a handler as it is), the service units, the
# host set-up script (tests/e2e/setup_host_test.sh runs it), and the nginx snippet, run here in front of the handler as FileMaker Server's web server runs it.
# shellcheck source-path=SCRIPTDIR
set -euo pipefail
# shellcheck source=lib/nginx.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/nginx.sh"

readonly FRONT_PORT=8080
readonly FRONT_URL="http://127.0.0.1:$FRONT_PORT"

installed() { printf '%s/opt/Quarn/%s\n' "$E2E_STAGE" "$1"; }

case_layout() {
  [[ -x "$(installed bin/quarn-handler)" ]] || fail "bin/quarn-handler is not an executable file"
  local folder
  for folder in logs commits clones migrations updates operations; do
    [[ -d "$(installed "$folder")" ]] || fail "folder $folder is not installed"
    [[ -z "$(ls -A "$(installed "$folder")")" ]] || fail "folder $folder is not empty"
  done
  local f
  for f in handler/html_templates/diff.html info.json.example \
    packaging/systemd/quarn-handler.service packaging/launchd/com.quarn.handler.plist \
    packaging/nginx/quarn-handler.nginx.conf packaging/nginx/quarn-handler-dev.nginx.conf \
    packaging/nginx/quarn-handler-proxy.conf packaging/nginx/quarn-handler-errors.conf; do
    [[ -f "$(installed "$f")" ]] || fail "$f is not installed"
  done
  [[ ! -e "$(installed info.json)" ]] || fail "an installation must not carry a live info.json"
  # Run by root after installing: root's, and not writable by anyone else.
  assert_eq "root 755" "$(stat -c '%U %a' "$(installed packaging/setup-host)")" "owner and mode of packaging/setup-host"
}

# The handler fills the page by replacing the marker <!--DIFF--> with `git diff` output.
case_diff_template() {
  local html
  html="$(cat "$(installed handler/html_templates/diff.html)")"
  assert_eq 1 "$(grep -o -F '<!--DIFF-->' <<<"$html" | wc -l)" "occurrences of the marker <!--DIFF--> in diff.html"
  # Self-contained: nothing is fetched from elsewhere.
  local outside
  for outside in "<link" "src=" "url(" "http://" "https://" "@import"; do
    assert_not_contains "$html" "$outside" "diff.html"
  done
  assert_contains "$html" '<meta charset="utf-8">' "diff.html"
  # A diff full of markup stays data: it comes back whole from the script element.
  local diff=$'diff --git a/s/Main.xml b/s/Main.xml\n@@ -1 +1 @@\n-<Step enable="True" id="89"/>\n+<b>&amp; --> <!-- </div>'
  local page="${html//<!--DIFF-->/"$diff"}"
  local source="${page#*<script type=\"text/plain\" id=\"diff-source\">}"
  source="${source%%</script>*}"
  assert_eq "$diff" "$source" "the diff text inside the page's diff-source element"
}

case_example_configuration_starts_both_roles() {
  local example
  example="$(cat "$(installed info.json.example)")"
  assert_json "$example" "info.json.example"
  # As it stands, its placeholders are refused at start; filled in, it starts.
  host_write_info h "$example"
  host_start_handler h
  wait_for "the start with the example's placeholders to end" 20 _host_start_ended h
  assert_contains "$(host_handler_output h)" \
    "Quarn Server Error: info.json still holds the example's placeholder at quarn.handler.api_key" \
    "the start with the example as it stands"
  local role
  for role in dev prod; do
    host_write_info h "$(jq --arg role "$role" '.quarn.handler.type = $role |
      walk(if type == "string" and startswith("REPLACE-") then "filled-in" else . end)' <<<"$example")"
    host_start_handler h
    host_wait_ready h "$role"
    host_request h GET "/quarn/api/v1/$role/ping"
    assert_status 200 "ping of a handler started with the example configuration as $role"
    host_stop_handler h
  done
}

case_service_units() {
  local unit
  unit="$(cat "$(installed packaging/systemd/quarn-handler.service)")"
  local line
  for line in User=quarn Group=quarn ExecStart=/opt/Quarn/bin/quarn-handler Restart=on-failure; do
    grep -q -x -F "$line" <<<"$unit" || fail "quarn-handler.service: no line $line"
  done
  grep -q -x -E 'KillMode=(mixed|control-group)' <<<"$unit" ||
    fail "quarn-handler.service: KillMode must let SIGTERM reach the master (mixed or control-group)"
  # sudo must keep working: no setting that is or implies NoNewPrivileges=yes.
  local setting
  for setting in NoNewPrivileges DynamicUser LockPersonality MemoryDenyWriteExecute \
    PrivateDevices ProtectClock ProtectHostname ProtectKernelLogs ProtectKernelModules \
    ProtectKernelTunables RestrictAddressFamilies RestrictNamespaces RestrictRealtime \
    RestrictSUIDSGID SystemCallArchitectures SystemCallFilter SystemCallLog; do
    if grep -q -E "^$setting=" <<<"$unit"; then
      fail "quarn-handler.service sets $setting=, which stops sudo from working"
    fi
  done
  host_exec h sh -c 'command -v systemd-analyze' >/dev/null ||
    fail "systemd-analyze is not installed (scripts/install-deps installs systemd)"
  local report
  report="$(host_exec h systemd-analyze verify /opt/Quarn/packaging/systemd/quarn-handler.service 2>&1)" ||
    fail "systemd-analyze verify refused the unit: $(show "$report")"
  assert_eq "" "$report" "systemd-analyze verify quarn-handler.service"

  local plist
  plist="$(installed packaging/launchd/com.quarn.handler.plist)"
  command -v xmllint >/dev/null || fail "xmllint is not installed (scripts/install-deps installs libxml2-utils)"
  xmllint --noout "$plist" || fail "com.quarn.handler.plist is not well-formed XML"
  local text
  text="$(tr -d ' \n' <"$plist")"
  assert_contains "$text" "<key>UserName</key><string>quarn</string>" "com.quarn.handler.plist"
  assert_contains "$text" "<string>/Library/Quarn/bin/quarn-handler</string>" "com.quarn.handler.plist"
  assert_contains "$text" "<key>KeepAlive</key><true/>" "com.quarn.handler.plist"
}

front() { # PATH [CURL ARGS...]: a request through nginx; sets RESP_STATUS, RESP_BODY.
  local path="$1" dir
  shift
  dir="$(mktemp -d "$(host_run_dir h)/front.XXXXXX")"
  RESP_BODY="$dir/body"
  # shellcheck disable=SC2034 # read by assert_status
  RESP_STATUS="$(host_curl h -o "$RESP_BODY" -w '%{http_code}' "$@" "$FRONT_URL$path")" ||
    fail "request to nginx for $path failed"
}

case_nginx_snippet_proxies_the_full_path() {
  host_ensure_handler h dev "$(info_json dev "" "ZW5naW5lOnB3")"
  host_start_nginx h front "
    server {
        listen 127.0.0.1:$FRONT_PORT;
        include /opt/Quarn/packaging/nginx/quarn-handler.nginx.conf;
    }"
  front /quarn/api/v1/dev/ping
  assert_status 200 "ping through nginx"
  assert_json_eq '{"message": "pong"}' "$(cat "$RESP_BODY")" "ping through nginx"

  local probe="/quarn/api/v1/dev/through-nginx-$RANDOM"
  front "$probe"
  assert_status 404 "unknown path through nginx"
  assert_error_body "$(cat "$RESP_BODY")" 404 "Resource not found" "unknown path through nginx"
  wait_for_lines "$(host_log_file h)" "\"GET $probe HTTP/1.1\" 404"

  front /quarn/api/v1/dev/ping -X DELETE
  assert_status 405 "DELETE through nginx"
  assert_error_body "$(cat "$RESP_BODY")" 405 "Method not allowed" "DELETE through nginx"

  # No body size limit in nginx: a 64 MiB body reaches the handler (which answers it).
  local big
  big="$(host_run_dir h)/big.bin"
  head -c $((64 * 1024 * 1024)) /dev/zero >"$big"
  front "$probe" -X POST -H 'Content-Type: application/octet-stream' --data-binary "@$big"
  assert_status 404 "64 MiB POST through nginx"
  assert_error_body "$(cat "$RESP_BODY")" 404 "Resource not found" "64 MiB POST through nginx"
  rm -f "$big"

  # Paths outside /quarn/ are not the handler's.
  front /elsewhere
  assert_status 404 "a path outside /quarn/"
  if is_json "$(cat "$RESP_BODY")"; then
    fail "a path outside /quarn/ reached the handler: $(cat "$RESP_BODY")"
  fi
  host_stop_nginx h front
}

e2e_init
host_create h
cleanup_case() {
  host_stop_nginx h front || true
  host_reset h
}
on_case_failure cleanup_case

run_case "the installation lays out folders and files" case_layout
run_case "the diff template is self-contained and holds the diff as data" case_diff_template
run_case "the example configuration starts a handler in both roles" case_example_configuration_starts_both_roles
run_case "the service units run the handler as quarn" case_service_units
run_case "the nginx snippet proxies /quarn/ with the full path" case_nginx_snippet_proxies_the_full_path
finish_cases
