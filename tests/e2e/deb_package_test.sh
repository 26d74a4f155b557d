#!/usr/bin/env bash
# The Debian package of scripts/package: it is built for amd64, depends only on libraries
# that Debian 12, Ubuntu 22.04 and Ubuntu 24.04 all ship (by either name), and its programs
# need no C library symbol newer than Ubuntu 22.04's. On a throwaway copy of this machine's
# root it installs on a host with FileMaker Server (setting it up, enabling but not starting the
# unit without info.json), the installed handler answers /ping directly and through
# nginx, setup-host --check passes there and names each fault it is shown, an upgrade
# over itself keeps info.json and the data, removal keeps the data, and purge takes away
# only what the package made.
# shellcheck source-path=SCRIPTDIR
set -euo pipefail
# shellcheck source=lib/overlay_root.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/overlay_root.sh"
# shellcheck source=lib/two_hosts.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/two_hosts.sh"

readonly HOST=pkg
readonly HOME_DIR=/opt/Quarn
readonly RULE=/etc/sudoers.d/quarn-handler
readonly WANTS=/etc/systemd/system/multi-user.target.wants/quarn-handler.service
readonly DATA_FOLDERS=(logs commits clones migrations updates operations)
readonly FMS_HOME="/opt/FileMaker/FileMaker Server"
readonly API_KEY=deb-package-test-key
e2e_secrets API_KEY
DEB=""

# dpkg ARGS... inside the host; sets DPKG_STATUS and DPKG_OUT (both streams).
host_dpkg() {
  DPKG_STATUS=0
  DPKG_OUT="$(host_exec "$HOST" env DEBIAN_FRONTEND=noninteractive dpkg "$@" 2>&1)" || DPKG_STATUS=$?
}

expect_dpkg_ok() { # WHAT ARGS...
  local what="$1"
  shift
  host_dpkg "$@"
  assert_eq 0 "$DPKG_STATUS" "exit status of dpkg $what (output $(show "$DPKG_OUT"))"
}

# setup-host --check inside the host; sets CHECK_STATUS and CHECK_OUT.
host_check() {
  CHECK_STATUS=0
  CHECK_OUT="$(host_exec "$HOST" timeout 60 "$HOME_DIR/packaging/setup-host" --check 2>&1)" || CHECK_STATUS=$?
}

expect_check_passes() { # WHAT
  host_check
  assert_eq 0 "$CHECK_STATUS" "exit status of setup-host --check, $1 (output $(show "$CHECK_OUT"))"
  assert_not_contains "$CHECK_OUT" "FAIL" "setup-host --check, $1"
}

installed_version() {
  # shellcheck disable=SC2016 # dpkg-query's own format fields
  host_exec "$HOST" dpkg-query -W -f='${Status} ${Version}' quarn-handler 2>/dev/null || true
}

# FileMaker Server's parts that the doctor looks for: its fmsadmin tool (the simulator)
# and its web server, whose configuration includes the handler's snippet on port 443,
# with a certificate for the host's public name alone from an authority the host trusts
# (the handler reaches its own server by that name: quarn.engine.host).
install_filemaker_parts() {
  local bin="$FMS_HOME/Database Server/bin" conf="$FMS_HOME/NginxServer/conf" tls
  host_exec "$HOST" mkdir -p "$bin" "$conf"
  cp "$QUARN_BUILD_DIR/tools/fms-sim/fms-sim" "$(host_path "$HOST" "$bin/fmsadmin")"
  test_ca_create
  host_issue_cert "$HOST"
  tls="$(host_run_dir "$HOST")/tls"
  cp "$tls/server.crt" "$tls/server.key" "$(host_path "$HOST" "$conf")/"
  cat "$CA_DIR/bundle.crt" >"$(host_path "$HOST" /etc/ssl/certs/ca-certificates.crt)"
  host_add_hosts_entry "$HOST" 127.0.1.1 "$(host_fqdn "$HOST")"
  HOST_CERT_NAME[$HOST]="$(host_fqdn "$HOST")"
  cat >"$(host_path "$HOST" "$conf/nginx.conf")" <<EOF
worker_processes 1;
pid /tmp/nginx.pid;
error_log /tmp/nginx-error.log warn;
user root;
events { worker_connections 64; }
http {
    access_log off;
    server {
        listen 443 ssl;
        ssl_certificate "$conf/server.crt";
        ssl_certificate_key "$conf/server.key";
        include $HOME_DIR/packaging/nginx/quarn-handler.nginx.conf;
    }
}
EOF
}

