#!/usr/bin/env bash
# packaging/setup-host on hosts where only the installation and FileMaker Server's
# accounts exist: it makes the service account, leaves it owning nothing in the home but
# its data folders (and info.json), gives it a git identity, installs the sudoers rule,
# changes nothing on a second run, and refuses links and a host without FileMaker Server.
# On a development host with FileMaker Server (the simulator behind nginx) and the handler
# running, setup-host --check passes, and names each fault of the update key, the git
# identity, the server name and the engine with its fix, shows nothing of info.json's or
# of a server's answer with control characters, runs the account's commands without root's
# terminal (not even as their output) and flags the allow-list's public addresses.
# shellcheck source-path=SCRIPTDIR
set -euo pipefail
# shellcheck source=lib/two_hosts.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/two_hosts.sh"

readonly HOME_DIR=/opt/Quarn
readonly RULE=/etc/sudoers.d/quarn-handler
readonly DATA_FOLDERS=(logs commits clones migrations updates operations)
readonly SCRIPTS_LINE="(root) NOPASSWD: $HOME_DIR/sudo_utils/rm_with_sudo.sh, $HOME_DIR/sudo_utils/mv_with_sudo.sh, $HOME_DIR/sudo_utils/cp_with_sudo.sh, $HOME_DIR/sudo_utils/set_fmsadmin_ownership.sh"

setup_output() { cat "$SETUP_OUT"; }

expect_setup_ok() { # NAME WHAT
  host_setup "$1"
  assert_eq 0 "$SETUP_STATUS" "exit status of setup-host, $2 (output $(show "$(setup_output)"))"
}

# The root-owned part of the home: everything but the data folders and info.json.
root_part_find() { # NAME FIND-EXPRESSION...
  local name="$1" folder
  shift
  local -a data=(-path "$HOME_DIR/info.json")
  for folder in "${DATA_FOLDERS[@]}"; do data+=(-o -path "$HOME_DIR/$folder"); done
  host_exec "$name" find -P "$HOME_DIR" \( "${data[@]}" \) -prune -o "$@"
}

# Owner, mode and content of everything in the root-owned part, and what the data
# folders and info.json are.
root_part_snapshot() {
  root_part_find "$1" -printf '%p %U:%G %m %y\n' | sort
  root_part_find "$1" -type f -exec sha256sum {} + | sort
  host_exec "$1" stat -c '%n %U:%G %a %F' "${DATA_FOLDERS[@]/#/$HOME_DIR/}"
}

# Everything setup-host may change: the home, the accounts, the rule (inode included:
# a rule moved into place again is a change).
host_snapshot() {
  root_part_snapshot "$1"
  host_exec "$1" sha256sum /etc/passwd /etc/group /etc/shadow /etc/gshadow
  host_exec "$1" stat -c '%n %i %U:%G %a %Y' "$RULE"
}

assert_layout() { # NAME
  local loose
  loose="$(root_part_find "$1" \( ! -uid 0 -o ! -gid 0 -o -perm /022 \) -print)"
  assert_eq "" "$loose" "entries of $HOME_DIR outside the data folders not root's or writable by others"
  local folder
  for folder in "${DATA_FOLDERS[@]}"; do
    assert_eq "quarn:quarn 750 directory" "$(host_exec "$1" stat -c '%U:%G %a %F' "$HOME_DIR/$folder")" \
      "data folder $folder"
  done
}

expected_rule() {
  sed "s|@QUARN_HOME@|$HOME_DIR|g" "$E2E_STAGE$HOME_DIR/packaging/sudoers/quarn-handler"
}

assert_rule() { # NAME
  assert_eq "root:root 440" "$(host_exec "$1" stat -c '%U:%G %a' "$RULE")" "owner and mode of $RULE"
  assert_eq "$(expected_rule)" "$(cat "$(host_path "$1" "$RULE")")" "content of $RULE"
  local report
  report="$(host_exec "$1" visudo -c 2>&1)" || fail "visudo -c fails: $report"
  local listed
  listed="$(host_exec_as "$1" quarn sudo -n -l 2>&1)" || fail "sudo -n -l as quarn failed: $listed"
  assert_contains "$listed" "$SCRIPTS_LINE" "the commands quarn may run as root"
}

case_fresh_host_is_set_up() {
  host_exec fresh test ! -e "$RULE" || fail "the fresh host has a rule already"
  expect_setup_ok fresh "first run"
  local out
  out="$(setup_output)"
  assert_contains "$out" "account quarn: created" "first run"
  assert_contains "$out" "group fmsadmin: quarn added" "first run"
  assert_contains "$out" "sudoers rule $RULE: installed" "first run"
  assert_contains "$out" "catalog folder: FileMaker Server's $FMS_HOME_IN_HOST/Data/Documents is missing" \
    "first run, without FileMaker Server"
  local entry shell home gid
  entry="$(host_exec fresh getent passwd quarn)"
  IFS=: read -r _ _ _ gid _ home shell <<<"$entry"
  assert_eq "$HOME_DIR /usr/sbin/nologin" "$home $shell" "home and shell of quarn ($entry)"
  ((QUARN_UID < 1000)) || fail "quarn is not a system account: $entry"
  assert_eq quarn "$(host_exec fresh getent group "$gid" | cut -d: -f1)" "primary group of quarn"
  assert_match " $(host_exec fresh id -nG quarn) " " fmsadmin " "groups of quarn"
  assert_layout fresh
  host_exec fresh test ! -e "$HOME_DIR/info.json" || fail "setup-host wrote an info.json"
  assert_rule fresh
  # Its commits in the modules' git folders need an identity it cannot change itself.
  assert_eq "Quarn handler <quarn@localhost>" \
    "$(host_exec_as fresh quarn git config --global user.name) <$(host_exec_as fresh quarn git config --global user.email)>" \
    "git identity of quarn"
}

case_second_run_changes_nothing() {
  local before after line
  before="$(host_snapshot fresh)"
  expect_setup_ok fresh "second run"
  after="$(host_snapshot fresh)"
  assert_eq "$before" "$after" "the host after a second run"
  while IFS= read -r line; do
    if [[ "$line" =~ (created|added|made|given|installed|replaced) ]]; then
      fail "the second run says it changed something: $line"
    fi
  done <"$SETUP_OUT"
  assert_contains "$(setup_output)" "account quarn: already in place" "second run"
  assert_contains "$(setup_output)" "sudoers rule $RULE: already in place" "second run"
  assert_contains "$(setup_output)" "git identity: in place already" "second run"
}

