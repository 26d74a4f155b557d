#!/usr/bin/env bash
# packaging/setup-host on hosts where only the installation and FileMaker Server's
# accounts exist: it makes the service account, leaves it owning nothing in the home but
# its data folders (and info.json), gives it a git identity, installs the sudoers rule,
# changes nothing on a second run, and refuses links and a host without FileMaker Server.
# shellcheck source-path=SCRIPTDIR
set -euo pipefail
# shellcheck source=lib/host.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/host.sh"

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
  local name="$1"
  shift
  host_exec "$name" find -P "$HOME_DIR" \( -path "$HOME_DIR/logs" -o -path "$HOME_DIR/commits" \
    -o -path "$HOME_DIR/clones" -o -path "$HOME_DIR/migrations" -o -path "$HOME_DIR/updates" \
    -o -path "$HOME_DIR/info.json" \) -prune -o "$@"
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
  local sudoers plant marker program script
  sudoers="$(host_path fresh /etc/sudoers)"
  sed -i '/secure_path/d' "$sudoers"
  plant="$(host_exec_as fresh quarn mktemp -d /tmp/plantXXXXXX)"
  marker="$plant/ran-as-root"
  for program in bash sh env quarn-file-helper; do
    printf '#!/bin/sh\ntouch %s\n' "$marker" >"$plant/$program"
    chmod 755 "$plant/$program"
  done
  grep -v '^Defaults!' "$(host_path fresh "$RULE")" >"$plant/rule"
  cat "$plant/rule" >"$(host_path fresh "$RULE")"

  expect_setup_ok fresh "run over a rule that differs"
  assert_contains "$(setup_output)" "sudoers rule $RULE: replaced" "run over a rule that differs"
  assert_rule fresh
  for script in rm_with_sudo.sh set_fmsadmin_ownership.sh; do
    host_exec_as fresh quarn env PATH="$plant:/usr/bin:/bin" \
      sudo -n "$HOME_DIR/sudo_utils/$script" "$plant/none" >/dev/null 2>&1 || true
  done
  [[ ! -e "$marker" ]] || fail "a program planted in the caller's PATH ran as root through the rule"
  rm -rf "$plant"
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

e2e_init
host_create_bare fresh
host_create_bare bare

run_case "a fresh host gets the account, its group, a root-owned home and the rule" case_fresh_host_is_set_up
run_case "a second run changes nothing and says so" case_second_run_changes_nothing
run_case "the service account cannot rename, replace or add anything outside its data folders" \
  case_service_account_cannot_change_the_home
run_case "nothing the caller's PATH names runs as root through the rule" case_rule_sets_its_own_search_path
run_case "a loosened layout and a quarn-owned home are made root's again" case_loose_layout_is_mended
run_case "the update key and the git identity are touched only in folders that are root's alone" \
  case_root_acts_only_in_folders_that_are_roots_alone
run_case "links, a file for a data folder and a host without FileMaker Server are refused" \
  case_refusals_change_nothing
finish_cases
