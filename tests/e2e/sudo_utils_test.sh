#!/usr/bin/env bash
# The privileged scripts as the service account runs them: through sudo, with the
# installed sudoers rule and no password. They act on FileMaker Server's and the
# handler's files and refuse everything else.
# shellcheck source-path=SCRIPTDIR
set -euo pipefail
# shellcheck source=lib/host.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/host.sh"

readonly SCRIPTS=/opt/Quarn/sudo_utils
readonly DATABASES="/opt/FileMaker/FileMaker Server/Data/Databases"

# as_quarn SCRIPT ARGS...: runs a privileged script as quarn through sudo; prints its
# output, returns its status.
as_quarn() {
  local script="$1"
  shift
  host_exec_as h quarn sudo -n "$SCRIPTS/$script" "$@" 2>&1
}

# A file as FileMaker Server keeps it: root's (fmserver's on a real host), not quarn's.
hosted_file() {
  host_exec h bash -c "mkdir -p \"$DATABASES\" && printf 'fmp12 data' > \"$DATABASES/$1\" && chmod 600 \"$DATABASES/$1\""
}

# A private temporary folder of the handler, as it makes them.
quarn_temp_folder() {
  host_exec_as h quarn mktemp -d /tmp/AbCdEfGhIjXXXXXX
}

case_moves_copies_deletes_and_reowns_within_the_allowed_folders() {
  hosted_file Sales.fmp12
  local temp
  temp="$(quarn_temp_folder)"
  as_quarn cp_with_sudo.sh "$DATABASES/Sales.fmp12" "$temp/Sales.fmp12" >/dev/null ||
    fail "copy into the handler's temporary folder was refused"
  host_exec h test -f "$DATABASES/Sales.fmp12" || fail "the copy removed its source"
  # FileMaker Server leaves a backup in a dated folder inside the temporary folder.
  host_exec_as h quarn mkdir "$temp/Backup_2026-12-15_101500"
  as_quarn mv_with_sudo.sh "$temp/Sales.fmp12" "$temp/Backup_2026-12-15_101500/Sales.fmp12" >/dev/null ||
    fail "move within the handler's temporary folder was refused"
  as_quarn mv_with_sudo.sh "$temp/Backup_2026-12-15_101500/Sales.fmp12" /opt/Quarn/commits/Sales_main_abc123.fmp12 \
    >/dev/null || fail "move into the commits folder was refused"
  host_exec h test ! -e "$temp/Backup_2026-12-15_101500/Sales.fmp12" || fail "the move left its source"
  hosted_file Target.fmp12
  as_quarn cp_with_sudo.sh /opt/Quarn/commits/Sales_main_abc123.fmp12 "$DATABASES/Target.fmp12" >/dev/null ||
    fail "copy over an existing hosted file was refused"
  assert_eq "fmp12 data" "$(host_exec h cat "$DATABASES/Target.fmp12")" "the replaced target"
  as_quarn set_fmsadmin_ownership.sh "$DATABASES/Target.fmp12" >/dev/null || fail "re-owning was refused"
  assert_eq "fmserver fmsadmin 660" "$(host_exec h stat -c '%U %G %a' "$DATABASES/Target.fmp12")" \
    "owner, group and mode of the hosted file"
  as_quarn rm_with_sudo.sh /opt/Quarn/commits/Sales_main_abc123.fmp12 >/dev/null || fail "delete was refused"
  host_exec h test ! -e /opt/Quarn/commits/Sales_main_abc123.fmp12 || fail "the file was not deleted"
}