start_web_server() {
  host_exec "$HOST" nginx -c "$FMS_HOME/NginxServer/conf/nginx.conf" ||
    fail "nginx did not start: $(cat "$(host_path "$HOST" /tmp/nginx-error.log)" 2>/dev/null)"
}

# Cases run in subshells: each one that writes info.json learns the account's ids itself.
know_account() {
  HOST_QUARN_OWNER[$HOST]="$(host_account_ids "$HOST" quarn)" || fail "no account quarn after installing"
}

start_handler() {
  host_start_handler "$HOST"
  host_wait_ready "$HOST" prod
}

ping_through_nginx() {
  host_curl "$HOST" -k "https://127.0.0.1/quarn/api/v1/prod/ping"
}

case_install_sets_the_host_up() {
  assert_eq "" "$(installed_version)" "the package before installing"
  pretend_systemd_runs
  expect_dpkg_ok "-i" -i "/tmp/$(basename "$DEB")"
  assert_eq "daemon-reload" "$(service_actions)" "what the installation without info.json asked systemd for"
  stop_pretending_systemd
  assert_match "$(installed_version)" "^install ok installed 1\.1\.0-1$" "the package after installing"
  assert_contains "$DPKG_OUT" "account quarn: created" "postinst (setup-host)"
  assert_contains "$DPKG_OUT" "sudoers rule $RULE: installed" "postinst (setup-host)"
  assert_contains "$DPKG_OUT" "enabled, not started: write $HOME_DIR/info.json" "postinst"
  assert_eq "/lib/systemd/system/quarn-handler.service" "$(host_exec "$HOST" readlink "$WANTS")" "the unit's enablement"
  local folder
  for folder in "${DATA_FOLDERS[@]}"; do
    assert_eq "quarn:quarn 750" "$(host_exec "$HOST" stat -c '%U:%G %a' "$HOME_DIR/$folder")" "data folder $folder"
  done
  host_exec "$HOST" test ! -e "$HOME_DIR/info.json" || fail "the package wrote an info.json"
  assert_eq "root:root 440" "$(host_exec "$HOST" stat -c '%U:%G %a' "$RULE")" "the sudoers rule"
  host_exec "$HOST" visudo -c >/dev/null || fail "visudo -c fails after installing"
  assert_match "$(host_exec "$HOST" ldd "$HOME_DIR/bin/quarn-handler")" \
    "libcpp-httplib\.so\.[0-9.]+ => $HOME_DIR/bin/\.\./lib/libcpp-httplib" "where the handler loads cpp-httplib from"
}

case_installed_handler_answers_and_the_doctor_passes() {
  host_check
  assert_ne 0 "$CHECK_STATUS" "exit status of the check before info.json is written"
  assert_contains "$CHECK_OUT" "FAIL  info.json: missing" "the check before info.json is written"
  know_account
  host_write_info "$HOST" "$(info_json prod "$API_KEY")"
  start_handler
  start_web_server
  assert_eq '{"message":"pong"}' "$(ping_through_nginx)" "/ping through nginx"
  expect_check_passes "on the installed host"
  assert_contains "$CHECK_OUT" "ok    ping: https://127.0.0.1/quarn/api/v1/prod/ping answered pong" "the check"
  assert_contains "$CHECK_OUT" "ok    sudoers rule $RULE: in place; quarn may run exactly the four scripts" "the check"
  assert_contains "$CHECK_OUT" "ok    server name: quarn.engine.host $HOST.quarn.test leads to this host (127.0.1.1), whose certificate is valid for it" "the check"
}