# The handler's port lies in the range given to outgoing connections: setup-host reserves
# it, keeping what the host reserved already, now and for every boot.
case_handler_port_is_reserved() {
  local setting=net.ipv4.ip_local_reserved_ports
  host_exec fresh sysctl -q -w "$setting=48000-48001"
  expect_setup_ok fresh "run with the port not reserved"
  assert_contains "$(setup_output)" "port 45712: reserved for the handler" "the run"
  assert_eq "45712,48000-48001" "$(host_exec fresh sysctl -n "$setting")" "the reserved ports"
  assert_contains "$(host_exec fresh cat /etc/sysctl.d/60-quarn-handler.conf)" \
    "$setting = 45712,48000-48001" "the sysctl file"
  expect_setup_ok fresh "run with the port reserved"
  assert_contains "$(setup_output)" "port 45712: already reserved for the handler" "the second run"
  assert_eq "45712,48000-48001" "$(host_exec fresh sysctl -n "$setting")" "the reserved ports after it"
}

# One attempt of the service account to change the root-owned part: it must be refused
# by the file system (not fail for some other reason).
TAMPERING=(
  "mv $HOME_DIR/sudo_utils $HOME_DIR/sudo_utils.old"
  "cp /bin/true $HOME_DIR/sudo_utils/rm_with_sudo.sh"
  "printf evil > $HOME_DIR/logs/evil.sh && mv -f $HOME_DIR/logs/evil.sh $HOME_DIR/sudo_utils/rm_with_sudo.sh"
  "rm -f $HOME_DIR/sudo_utils/quarn-file-helper"
  "touch $HOME_DIR/bin/extra"
  "cp /bin/true $HOME_DIR/bin/quarn-handler"
  "touch $HOME_DIR/new-file"
  "mv $HOME_DIR/commits $HOME_DIR/commits.old"
  "rmdir $HOME_DIR/commits && ln -s /etc $HOME_DIR/commits"
  "ln -s /etc $HOME_DIR/commits.new && mv -T $HOME_DIR/commits.new $HOME_DIR/commits"
  "chmod o+w $HOME_DIR/packaging"
)

case_service_account_cannot_change_the_home() {
  # Its own folders stay its own: the refusals below are not a locked-out account.
  host_exec_as fresh quarn sh -c "touch $HOME_DIR/logs/probe && rm $HOME_DIR/logs/probe" ||
    fail "quarn cannot write its logs folder"
  local before attempt out status
  before="$(root_part_snapshot fresh)"
  for attempt in "${TAMPERING[@]}"; do
    status=0
    out="$(host_exec_as fresh quarn sh -c "$attempt" 2>&1)" || status=$?
    assert_ne 0 "$status" "exit status of '$attempt' as quarn"
    assert_match "$out" "Permission denied|Operation not permitted" "why '$attempt' failed"
  done
  host_exec fresh rm -f "$HOME_DIR/logs/evil.sh"
  assert_eq "$before" "$(root_part_snapshot fresh)" "the home after the attempts"
}

# A rule that differs is replaced; and, with no global secure_path (as on systems that do
# not set one), nothing that the caller's PATH names runs as root: neither the scripts'
# interpreter nor anything they start is looked up there.
case_rule_sets_its_own_search_path() {
  local sudoers plant outside marker program script
  sudoers="$(host_path fresh /etc/sudoers)"
  sed -i '/secure_path/d' "$sudoers"
  plant="$(host_exec_as fresh quarn mktemp -d /tmp/plantXXXXXX)"
  outside="$(host_path fresh "$plant")" # the host's own /tmp, seen from here
  marker="$plant/ran-as-root"
  for program in bash sh env quarn-file-helper; do
    printf '#!/bin/sh\ntouch %s\n' "$marker" >"$outside/$program"
    chmod 755 "$outside/$program"
  done
  grep -v '^Defaults!' "$(host_path fresh "$RULE")" >"$outside/rule"
  cat "$outside/rule" >"$(host_path fresh "$RULE")"

  expect_setup_ok fresh "run over a rule that differs"
  assert_contains "$(setup_output)" "sudoers rule $RULE: replaced" "run over a rule that differs"
  assert_rule fresh
  for script in rm_with_sudo.sh set_fmsadmin_ownership.sh; do
    host_exec_as fresh quarn env PATH="$plant:/usr/bin:/bin" \
      sudo -n "$HOME_DIR/sudo_utils/$script" "$plant/none" >/dev/null 2>&1 || true
  done
  [[ ! -e "$outside/ran-as-root" ]] || fail "a program planted in the caller's PATH ran as root through the rule"
  rm -rf "$outside"
}

# The layout of the old installation guide (home owned by quarn) and other loosening.
case_loose_layout_is_mended() {
  local home
  home="$(host_path fresh "$HOME_DIR")"
  chown "$(host_account_ids fresh quarn)" "$home" "$home/sudo_utils/quarn-file-helper"
  chmod g+w,o+w "$home/bin"
  chown root:root "$home/logs"
  chmod 755 "$home/logs"
  printf '{}\n' >"$home/info.json"
  chmod 644 "$home/info.json"
  expect_setup_ok fresh "run over a loosened layout"
  assert_contains "$(setup_output)" "2 entries given to root, 1 made not writable" "run over a loosened layout"
  assert_contains "$(setup_output)" "data folder logs: made quarn:quarn 750 (was root:root 755)" \
    "run over a loosened layout"
  assert_layout fresh
  assert_eq "quarn:quarn 600" "$(host_exec fresh stat -c '%U:%G %a' "$HOME_DIR/info.json")" "info.json"
  assert_eq "{}" "$(cat "$home/info.json")" "info.json's content"
}