case_refuses_paths_outside_its_folders() {
  hosted_file Sales.fmp12
  local temp foreign
  temp="$(quarn_temp_folder)"
  foreign="$(host_exec h mktemp -d /tmp/RootOwnedXXXXXX)"
  host_exec h bash -c "printf secret > $foreign/root.fmp12 && mkdir $foreign/sub"
  host_exec_as h quarn ln -s /etc/shadow "$temp/link.fmp12"
  host_exec_as h quarn ln -s /etc "$temp/etc-link"
  host_exec h bash -c "printf x > /opt/Quarn/commits/kept.fmp12"
  # Another name for a root-owned file outside (root makes it: Linux keeps quarn from
  # linking files it does not own, other systems may not), and a folder where a file goes.
  host_exec h bash -c "printf secret > /opt/Quarn/handler/root.fmp12 && ln /opt/Quarn/handler/root.fmp12 /opt/Quarn/commits/shared.fmp12"
  host_exec_as h quarn mkdir /opt/Quarn/commits/folder.fmp12

  local refused=(
    "rm_with_sudo.sh /etc/passwd"
    "rm_with_sudo.sh $DATABASES/../../../../../etc/passwd"
    "rm_with_sudo.sh $temp/link.fmp12"
    "rm_with_sudo.sh $temp/etc-link/passwd"
    "rm_with_sudo.sh $foreign/root.fmp12"
    "rm_with_sudo.sh /opt/Quarn/sudo_utils/rm_with_sudo.sh"
    "rm_with_sudo.sh /opt/Quarn/bin/quarn-handler"
    "rm_with_sudo.sh $DATABASES"
    "cp_with_sudo.sh /etc/shadow $temp/shadow.fmp12"
    "cp_with_sudo.sh $DATABASES/Sales.fmp12 /opt/Quarn/sudo_utils/rm_with_sudo.sh"
    "cp_with_sudo.sh $DATABASES/Sales.fmp12 /etc/cron.d/evil"
    "cp_with_sudo.sh $DATABASES/Sales.fmp12 $temp/link.fmp12"
    "cp_with_sudo.sh $DATABASES/Sales.fmp12 /tmp/loose.fmp12"
    "cp_with_sudo.sh $DATABASES/Sales.fmp12 $foreign/sub/deep.fmp12"
    "mv_with_sudo.sh /opt/Quarn/commits/kept.fmp12 /root/kept.fmp12"
    "cp_with_sudo.sh $DATABASES/Sales.fmp12 /opt/Quarn/commits/shared.fmp12"
    "mv_with_sudo.sh /opt/Quarn/commits/kept.fmp12 /opt/Quarn/commits/shared.fmp12"
    "rm_with_sudo.sh /opt/Quarn/commits/shared.fmp12"
    "set_fmsadmin_ownership.sh /opt/Quarn/commits/shared.fmp12"
    "cp_with_sudo.sh $DATABASES/Sales.fmp12 /opt/Quarn/commits/folder.fmp12"
    "mv_with_sudo.sh /opt/Quarn/commits/kept.fmp12 /opt/Quarn/commits/folder.fmp12"
    "set_fmsadmin_ownership.sh /etc/passwd"
    "set_fmsadmin_ownership.sh $temp/link.fmp12"
    "rm_with_sudo.sh"
  )
  local words output status
  for words in "${refused[@]}"; do
    # shellcheck disable=SC2086 # the words of the case are split on purpose
    set -- $words
    status=0
    output="$(as_quarn "$@")" || status=$?
    assert_eq 2 "$status" "exit status of: $words (output $(show "$output"))"
    assert_contains "$output" "refused" "message of: $words"
  done
  host_exec h test -f /etc/passwd || fail "/etc/passwd is gone"
  host_exec h test -f "$foreign/root.fmp12" || fail "a root-owned temporary file was deleted"
  host_exec h test -f /opt/Quarn/commits/kept.fmp12 || fail "kept.fmp12 was moved"
  assert_eq "root" "$(host_exec h stat -c %U /etc/passwd)" "owner of /etc/passwd"
  assert_eq "root 644 2" "$(host_exec h stat -c '%U %a %h' /opt/Quarn/handler/root.fmp12)" \
    "owner, mode and links of the file with a second name in commits"
  assert_eq "secret" "$(host_exec h cat /opt/Quarn/handler/root.fmp12)" "content of the file with a second name"
  assert_eq "" "$(host_exec h ls -A /opt/Quarn/commits/folder.fmp12)" "the folder given as a target"
}

# A real folder "d<LF>", a link "d" to /etc/sudoers.d and a link "e" to "d<LF>": a check
# that drops the trailing line feed sees commits/d/..., root then acts on commits/e/...
case_refuses_the_trailing_line_feed_folder_trick() {
  local commits=/opt/Quarn/commits
  host_exec_as h quarn bash -c "cd $commits && mkdir \$'d\\n' && ln -s /etc/sudoers.d d && ln -s \$'d\\n' e &&
    printf 'quarn ALL=(ALL) NOPASSWD: ALL\\n' > payload"
  local cases=(
    "cp_with_sudo.sh|$commits/payload|$commits/e/pwn"
    "mv_with_sudo.sh|$commits/payload|$commits/e/pwn"
    "rm_with_sudo.sh|$commits/e/quarn-handler"
    "set_fmsadmin_ownership.sh|$commits/e/quarn-handler"
  )
  local entry words output status
  for entry in "${cases[@]}"; do
    IFS='|' read -r -a words <<<"$entry"
    status=0
    output="$(as_quarn "${words[@]}")" || status=$?
    assert_eq 2 "$status" "exit status of: ${words[*]} (output $(show "$output"))"
    assert_contains "$output" "refused" "message of: ${words[*]}"
  done
  host_exec h test ! -e /etc/sudoers.d/pwn || fail "a file was written into /etc/sudoers.d"
  assert_eq "root root 440" "$(host_exec h stat -c '%U %G %a' /etc/sudoers.d/quarn-handler)" \
    "owner, group and mode of the sudoers rule"
  host_exec_as h quarn sudo -n /bin/true 2>/dev/null && fail "quarn may now run anything as root"
  return 0
}