# Each row: how the host is broken (as root), the failing line the doctor must print, the
# fix it must name, and how the fault is taken away again.
readonly SETUP_FIX="fix: run: sudo $HOME_DIR/packaging/setup-host"
FAULTS=(
  "chmod o+w $HOME_DIR/bin|FAIL  $HOME_DIR: not root's, writable by group or others, or a link: $HOME_DIR/bin|$SETUP_FIX|chmod o-w $HOME_DIR/bin"
  "chown quarn $HOME_DIR/sudo_utils/rm_with_sudo.sh|FAIL  $HOME_DIR: not root's|$SETUP_FIX|chown root $HOME_DIR/sudo_utils/rm_with_sudo.sh"
  "chmod g+w /opt|FAIL  folders above $HOME_DIR not root's or writable by group or others: /opt|fix: chown root and chmod go-w each of them|chmod g-w /opt"
  "chmod 755 $HOME_DIR/commits|FAIL  data folder commits: quarn:quarn 755 directory|$SETUP_FIX|chmod 750 $HOME_DIR/commits"
  "mv $RULE /root/rule|FAIL  sudoers rule $RULE: missing|$SETUP_FIX|mv /root/rule $RULE"
  "echo 'quarn ALL=(root) NOPASSWD: /bin/cat' >/etc/sudoers.d/extra && chmod 440 /etc/sudoers.d/extra|FAIL  sudoers: quarn may run other commands than the four scripts: /bin/cat|fix: remove every other rule for quarn|rm /etc/sudoers.d/extra"
  "chmod 644 $HOME_DIR/info.json|FAIL  info.json: quarn:quarn 644 (wanted quarn:quarn 600)|$SETUP_FIX|chmod 600 $HOME_DIR/info.json"
  "cp $HOME_DIR/info.json /root/info && jq 'del(.quarn.handler.api_key)' /root/info >$HOME_DIR/info.json|FAIL  info.json: a start refuses it: Quarn Server Error: Quarn Server Error: API key not found in info.json|fix: correct $HOME_DIR/info.json|cat /root/info >$HOME_DIR/info.json"
  "cp $HOME_DIR/info.json /root/info && jq 'del(.quarn.engine.host)' /root/info >$HOME_DIR/info.json|FAIL  server name: quarn.engine.host localhost: https://localhost/fmi/odata/v4: curl: (60) SSL: no alternative certificate subject name matches target host name 'localhost'|fix: set quarn.engine.host in $HOME_DIR/info.json to a name this FileMaker Server's certificate is made out to (localhost is not one of them)|cat /root/info >$HOME_DIR/info.json"
  "gpasswd -d quarn fmsadmin|FAIL  account quarn: not a member of fmsadmin|$SETUP_FIX|usermod -a -G fmsadmin quarn"
  "mv '$FMS_HOME/Database Server/bin/fmsadmin' /root/fmsadmin|FAIL  fmsadmin: $FMS_HOME/Database Server/bin/fmsadmin not found|fix: install FileMaker Server|mv /root/fmsadmin '$FMS_HOME/Database Server/bin/fmsadmin'"
  "sed -i /include/d '$FMS_HOME/NginxServer/conf/nginx.conf'|FAIL  nginx: no include of $HOME_DIR/packaging/nginx/quarn-handler.nginx.conf|fix: add 'include $HOME_DIR/packaging/nginx/quarn-handler.nginx.conf;'|sed -i 's#listen 443 ssl;#&\\n        include $HOME_DIR/packaging/nginx/quarn-handler.nginx.conf;#' '$FMS_HOME/NginxServer/conf/nginx.conf'"
)

case_doctor_names_each_fault() {
  local row break message fix undo
  for row in "${FAULTS[@]}"; do
    IFS='|' read -r break message fix undo <<<"$row"
    host_exec "$HOST" sh -c "$break" || fail "could not break the host with: $break"
    host_check
    assert_ne 0 "$CHECK_STATUS" "exit status of the check with: $break"
    assert_contains "$CHECK_OUT" "$message" "the check with: $break"
    assert_contains "$CHECK_OUT" "$fix" "the fix named with: $break"
    assert_eq 1 "$(grep -c '^FAIL' <<<"$CHECK_OUT")" "failing checks with: $break (output $(show "$CHECK_OUT"))"
    host_exec "$HOST" sh -c "$undo" || fail "could not undo: $undo"
  done
  expect_check_passes "once every fault is undone"
  host_kill_all "$HOST"
  host_check
  assert_contains "$CHECK_OUT" "FAIL  service: no systemd; a quarn-handler process of quarn: none" "the check without a handler"
  assert_contains "$CHECK_OUT" "FAIL  ping: http://127.0.0.1:45712/quarn/api/v1/prod/ping" "the check without a handler"
}