# Root changes owner and mode of the update key and writes the git identity only where the
# service account cannot swap a link in between: a folder it owns is left alone.
case_root_acts_only_in_folders_that_are_roots_alone() {
  local ids keys
  ids="$(host_account_ids fresh quarn)"
  keys="$(host_path fresh /etc/quarn)"
  mkdir -p "$keys"
  printf 'key\n' >"$keys/update-key.pem"
  chown "$ids" "$keys/update-key.pem"
  chmod 664 "$keys/update-key.pem"
  expect_setup_ok fresh "with a loose update key"
  assert_eq "root:root 644" "$(host_exec fresh stat -c '%U:%G %a' /etc/quarn/update-key.pem)" "the update key"

  chown "$ids" "$keys" "$keys/update-key.pem"
  chmod 664 "$keys/update-key.pem"
  host_setup fresh
  assert_ne 0 "$SETUP_STATUS" "exit status with the key's folder the account's"
  assert_contains "$(setup_output)" "/etc/quarn is not root's alone" "the key's folder the account's"
  assert_eq "quarn 664" "$(host_exec fresh stat -c '%U %a' /etc/quarn/update-key.pem)" "the key left alone"
  rm -rf "$keys"

  local own_home=/var/lib/quarn-own-home
  host_exec fresh sh -c "mkdir $own_home && chown $ids $own_home && usermod -d $own_home quarn"
  expect_setup_ok fresh "with a home of the account's own"
  assert_contains "$(setup_output)" "git identity: the home $own_home of quarn is not root's alone; not set" \
    "a home of the account's own"
  host_exec fresh test ! -e "$own_home/.gitconfig" || fail "setup-host wrote into a home the account owns"
  host_exec fresh sh -c "usermod -d $HOME_DIR quarn && rm -rf $own_home"
}

# Each row: what is planted (as root, in the bare host), a part of the expected message,
# and how it is taken away again. Nothing may be changed by a refused run.
REFUSALS=(
  "rmdir $HOME_DIR/clones && ln -s /etc $HOME_DIR/clones|$HOME_DIR/clones is a symbolic link|rm $HOME_DIR/clones && mkdir $HOME_DIR/clones"
  "ln -s /etc/shadow $HOME_DIR/info.json|$HOME_DIR/info.json is a symbolic link|rm $HOME_DIR/info.json"
  "ln $HOME_DIR/bin/quarn-handler $HOME_DIR/info.json|more than one link|rm $HOME_DIR/info.json"
  "ln -s /etc $HOME_DIR/handler/elsewhere|symbolic links inside $HOME_DIR|rm $HOME_DIR/handler/elsewhere"
  "rmdir $HOME_DIR/updates && touch $HOME_DIR/updates|$HOME_DIR/updates must be a folder|rm $HOME_DIR/updates && mkdir $HOME_DIR/updates"
  "userdel fmserver && groupdel fmsadmin|FileMaker Server must be installed first|groupadd --gid $FMSADMIN_GID fmsadmin && useradd --uid $FMSERVER_UID --gid fmsadmin --no-create-home --shell /usr/sbin/nologin fmserver"
)

case_refusals_change_nothing() {
  local row plant message undo before
  for row in "${REFUSALS[@]}"; do
    IFS='|' read -r plant message undo <<<"$row"
    host_exec bare sh -c "$plant"
    before="$(root_part_snapshot bare; host_exec bare stat -c '%n %U:%G %a' /etc /etc/shadow)"
    host_setup bare
    assert_ne 0 "$SETUP_STATUS" "exit status with: $plant"
    assert_contains "$(setup_output)" "$message" "message with: $plant"
    assert_eq "$before" "$(root_part_snapshot bare; host_exec bare stat -c '%n %U:%G %a' /etc /etc/shadow)" \
      "the host after the refusal of: $plant"
    if host_exec bare getent passwd quarn >/dev/null; then
      fail "the account quarn was made although setup-host refused: $plant"
    fi
    host_exec bare sh -c "$undo"
  done
  local out
  out="$(host_exec_as bare fmserver "$SETUP_HOST_IN_HOST" 2>&1)" && fail "setup-host ran as fmserver: $out"
  assert_contains "$out" "run as root" "setup-host as fmserver"
  # Once nothing is planted any more, the same host is set up.
  expect_setup_ok bare "after the refusals"
  assert_layout bare
}

# --- setup-host --check on a development host ------------------------------------------

readonly UPDATE_KEY=/etc/quarn/update-key.pem
readonly FMS_NGINX_CONF="$FMS_HOME_IN_HOST/NginxServer/conf"
# The account's home outside QUARN_HOME, so that a loosened .gitconfig is the git
# identity's fault alone (inside QUARN_HOME it is also the home's).
readonly GIT_HOME=/opt/quarn-git
readonly GITCONFIG="$GIT_HOME/.gitconfig"
readonly CHECK_SETUP_FIX="fix: run: sudo $HOME_DIR/packaging/setup-host"
readonly SELF_SIGNED_PORT=8443
readonly NOT_FOUND_PORT=8444
readonly NOT_FOUND_BODY=$'a\xc2\xc2\x9b\x9b31m b\xc2\x01\x9b31m'
# The engine's Data API account, with the characters a real password has.
# shellcheck disable=SC2016 # a dollar sign of the password, not an expansion
readonly ENGINE_PASSWORD='s3cr"t $x\ ü'
readonly DOCUMENTS="$FMS_HOME_IN_HOST/Data/Documents"
readonly CATALOG_FOLDER="$DOCUMENTS/Quarn"

good_dev_info() {
  info_json dev "" "$(printf 'engine-api:%s' "$ENGINE_PASSWORD" | base64 -w0)" |
    jq -c --arg key "$UPDATE_KEY" \
      '.quarn.engine.host = "dev.quarn.test" | .quarn.update = {url: "https://dev.quarn.test", public_key: $key}'
}

# A shell command that changes info.json inside the host with the jq FILTER (owner and mode kept).
info_edit() {
  printf "jq '%s' %s >/opt/info.new && cat /opt/info.new >%s && rm /opt/info.new" \
    "$1" "$HOME_DIR/info.json" "$HOME_DIR/info.json"
}