# The last part swapped between a regular file, a link to a root-owned file outside and a
# link to a folder outside while the scripts run: nothing outside is read, written,
# re-owned or created.
case_a_swapped_last_part_never_leads_outside() {
  local outside commits=/opt/Quarn/commits temp
  outside="$(host_run_dir h)/outside"
  host_exec h bash -c "mkdir -p $outside/folder && printf 'outside secret' > $outside/file && chmod 600 $outside/file"
  temp="$(quarn_temp_folder)"
  # The swapper stops by itself: after 20000 swaps or 60 seconds, whichever comes first.
  host_exec_as h quarn bash -c "cd $commits && end=\$((SECONDS + 60)) &&
    for ((i = 0; i < 20000 && SECONDS < end; i++)); do
      printf inside > race.new && mv -fT race.new race.fmp12
      ln -sfn $outside/file race.link && mv -fT race.link race.fmp12
      ln -sfn $outside/folder race.link && mv -fT race.link race.fmp12
    done 2>/dev/null" &
  local swapper=$!
  # 40 rounds of five: 200 runs. Some must succeed, or the race tested nothing.
  local done_runs
  done_runs="$(host_exec_as h quarn bash -c "done_runs=0
    for ((i = 0; i < 40; i++)); do
      for words in 'cp_with_sudo.sh $commits/race.fmp12 $temp/copy.fmp12' \
                   'cp_with_sudo.sh $temp/copy.fmp12 $commits/race.fmp12' \
                   'set_fmsadmin_ownership.sh $commits/race.fmp12' 'rm_with_sudo.sh $commits/race.fmp12' \
                   'mv_with_sudo.sh $temp/copy.fmp12 $commits/race.fmp12'; do
        sudo -n $SCRIPTS/\$words >/dev/null 2>&1 && done_runs=\$((done_runs + 1))
      done
    done
    echo \$done_runs")"
  kill "$swapper" 2>/dev/null || true
  wait "$swapper" 2>/dev/null || true
  printf "%s of 200 runs went through during the race\n" "$done_runs"
  ((done_runs > 0)) || fail "no run of the scripts succeeded during the race"
  assert_eq "outside secret" "$(host_exec h cat "$outside/file")" "content of the outside file"
  assert_eq "root root 600" "$(host_exec h stat -c '%U %G %a' "$outside/file")" "owner, group and mode of the outside file"
  assert_eq "file folder" "$(host_exec h ls -A "$outside" | tr '\n' ' ' | sed 's/ $//')" "files outside"
  assert_eq "" "$(host_exec h ls -A "$outside/folder")" "files in the outside folder"
  if host_exec h grep -rqs "outside secret" "$temp" "$commits"; then
    fail "the outside file's content was copied inside"
  fi
}

case_quarn_may_run_nothing_else_as_root() {
  local status=0
  host_exec_as h quarn sudo -n /bin/cat /etc/shadow >/dev/null 2>&1 || status=$?
  assert_ne 0 "$status" "sudo cat /etc/shadow as quarn"
  # What the installation guide has the administrator check.
  local listed
  listed="$(host_exec_as h quarn sudo -n -l 2>&1)" || fail "sudo -n -l as quarn failed: $listed"
  assert_contains "$listed" "(root) NOPASSWD: $SCRIPTS/rm_with_sudo.sh, $SCRIPTS/mv_with_sudo.sh, $SCRIPTS/cp_with_sudo.sh, $SCRIPTS/set_fmsadmin_ownership.sh" \
    "the commands quarn may run as root"
}

e2e_init
host_create h
host_install_sudoers h

run_case "the scripts move, copy, delete and re-own within their folders" \
  case_moves_copies_deletes_and_reowns_within_the_allowed_folders
run_case "the scripts refuse paths outside their folders" case_refuses_paths_outside_its_folders
run_case "the scripts refuse the trailing line feed folder trick" case_refuses_the_trailing_line_feed_folder_trick
run_case "a swapped last part never leads outside" case_a_swapped_last_part_never_leads_outside
run_case "quarn may run nothing else as root" case_quarn_may_run_nothing_else_as_root
finish_cases