# Each row: an info.json (owner and mode right) and the fault the doctor must name.
readonly DEV_BASE='{"os": {}, "fms": {}, "quarn": {"handler": {"type": "dev"}, "engine": {"auth_key": "a2V5OnZhbHVl"}}}'
INFO_FAULTS=(
  '.quarn.handler.type = "Dev"|info.json: a start refuses it: Quarn Server Error: Quarn Server Error: Invalid server type'
  'del(.quarn.engine.auth_key)|info.json: a start refuses it: Quarn Server Error: Quarn Server Error: Engine key not found in info.json'
  '{"os": {}, "fms": {}, "quarn": {"handler": {"type": "prod", "api_key": ""}}}|info.json: a start refuses it: Quarn Server Error: Quarn Server Error: API key not found in info.json'
  "del(.os)|info.json: a start refuses it: Quarn Server Error: 'os'"
  '.quarn.engine.auth_key = "REPLACE-with-base64-of-account:password"|info.json: a start refuses it: Quarn Server Error: info.json still holds the example'"'"'s placeholder at quarn.engine.auth_key'
  '{"quarn": {|info.json: a start refuses it: Quarn Server Error: Invalid JSON in'
  ".quarn.engine.host = \"https://fms.example.com\"|info.json: a start refuses it: Quarn Server Error: Quarn Server Error: Invalid engine host in info.json"
  '.quarn.deployment.poll_seconds = 0|info.json: a start refuses it: Quarn Server Error: Quarn Server Error: Invalid deployment poll_seconds in info.json: 0'
  '.quarn.deployment.poll_seconds = 1.5|info.json: a start refuses it: Quarn Server Error: Quarn Server Error: Invalid deployment poll_seconds in info.json: 1.5'
)

# A row that does not start with "{" is a jq change of a valid development configuration.
info_of_row() {
  if [[ "$1" != "{"* ]]; then jq -c "$1" <<<"$DEV_BASE"; else printf '%s\n' "$1"; fi
}

case_doctor_judges_info_json_for_its_role() {
  local row info message
  know_account
  for row in "${INFO_FAULTS[@]}"; do
    IFS='|' read -r info message <<<"$row"
    host_write_info "$HOST" "$(info_of_row "$info")"
    host_check
    assert_ne 0 "$CHECK_STATUS" "exit status of the check with info.json $info"
    assert_contains "$CHECK_OUT" "FAIL  $message" "the check with info.json $info"
    assert_contains "$CHECK_OUT" "fix: correct $HOME_DIR/info.json" "the fix named with info.json $info"
  done
  # A valid development configuration: the server is tried by its name, with its
  # certificate checked; nothing answers on this port.
  host_write_info "$HOST" "$(jq -c '.quarn.engine.host = "127.0.0.1:9"' <<<"$DEV_BASE")"
  host_check
  assert_contains "$CHECK_OUT" "ok    info.json: readable by quarn only, accepted by the handler as a start accepts it (role dev)" "the check of a dev host"
  assert_contains "$CHECK_OUT" "FAIL  server name: quarn.engine.host 127.0.0.1:9: https://127.0.0.1:9/fmi/odata/v4: curl: " "the check of a dev host"
  assert_contains "$CHECK_OUT" "fix: set quarn.engine.host in $HOME_DIR/info.json to the name on FileMaker Server's certificate" "the check of a dev host"
  assert_contains "$CHECK_OUT" "skip  engine: not tried until info.json and the server name pass" "the check of a dev host"
  host_write_info "$HOST" "$(info_json prod "$API_KEY")"
}

# What the package may depend on: one row per dependency, an ERE of the whole entry. The
# libraries are those every supported system ships (Ubuntu 24.04 under its t64 names), the
# C library no newer than Ubuntu 22.04's 2.35.
ALLOWED_DEPENDS=(
  'libc6 \(>= 2\.(1?[0-9]|2[0-9]|3[0-5])(\.[0-9]+)?\)'
  'libssl3 \| libssl3t64'
  'libcurl4 \| libcurl4t64'
  'libstdc\+\+6 \(>= 12\)'
  'libgcc-s1 \(>= 3\.0\)'
  'zlib1g'
  'libbrotli1'
  'sudo' 'passwd' 'init-system-helpers \(>= 1\.54\)' 'curl' 'jq'
)
readonly NEWEST_GLIBC=2.35 NEWEST_GLIBCXX=3.4.30

# The newest version of the KIND symbol versions the program references.
newest_symbol_version() { # PROGRAM KIND
  objdump -T "$1" | { grep -oE "\b$2_[0-9]+(\.[0-9]+)*\b" || true; } | sed "s/^$2_//" | sort -uV | tail -n1
}

is_not_newer() { # VERSION LIMIT
  [ "$(printf '%s\n' "$1" "$2" | sort -V | tail -n1)" = "$2" ]
}