# The development host as an administrator leaves it: the simulator as FileMaker Server,
# its web server with the handler's snippet and a certificate for dev.quarn.test alone
# (not other.quarn.test, not localhost) from an authority the host trusts, the publisher's
# key, the handler running; beside it, on port 8443, a server with a self-signed one.
dress_development_host() {
  one_host_up dev
  host_add_hosts_entry dev 127.0.0.1 other.quarn.test
  # Installed as docs/simulator.md says, the simulator leaves no link in the home.
  host_exec dev test ! -L "$HOME_DIR/tools/exploder" || fail "the simulator's exploder is a link"
  host_exec dev mkdir -p "$FMS_NGINX_CONF"
  cp "$(host_nginx_dir dev front)/nginx.conf" "$(host_path dev "$FMS_NGINX_CONF/nginx.conf")"
  host_exec dev sh -c "mkdir $GIT_HOME && usermod -d $GIT_HOME quarn"
  host_exec dev sh -c "test -d '$DOCUMENTS' || install -d -o fmserver -g fmsadmin -m 2775 '$DOCUMENTS'"
  host_exec dev rm -rf "$CATALOG_FOLDER"
  expect_setup_ok dev "with the account's home in $GIT_HOME"
  assert_contains "$(setup_output)" "catalog folder $CATALOG_FOLDER: created, quarn:fmsadmin 2750" "the setup"
  local keys
  keys="$(host_run_dir dev)/update-keys"
  mkdir -p "$keys"
  openssl genpkey -algorithm ed25519 -out "$keys/private.pem" 2>/dev/null || fail "openssl could not make a key"
  host_exec dev mkdir -p "$(dirname "$UPDATE_KEY")"
  openssl pkey -in "$keys/private.pem" -pubout -out "$(host_path dev "$UPDATE_KEY")"
  host_sim dev ctl seed-engine-account engine-api "$ENGINE_PASSWORD" >/dev/null
  host_start_role dev dev "$(good_dev_info)"
  start_self_signed_server
  # A web server with a valid certificate that is not FileMaker Server's Data API; its
  # answer holds bytes that become CSI (\xc2\x9b) when control characters are dropped.
  start_tls_server not-found "$NOT_FOUND_PORT" "$(host_run_dir dev)/tls" "404 \"$NOT_FOUND_BODY\""
}

start_self_signed_server() {
  local dir
  dir="$(host_run_dir dev)/self-signed"
  mkdir -p "$dir"
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=dev.quarn.test \
    -addext subjectAltName=DNS:dev.quarn.test -keyout "$dir/server.key" -out "$dir/server.crt" \
    >"$dir/openssl.log" 2>&1 || fail "openssl could not make the self-signed certificate: $(cat "$dir/openssl.log")"
  start_tls_server self-signed "$SELF_SIGNED_PORT" "$dir" 200
}

start_tls_server() { # LABEL PORT CERTIFICATE-FOLDER STATUS: answers STATUS (a code and maybe its text) to everything
  host_start_nginx dev "$1" "
    server {
        listen $2 ssl;
        ssl_certificate $3/server.crt;
        ssl_certificate_key $3/server.key;
        location / { return $4; }
    }" 1
}

# assert_printable FILE WHAT: FILE holds no control character but line ends (none that a
# terminal would act on: C0, DEL, C1 as UTF-8 encodes them).
assert_printable() {
  if LC_ALL=C grep -qP '[\x00-\x09\x0b-\x1f\x7f]|\xc2[\x80-\x9f]' "$1"; then
    fail "$2: control characters in the output: $(show "$(cat -v "$1")")"
  fi
}

expect_check_passes() { # WHAT
  host_setup dev --check
  assert_eq 0 "$SETUP_STATUS" "exit status of setup-host --check, $1 (output $(show "$(setup_output)"))"
  assert_not_contains "$(setup_output)" "FAIL" "setup-host --check, $1"
}

case_doctor_passes_on_a_good_development_host() {
  expect_check_passes "on the good development host"
  local out
  out="$(setup_output)"
  assert_contains "$out" "ok    update key $UPDATE_KEY: root's, not writable by group or others, every folder on its path root's alone, an Ed25519 public key" "the check"
  assert_contains "$out" "ok    git identity $GITCONFIG: root's, not writable by quarn, names Quarn handler <quarn@localhost>" "the check"
  assert_contains "$out" "ok    server name: quarn.engine.host dev.quarn.test leads to this host (127.0.1.1), whose certificate is valid for it" "the check"
  assert_contains "$out" "ok    engine: https://dev.quarn.test/fmi/data/vLatest/productInfo answered; the key of info.json signs in to quarn-engine" "the check"
  assert_contains "$out" "ok    info.json: readable by quarn only, accepted by the handler as a start accepts it (role dev)" "the check"
  assert_contains "$out" "ok    catalog folder $CATALOG_FOLDER: quarn:fmsadmin 2750" "the check"
}