case_package_installs_on_every_supported_system() {
  assert_eq amd64 "$(dpkg-deb -f "$DEB" Architecture)" "the package's architecture"
  local depends entry allowed ok
  depends="$(dpkg-deb -f "$DEB" Depends)"
  assert_contains "$depends" "libssl3 | libssl3t64" "Depends"
  assert_contains "$depends" "libcurl4 | libcurl4t64" "Depends"
  assert_match "$depends" "(^|, )libc6 \(>=" "Depends"
  while IFS= read -r entry; do
    ok=0
    for allowed in "${ALLOWED_DEPENDS[@]}"; do
      [[ "$entry" =~ ^($allowed)$ ]] && ok=1
    done
    [ "$ok" = 1 ] || fail "Depends names '$entry', which not every supported system has (Depends: $depends)"
  done < <(printf '%s\n' "${depends//, /$'\n'}")
  local tree="$E2E_TMP/unpacked" program programs=0 newest
  dpkg-deb -x "$DEB" "$tree"
  while IFS= read -r program; do
    programs=$((programs + 1))
    assert_match "$(readelf -h "$program")" "Machine: +Advanced Micro Devices X86-64" "the machine of ${program#"$tree"}"
    newest="$(newest_symbol_version "$program" GLIBC)"
    is_not_newer "$newest" "$NEWEST_GLIBC" || fail "${program#"$tree"} needs GLIBC_$newest, newer than $NEWEST_GLIBC"
    newest="$(newest_symbol_version "$program" GLIBCXX)"
    [ -z "$newest" ] || is_not_newer "$newest" "$NEWEST_GLIBCXX" ||
      fail "${program#"$tree"} needs GLIBCXX_$newest, newer than $NEWEST_GLIBCXX"
  done < <(find "$tree" -type f -exec sh -c 'head -c4 "$1" | grep -q ELF' _ {} \; -print)
  assert_eq 3 "$programs" "programs and libraries in the package (the handler, the file helper, cpp-httplib)"
  assert_eq "ld-linux-x86-64.so.2 libc.so.6" \
    "$(objdump -p "$tree$HOME_DIR/sudo_utils/quarn-file-helper" | awk '$1 == "NEEDED" { print $2 }' | sort | paste -sd' ')" \
    "what the privileged file helper loads (the C library only)"
}

# During installs and removals the host looks as if systemd ran: its marker folder, and a
# systemctl that answers "active" and records what it is asked, so that the
# maintainer scripts' stops and starts can be seen; the unit files' links are the real
# systemctl's (it works on them offline in a chroot). A policy-rc.d of the build machine
# (one that forbids starting services) is not part of a host.
readonly SYSTEMCTL_LOG=/tmp/systemctl.log
pretend_systemd_runs() {
  host_exec "$HOST" mkdir -p /run/systemd/system
  host_exec "$HOST" rm -f /usr/sbin/policy-rc.d
  host_exec "$HOST" sh -c "[ -e /usr/bin/systemctl.real ] || cp -p /usr/bin/systemctl /usr/bin/systemctl.real"
  cat >"$(host_path "$HOST" /usr/bin/systemctl)" <<EOF
#!/bin/sh
echo "\$*" >>$SYSTEMCTL_LOG
case " \$* " in
  *" enable "* | *" disable "* | *" preset "* | *" is-enabled "* | *" mask "* | *" unmask "*) exec /usr/bin/systemctl.real "\$@" ;;
  *" --version "*) echo "systemd 252 (252.0)" ;;
  *" is-active "*) echo active ;;
esac
exit 0
EOF
  : >"$(host_path "$HOST" "$SYSTEMCTL_LOG")"
}

# Until the upgrade the doctor looks at the handler's processes, not at systemd.
stop_pretending_systemd() {
  host_exec "$HOST" rm -r /run/systemd/system
}

# The service actions systemctl was asked for since the last call, one a line (a
# reload asked twice in a row counts once).
service_actions() {
  local log
  log="$(host_path "$HOST" "$SYSTEMCTL_LOG")"
  grep -oE '(start|stop|restart|daemon-reload)( quarn-handler.service)?$' "$log" | uniq || true
  : >"$log"
}

# What an upgrade must keep: the configuration and what the handler wrote.
kept_state() {
  host_exec "$HOST" sha256sum "$HOME_DIR/info.json" "$HOME_DIR/logs/kept"
  host_exec "$HOST" stat -c '%n %U:%G %a' "$HOME_DIR/info.json" "$HOME_DIR/logs/kept"
}