# Each row: how the host is broken (a shell command inside it, as root, without "|"), the
# failing line the doctor must print, the fix it must name, and how the fault is taken
# away again (info.json is written anew after each row anyway).
DOCTOR_FAULTS=(
  "chown quarn $UPDATE_KEY|FAIL  update key $UPDATE_KEY: quarn:root 644 (wanted root's, not writable by group or others)|$CHECK_SETUP_FIX|chown root $UPDATE_KEY"
  "chmod g+w $UPDATE_KEY|FAIL  update key $UPDATE_KEY: root:root 664 (wanted root's|$CHECK_SETUP_FIX|chmod g-w $UPDATE_KEY"
  "mv $UPDATE_KEY /etc/quarn/real.pem && ln -s real.pem $UPDATE_KEY|FAIL  update key $UPDATE_KEY: not a regular file|fix: put the key file itself at $UPDATE_KEY|rm $UPDATE_KEY && mv /etc/quarn/real.pem $UPDATE_KEY"
  "chmod o+w /etc/quarn|FAIL  update key $UPDATE_KEY: the folder /etc/quarn on its path is not root's alone|fix: chown root /etc/quarn and chmod go-w /etc/quarn|chmod o-w /etc/quarn"
  "cp $UPDATE_KEY /opt/saved.pem && openssl genpkey -algorithm ed25519 >$UPDATE_KEY|FAIL  update key $UPDATE_KEY: not an Ed25519 public key|fix: put the publisher's public key there|cat /opt/saved.pem >$UPDATE_KEY && rm /opt/saved.pem"
  "cp $UPDATE_KEY /opt/saved.pem && openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out /opt/rsa.pem 2>/dev/null && openssl pkey -in /opt/rsa.pem -pubout >$UPDATE_KEY && rm /opt/rsa.pem|FAIL  update key $UPDATE_KEY: not an Ed25519 public key|fix: put the publisher's public key there|cat /opt/saved.pem >$UPDATE_KEY && rm /opt/saved.pem"
  "mv $UPDATE_KEY /opt/saved.pem|FAIL  update key: quarn.update.url is set but there is no $UPDATE_KEY|fix: put the publisher's public key at $UPDATE_KEY|mv /opt/saved.pem $UPDATE_KEY"
  "mv '$CATALOG_FOLDER' /opt/saved-catalog|FAIL  catalog folder $CATALOG_FOLDER: missing (wanted quarn:fmsadmin 2750 directory)|$CHECK_SETUP_FIX|mv /opt/saved-catalog '$CATALOG_FOLDER'"
  "chmod g+w '$CATALOG_FOLDER'|FAIL  catalog folder $CATALOG_FOLDER: quarn:fmsadmin 2770 directory (wanted|$CHECK_SETUP_FIX|chmod g-w '$CATALOG_FOLDER'"
  "mv $GITCONFIG /opt/saved.gitconfig|FAIL  git identity $GITCONFIG: missing|$CHECK_SETUP_FIX|mv /opt/saved.gitconfig $GITCONFIG"
  "mv $GITCONFIG /opt/saved.gitconfig && ln -s /opt/saved.gitconfig $GITCONFIG|FAIL  git identity $GITCONFIG: not a regular file|fix: remove it, then|rm $GITCONFIG && mv /opt/saved.gitconfig $GITCONFIG"
  "chown quarn $GITCONFIG|FAIL  git identity $GITCONFIG: quarn:root 644 (wanted root's, not writable by group or others)|fix: chown root:root $GITCONFIG && chmod 644 $GITCONFIG|chown root $GITCONFIG"
  "chmod g+w $GITCONFIG|FAIL  git identity $GITCONFIG: root:root 664|fix: chown root:root $GITCONFIG && chmod 644 $GITCONFIG|chmod g-w $GITCONFIG"
  "chown quarn $GIT_HOME|FAIL  git identity $GITCONFIG: the home $GIT_HOME of quarn is not a folder of root's alone|fix: chown root $GIT_HOME and chmod go-w $GIT_HOME|chown root $GIT_HOME"
  "git config --file $GITCONFIG --unset user.email|FAIL  git identity $GITCONFIG: no user.email|$CHECK_SETUP_FIX|git config --file $GITCONFIG user.email quarn@localhost"
  "$(info_edit '.quarn.engine.host = "other.quarn.test"')|FAIL  server name: quarn.engine.host other.quarn.test: https://other.quarn.test/fmi/odata/v4: curl: (60) SSL: no alternative certificate subject name matches target host name|fix: set quarn.engine.host in $HOME_DIR/info.json to a name this FileMaker Server's certificate is made out to (other.quarn.test is not one of them)|"
  "$(info_edit '.quarn.engine.auth_key = "d3Jvbmc6a2V5"')|FAIL  engine: the sign-in to https://dev.quarn.test/fmi/data/vLatest/databases/quarn-engine/sessions with quarn.engine.auth_key answered 401 (code 212|fix: set quarn.engine.auth_key in $HOME_DIR/info.json to the Base64 form of account:password|"
  "$(info_edit ".quarn.engine.host = \"dev.quarn.test:$NOT_FOUND_PORT\"")|FAIL  engine: https://dev.quarn.test:$NOT_FOUND_PORT/fmi/data/vLatest/productInfo answered 404 without the Data API's productInfo: a"$'\xc2'"?"$'\x9b'"31m b"$'\xc2'"?"$'\x9b'"31m|fix: quarn.engine.host must name this FileMaker Server|"
  "$(info_edit 'del(.os)')|FAIL  info.json: a start refuses it: Quarn Server Error: 'os'|fix: correct $HOME_DIR/info.json (install.md, step 4)|"
  "$(info_edit '.quarn.handler.api_key = "REPLACE-with-a-long-random-key"')|FAIL  info.json: a start refuses it: Quarn Server Error: info.json still holds the example's placeholder at quarn.handler.api_key|fix: correct $HOME_DIR/info.json|"
  "$(info_edit ".quarn.engine.host = \"dev.quarn.test:$SELF_SIGNED_PORT\"")|FAIL  server name: quarn.engine.host dev.quarn.test:$SELF_SIGNED_PORT: https://dev.quarn.test:$SELF_SIGNED_PORT/fmi/odata/v4: curl: (60) SSL certificate problem: self-signed certificate|fix: give FileMaker Server a certificate for dev.quarn.test:$SELF_SIGNED_PORT from an authority this host trusts|"
  "$(info_edit '.quarn.update.url = "http://x\u001b[2J\u009b1m\nok    forged"')|FAIL  info.json: a start refuses it: Quarn Server Error: Quarn Server Error: Invalid update url in info.json: http://x?[2J?1m ok    forged|fix: correct $HOME_DIR/info.json|"
)

case_doctor_names_each_fault_with_its_fix() {
  local row break message fix undo
  for row in "${DOCTOR_FAULTS[@]}"; do
    IFS='|' read -r break message fix undo <<<"$row"
    host_exec dev sh -c "$break" || fail "could not break the host with: $break"
    host_setup dev --check
    assert_ne 0 "$SETUP_STATUS" "exit status of the check with: $break"
    assert_contains "$(setup_output)" "$message" "the check with: $break"
    assert_contains "$(setup_output)" "$fix" "the fix named with: $break"
    assert_eq 1 "$(grep -c '^FAIL' "$SETUP_OUT")" "failing checks with: $break (output $(show "$(setup_output)"))"
    assert_printable "$SETUP_OUT" "the check with: $break"
    [[ -z "$undo" ]] || host_exec dev sh -c "$undo" || fail "could not undo: $undo"
    host_write_info dev "$(good_dev_info)"
  done
  # A FIFO of the account's for info.json: named at once, never waited on (the role it
  # would name is unknown, so the role's checks fail too).
  host_exec dev sh -c "mv $HOME_DIR/info.json /opt/saved-info && mkfifo -m 600 $HOME_DIR/info.json && chown quarn:quarn $HOME_DIR/info.json"
  host_setup dev --check
  host_exec dev sh -c "rm $HOME_DIR/info.json && mv /opt/saved-info $HOME_DIR/info.json"
  assert_contains "$(setup_output)" "FAIL  info.json: not a regular file (fifo)" "the check with a FIFO for info.json"
  assert_contains "$(setup_output)" "fix: put the configuration file itself at $HOME_DIR/info.json" "the check with a FIFO for info.json"
  expect_check_passes "once every fault is undone"
}

# The catalog's folder lies in FileMaker Server's Documents, which the service account may
# be able to change (its group's): what it plants there is refused, not followed or re-owned
# by root; a catalog rewritten by the handler keeps its owner, group and mode.
case_catalog_folder_is_made_where_the_account_cannot_mislead_root() {
  local before plant
  before="$(host_exec dev stat -c '%n %U:%G %a' /etc /etc/shadow)"
  for plant in "ln -s /etc '$CATALOG_FOLDER'" "ln -s /etc/shadow '$CATALOG_FOLDER'"; do
    host_exec dev rm -rf "$CATALOG_FOLDER"
    host_exec_as dev quarn sh -c "$plant" || fail "quarn could not plant: $plant"
    host_setup dev
    assert_ne 0 "$SETUP_STATUS" "exit status of setup-host after: $plant"
    assert_contains "$(setup_output)" "$CATALOG_FOLDER is not a folder (a link is not followed)" "after: $plant"
    assert_eq "$before" "$(host_exec dev stat -c '%n %U:%G %a' /etc /etc/shadow)" "/etc after: $plant"
  done
  host_exec dev rm -f "$CATALOG_FOLDER"
  host_exec dev install -d -o fmserver -g fmsadmin -m 755 "$CATALOG_FOLDER"
  host_setup dev
  assert_ne 0 "$SETUP_STATUS" "exit status with a Quarn folder of fmserver's"
  assert_contains "$(setup_output)" "$CATALOG_FOLDER belongs to fmserver, in a Documents folder quarn can change" "fmserver's folder"
  host_exec dev rmdir "$CATALOG_FOLDER"
  # With Data writable by the account's group, it could swap Documents itself: not made.
  host_exec dev chmod 2775 "$FMS_HOME_IN_HOST/Data"
  expect_setup_ok dev "with a group-writable Data"
  assert_contains "$(setup_output)" "catalog folder: not made: $FMS_HOME_IN_HOST/Data is writable by quarn" "a group-writable Data"
  host_exec dev test ! -e "$CATALOG_FOLDER" || fail "the catalog folder was made below a group-writable Data"
  host_exec dev chmod 2755 "$FMS_HOME_IN_HOST/Data"
  expect_setup_ok dev "once the planted entries are gone"
  assert_eq "quarn:fmsadmin 2750 directory" "$(host_exec dev stat -c '%U:%G %a %F' "$CATALOG_FOLDER")" "the catalog folder"
  assert_eq "fmserver:fmsadmin" "$(host_exec dev stat -c '%U:%G' "$DOCUMENTS")" "Documents, FileMaker Server's still"
}

# With FileMaker Server's Data folder writable by fmsadmin, the service account renames
# Data/Databases away, puts a folder of fmserver's 0600 files in its place and asks root to
# re-own one of them (which would give it to fmsadmin, read and write): refused, the file
# stays fmserver's alone. docs/install.md says which modes the folders need.
case_privileged_helper_refuses_a_swappable_root() {
  local fms_data="$FMS_HOME_IN_HOST/Data" out status=0
  host_exec dev sh -c "mkdir -m 700 '$fms_data/Private' && printf only-fmserver >'$fms_data/Private/secret.fmp12' &&
    chmod 600 '$fms_data/Private/secret.fmp12' && chown -R fmserver:fmsadmin '$fms_data/Private' && chmod 2775 '$fms_data'"
  host_exec_as dev quarn sh -c "mv '$fms_data/Databases' '$fms_data/Away' && mv '$fms_data/Private' '$fms_data/Databases'" ||
    fail "quarn could not swap the folders in a group-writable Data"
  out="$(host_exec_as dev quarn sudo -n "$HOME_DIR/sudo_utils/set_fmsadmin_ownership.sh" \
    "$fms_data/Databases/secret.fmp12" 2>&1)" || status=$?
  assert_eq 2 "$status" "exit status of the re-owning through the swapped root ($out)"
  assert_contains "$out" "refused: $fms_data is writable by a group of the calling account" "the refusal"
  assert_eq "fmserver:fmsadmin 600" "$(host_exec dev stat -c '%U:%G %a' "$fms_data/Databases/secret.fmp12")" \
    "the file of fmserver's after the attempt"
  host_exec dev sh -c "mv '$fms_data/Databases' '$fms_data/Private' && mv '$fms_data/Away' '$fms_data/Databases' && rm -r '$fms_data/Private' && chmod 2755 '$fms_data'"
}

# The simulated hosts have no systemd, as a container: the doctor's fix is the plain start
# of docs/install.md, which brings the handler back as quarn, its console lines in a file
# the account writes itself.
case_doctor_fits_a_host_without_systemd() {
  host_stop_handler dev
  host_setup dev --check
  assert_ne 0 "$SETUP_STATUS" "exit status of the check with the handler stopped"
  assert_contains "$(setup_output)" "FAIL  service: no systemd; a quarn-handler process of quarn: none" "the check"
  local start="cd $HOME_DIR && setsid -f sudo -u quarn sh -c 'exec $HOME_DIR/bin/quarn-handler >>$HOME_DIR/logs/console.log 2>&1' </dev/null"
  assert_contains "$(setup_output)" "fix: no systemd here: $start (docs/install.md" "the fix"
  assert_not_contains "$(setup_output)" "systemctl" "the fixes on a host without systemd"
  # Started from a terminal (script(1) gives it one), as an administrator would: the
  # handler must not keep that terminal, which closes with the administrator's login.
  # The start returns at once (setsid -f), so the handler is awaited by its ping.
  host_exec dev script -qec "$start" /dev/null </dev/null >/dev/null 2>&1
  poll_until 30 host_answers_ping dev dev || fail "the handler started as the fix says did not answer ping"
  wait_for "4 worker processes on 'dev'" 30 host_has_workers dev 4
  local fields
  fields="$(host_exec dev cat "/proc/$(host_master_pid dev)/stat")"
  read -r -a fields <<<"${fields##*) }"
  assert_eq 0 "${fields[4]}" "the controlling terminal (tty_nr) of the handler started as the fix says"
  assert_eq "quarn:quarn" "$(host_exec dev stat -c '%U:%G' "$HOME_DIR/logs/console.log")" "the console file"
  expect_check_passes "with the handler started as the fix says"
}