case_upgrade_over_itself_keeps_the_configuration() {
  host_exec_as "$HOST" quarn sh -c "echo written > $HOME_DIR/logs/kept"
  local before
  before="$(kept_state)"
  pretend_systemd_runs
  expect_dpkg_ok "-i (upgrade)" -i "/tmp/$(basename "$DEB")"
  assert_eq "$(printf 'stop quarn-handler.service\ndaemon-reload\nstart quarn-handler.service')" \
    "$(service_actions)" "what the upgrade asked systemd for"
  assert_contains "$DPKG_OUT" "account quarn: already in place" "postinst of the upgrade"
  assert_not_contains "$DPKG_OUT" "not started" "postinst of the upgrade with info.json in place"
  assert_eq "$before" "$(kept_state)" "info.json and the data after the upgrade"
  assert_eq "/lib/systemd/system/quarn-handler.service" "$(host_exec "$HOST" readlink "$WANTS")" "the unit's enablement"
  start_handler
  expect_check_passes "after the upgrade"
  host_kill_all "$HOST"
}

case_remove_keeps_the_data() {
  expect_dpkg_ok "-r" -r quarn-handler
  assert_eq "$(printf 'stop quarn-handler.service\ndaemon-reload')" "$(service_actions)" \
    "what the removal asked systemd for"
  assert_match "$(installed_version)" "^deinstall ok config-files" "the package after removing"
  host_exec "$HOST" test ! -e "$HOME_DIR/bin/quarn-handler" || fail "the binary is left after removing"
  host_exec "$HOST" test ! -e "$RULE" || fail "the sudoers rule is left after removing"
  host_exec "$HOST" test ! -e /lib/systemd/system/quarn-handler.service || fail "the unit is left after removing"
  assert_eq "written" "$(host_exec "$HOST" cat "$HOME_DIR/logs/kept")" "the data after removing"
  host_exec "$HOST" test -f "$HOME_DIR/info.json" || fail "info.json is gone after removing"
  local folder
  for folder in "${DATA_FOLDERS[@]}"; do
    host_exec "$HOST" test -d "$HOME_DIR/$folder" || fail "data folder $folder is gone after removing"
  done
}

case_purge_removes_what_the_package_made() {
  expect_dpkg_ok "-P" -P quarn-handler
  assert_eq "" "$(installed_version | grep -v '^unknown ok not-installed' || true)" "the package after purging"
  local folder
  for folder in "${DATA_FOLDERS[@]}"; do
    host_exec "$HOST" test ! -e "$HOME_DIR/$folder" || fail "data folder $folder is left after purging"
  done
  host_exec "$HOST" test ! -e "$WANTS" || fail "the unit's enablement is left after purging"
  assert_eq "{}" "$(host_exec "$HOST" jq -c .os "$HOME_DIR/info.json")" "the administrator's info.json after purging"
  assert_eq "$HOME_DIR $HOME_DIR/info.json" "$(host_exec "$HOST" find "$HOME_DIR" | sort | paste -sd' ')" "what is left of $HOME_DIR"
  host_exec "$HOST" getent group fmsadmin >/dev/null || fail "FileMaker Server's group is gone after purging"
}

e2e_init
DEB="$("$QUARN_SOURCE_DIR/scripts/package" --build-dir "$QUARN_BUILD_DIR" --output "$E2E_TMP" --no-lintian |
  sed -n 's/^package: //p')"
[[ -f "$DEB" ]] || fail "scripts/package made no package"
host_create_overlay_root "$HOST"
cp "$DEB" "$(host_path "$HOST" "/tmp/$(basename "$DEB")")"
install_filemaker_parts

run_case "the amd64 package depends only on what every supported system ships, and needs no newer C library" \
  case_package_installs_on_every_supported_system
run_case "the package installs, sets the host up and enables the unit without starting it" \
  case_install_sets_the_host_up
run_case "the installed handler answers /ping through nginx and setup-host --check passes" \
  case_installed_handler_answers_and_the_doctor_passes
run_case "setup-host --check names each fault with its fix" case_doctor_names_each_fault
run_case "setup-host --check judges info.json for its role and tries the engine by its name" \
  case_doctor_judges_info_json_for_its_role
run_case "an upgrade over itself keeps info.json and the data" case_upgrade_over_itself_keeps_the_configuration
run_case "removing keeps the data folders and info.json" case_remove_keeps_the_data
run_case "purging removes only what the package made" case_purge_removes_what_the_package_made
finish_cases