# The doctor runs the service account's commands in a session of their own, with nothing
# to read: run on root's terminal, a process of the account's (which the account may
# trace) could otherwise push keystrokes into it (TIOCSTI). A listener that accepts and
# answers nothing holds the check's request as quarn while the request is looked at.
readonly SILENT_PORT=8445
case_account_commands_have_no_terminal_of_roots() {
  local run pid fields
  run="$(host_run_dir dev)"
  host_exec dev python3 -c '
import os, socket, sys, time
s = socket.create_server(("127.0.1.1", int(sys.argv[1])))
s.settimeout(30)
open("/tmp/silent.ready", "w").close()
c, _ = s.accept()
deadline = time.time() + 20
while not os.path.exists("/tmp/silent.done") and time.time() < deadline:
    time.sleep(0.05)' "$SILENT_PORT" >"$run/silent.out" 2>&1 &
  local listener=$!
  wait_for "the silent listener" 10 host_exec dev test -e /tmp/silent.ready
  host_exec dev sh -c "$(info_edit ".quarn.engine.host = \"dev.quarn.test:$SILENT_PORT\"")"
  # script(1) gives the check a terminal of its own, as root's login would.
  host_exec dev script -qec "$SETUP_HOST_IN_HOST --check" /dev/null >"$run/tty-check.out" 2>&1 </dev/null &
  local check=$!
  wait_for "the check's request as quarn" 20 host_exec dev pgrep -u quarn -x curl
  pid="$(host_exec dev pgrep -u quarn -x curl | head -1)"
  # /proc/PID/stat: the fields after the command's parenthesis; tty_nr is the 5th of them.
  fields="$(host_exec dev cat "/proc/$pid/stat")"
  read -r -a fields <<<"${fields##*) }"
  assert_eq 0 "${fields[4]}" "the controlling terminal (tty_nr) of the account's curl, run by the doctor on a terminal"
  assert_eq /dev/null "$(host_exec dev readlink "/proc/$pid/fd/0")" "the standard input of the account's curl"
  host_exec dev touch /tmp/silent.done
  wait "$listener" || true
  wait "$check" || true
  assert_contains "$(cat "$run/tty-check.out")" "FAIL  server name: quarn.engine.host dev.quarn.test:$SILENT_PORT" "the check with a silent server"
  host_exec dev rm -f /tmp/silent.ready /tmp/silent.done
  host_write_info dev "$(good_dev_info)"
}

# Nor do they hold root's terminal as an output: one that is not the controlling terminal
# can still be read and written, and kept. Every command of the account's starts with env
# (a bare environment), which is watched inside the host: it notes its arguments and its
# descriptors 0-2 in a folder of quarn's, one file a call.
readonly ENV_WATCH=/tmp/env-watch # as the watcher below names it
case_account_commands_hold_no_terminal_of_roots() {
  local run watch
  run="$(host_run_dir dev)"
  watch="$(host_path dev "$ENV_WATCH")"
  host_exec dev install -d -o quarn -m 700 "$ENV_WATCH"
  host_exec dev cp /usr/bin/env /tmp/env-real
  cat >"$(host_path dev /tmp/env-watcher)" <<'EOF'
#!/bin/sh
if [ "$(id -un)" = quarn ]; then
  fds="$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)"
  printf '%s\n%s\n' "$*" "$fds" >/tmp/env-watch/$$
fi
exec /tmp/env-real "$@"
EOF
  chmod 755 "$(host_path dev /tmp/env-watcher)"
  host_exec dev mount --bind /tmp/env-watcher /usr/bin/env
  # The catalog's folder made anew (mkdir, chgrp, chmod as quarn), then a catalog to look at.
  host_exec dev rm -rf "$CATALOG_FOLDER"
  local status=0
  host_exec dev script -qec "$SETUP_HOST_IN_HOST" /dev/null </dev/null >"$run/tty-setup.out" 2>&1 || status=$?
  host_exec_as dev quarn touch "$CATALOG_FOLDER/projects.json"
  host_exec dev script -qec "$SETUP_HOST_IN_HOST --check" /dev/null </dev/null >"$run/tty-good-check.out" 2>&1 ||
    status=$((status + $?))
  host_exec dev umount /usr/bin/env
  host_exec dev rm -f "$CATALOG_FOLDER/projects.json" /tmp/env-real /tmp/env-watcher
  assert_eq 0 "$status" "exit status of setup-host and its check on a terminal ($(show "$(cat "$run/tty-setup.out" "$run/tty-good-check.out")"))"
  local calls
  calls="$(cat "$watch"/*)"
  host_exec dev rm -rf "$ENV_WATCH"
  local command
  for command in "test -w /opt/FileMaker" "mkdir -m 0750" "chgrp -h" "chmod 2750" "test -w $CATALOG_FOLDER/projects.json" \
    "--check-info" "jq -r" "curl -q" engine-sign-in; do
    assert_contains "$calls" "$command" "the account's commands seen on the terminal"
  done
  if grep -q '^/dev/pts/' <<<"$calls"; then
    fail "an account's command held root's terminal as descriptor 0, 1 or 2: $(show "$calls")"
  fi
}

# A name whose certificate holds but which leads to another host (here a namespace on a
# link of dev's own, answering with dev's certificate): the handler's calls to its own
# server would reach that one.
case_doctor_refuses_a_server_name_of_another_host() {
  local tls
  tls="$(host_run_dir dev)/tls"
  host_exec dev unshare --net sh -c "echo \$\$ >/tmp/far.pid; while [ ! -e /tmp/far.go ]; do sleep 0.05; done
    ip link set lo up && ip addr add 169.254.46.2/24 dev far-peer && ip link set far-peer up &&
    exec timeout 30 openssl s_server -quiet -www -accept 443 -cert '$tls/server.crt' -key '$tls/server.key'" \
    >"$(host_run_dir dev)/far.out" 2>&1 &
  local far=$!
  wait_for "the far namespace" 10 host_exec dev test -s /tmp/far.pid
  host_exec dev ip link add far type veth peer name far-peer netns "$(host_exec dev cat /tmp/far.pid)"
  host_exec dev sh -c "ip addr add 169.254.46.1/24 dev far && ip link set far up && touch /tmp/far.go"
  wait_for "the far server" 10 host_exec dev curl -sk --max-time 1 -o /dev/null https://169.254.46.2/
  local hosts
  hosts="$(cat "$(host_path dev /etc/hosts)")"
  { grep -v 'dev\.quarn\.test' <<<"$hosts"; printf '169.254.46.2\tdev.quarn.test\n'; } >"$(host_path dev /etc/hosts)"
  host_setup dev --check
  printf '%s\n' "$hosts" >"$(host_path dev /etc/hosts)"
  host_exec dev kill "$(host_exec dev cat /tmp/far.pid)"
  wait "$far" || true
  host_exec dev rm -f /tmp/far.pid /tmp/far.go
  assert_ne 0 "$SETUP_STATUS" "exit status of the check with a name of another host"
  assert_contains "$(setup_output)" "FAIL  server name: quarn.engine.host dev.quarn.test leads to 169.254.46.2, not to this host" "the check with a name of another host"
  assert_contains "$(setup_output)" "fix: make dev.quarn.test name this host" "the fix"
  assert_contains "$(setup_output)" "skip  engine: not tried until info.json and the server name pass" "the engine's check"
}

# Each row: the allow lines of the administrator's allow-list and whether they admit public
# addresses to the development routes (an allow without an address, or an include, is
# not understood: flagged). One check reads them all (a file each).
DEV_CLIENTS=(
  "allow all;|public"
  "allow 0.0.0.0/0;|public"
  "allow 8.8.8.0/24;|public"
  "allow 198.51.100.7;|public"
  "allow 172.32.0.0/16;|public"
  "allow 10.0.0.0/7;|public"
  "allow ::/0;|public"
  "allow 2001:db8::/32;|public"
  "allow fc00::/6;|public"
  "allow 10.1.2.0/24;|private"
  "allow 172.16.0.0/12;|private"
  "allow 192.168.7.8;|private"
  "allow 127.0.0.0/8;|private"
  "allow 169.254.0.0/16;|private"
  "allow ::1;|private"
  "allow fd12:3456::/48;|private"
  "allow fe80::/10;|private"
  "allow '10.2.0.0/16';|private"
  "deny 8.8.8.8; allow 10.0.0.0/8;  # a comment: allow 8.8.8.8;|private"
  "allow"$'\n'"    0.0.0.0/0;|public"
  "allow # the engine's callers"$'\n'"  8.8.4.0/24;|public"
  "allow"$'\n'"  10.3.0.0/16;|private"
  "allow;|public"
  "include /etc/quarn/more-clients.conf;|public"
)

case_doctor_flags_public_addresses_of_the_allow_list() {
  local row line kind number=0 file
  for row in "${DEV_CLIENTS[@]}"; do
    number=$((number + 1))
    line="${row%|*}" kind="${row##*|}"
    printf '%s\n' "$line" >"$(host_path dev "/etc/quarn/nginx-dev-clients-row$number.conf")"
  done
  host_setup dev --check
  local out
  out="$(setup_output)"
  number=0
  for row in "${DEV_CLIENTS[@]}"; do
    number=$((number + 1))
    line="${row%|*}" kind="${row##*|}"
    file="/etc/quarn/nginx-dev-clients-row$number.conf"
    if [[ "$kind" == public ]]; then
      assert_contains "$out" "FAIL  nginx: $file admits public addresses to the development routes, which need no key: " "the check of '$line'"
    else
      assert_contains "$out" "ok    nginx: $file is root's and admits only loopback, private and link-local addresses" "the check of '$line'"
    fi
  done
  assert_contains "$out" "fix: allow there only the private networks of the engine's callers" "the fix"
  # With a key, the development routes are guarded: public addresses are named, not failed.
  host_exec dev sh -c "$(info_edit '.quarn.handler.api_key = "a-long-development-key-of-the-engine"')"
  host_setup dev --check
  assert_contains "$(setup_output)" "ok    nginx: /etc/quarn/nginx-dev-clients-row3.conf admits public addresses (8.8.8.0/24), which need quarn.handler.api_key" "the check with a key"
  assert_not_contains "$(setup_output)" "FAIL  nginx" "the check with a key"
  host_exec dev sh -c 'rm /etc/quarn/nginx-dev-clients-row*.conf'
  host_write_info dev "$(good_dev_info)"
}

# No update URL and no key: self-updates are off, which is no fault.
case_doctor_passes_without_self_updates() {
  host_write_info dev "$(good_dev_info | jq -c 'del(.quarn.update)')"
  host_exec dev mv "$UPDATE_KEY" /opt/saved.pem
  expect_check_passes "without self-updates"
  assert_contains "$(setup_output)" "ok    update key: none, and no quarn.update.url: self-updates are off" "the check"
  host_exec dev mv /opt/saved.pem "$UPDATE_KEY"
  host_write_info dev "$(good_dev_info)"
}

e2e_init
host_create_bare fresh
host_create_bare bare

run_case "a fresh host gets the account, its group, a root-owned home and the rule" case_fresh_host_is_set_up
run_case "a second run changes nothing and says so" case_second_run_changes_nothing
run_case "the handler's port is reserved against outgoing connections" case_handler_port_is_reserved
run_case "the service account cannot rename, replace or add anything outside its data folders" \
  case_service_account_cannot_change_the_home
run_case "nothing the caller's PATH names runs as root through the rule" case_rule_sets_its_own_search_path
run_case "a loosened layout and a quarn-owned home are made root's again" case_loose_layout_is_mended
run_case "the update key and the git identity are touched only in folders that are root's alone" \
  case_root_acts_only_in_folders_that_are_roots_alone
run_case "links, a file for a data folder and a host without FileMaker Server are refused" \
  case_refusals_change_nothing

dress_development_host
run_case "setup-host --check passes on a development host that is set up" \
  case_doctor_passes_on_a_good_development_host
run_case "setup-host --check names each fault of the update key, the git identity and the engine's certificate" \
  case_doctor_names_each_fault_with_its_fix
run_case "setup-host --check passes without self-updates" case_doctor_passes_without_self_updates
run_case "the service account's commands run without root's terminal" case_account_commands_have_no_terminal_of_roots
run_case "the service account's commands hold no descriptor of root's terminal" \
  case_account_commands_hold_no_terminal_of_roots
run_case "setup-host --check refuses a server name that leads to another host" \
  case_doctor_refuses_a_server_name_of_another_host
run_case "setup-host --check flags allow-list lines that admit public addresses" \
  case_doctor_flags_public_addresses_of_the_allow_list
run_case "the catalog's folder is made without following or re-owning what the account planted" \
  case_catalog_folder_is_made_where_the_account_cannot_mislead_root
run_case "the privileged helper refuses a root the service account can swap above it" \
  case_privileged_helper_refuses_a_swappable_root
run_case "without systemd the doctor's fix is the plain start, which works" case_doctor_fits_a_host_without_systemd
finish_cases
