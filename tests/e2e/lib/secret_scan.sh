# shellcheck shell=bash source-path=SCRIPTDIR
# The secret scan of a simulated host, usable at the end of any end-to-end suite: every
# seeded password, key and token is searched in all the host has kept of the run —
# the handler's log file and console output (host_assert_no_secrets), the simulated
# engine's activity log, every reply recorded in the host's run folder (host_request's
# bodies, the sweep's replies.log) and the process listings captured while it ran.
#
#   host_capture_processes dev          # a few times while requests run
#   host_capture_tokens dev             # the simulator's open sessions, while they are open
#   host_scan_secrets dev "$ADMIN_PASSWORD" "$API_KEY" ...   # plus the captured tokens

if [[ -n "${QUARN_E2E_SECRET_SCAN_SH:-}" ]]; then
  return 0
fi
QUARN_E2E_SECRET_SCAN_SH=1

# shellcheck source=host.sh
source "$(dirname "${BASH_SOURCE[0]}")/host.sh"

# host_capture_processes NAME: appends the command lines of every process on the host but
# the server's own tools (fmsadmin, the data migration tool, the developer tool): they take
# their passwords as command words, the only way they accept them, so the handler cannot
# keep those off their command lines. docs/production.md says how to hide other accounts'
# command lines on a production host (/proc mounted with hidepid). The tools' paths may
# hold blanks ("Database Server"), so a tool is known by its name ending a path word.
host_capture_processes() {
  host_exec "$1" ps -eo args 2>/dev/null |
    grep -vE '(^|/)(fmsadmin|FMDataMigration|FMDeveloperTool)( |$)' \
      >>"$(host_run_dir "$1")/processes.txt" || true
}

# host_capture_tokens NAME: keeps the tokens of the simulator's open Admin API and Data
# API sessions (they are gone once the handler signs out), one a line.
host_capture_tokens() {
  local state
  state="$(host_sim "$1" ctl get state 2>/dev/null)" || return 0
  jq -r '.sessions // {} | .[] | keys[]' <<<"$state" 2>/dev/null >>"$(host_run_dir "$1")/tokens.txt" || true
}

# host_captured_tokens NAME: the distinct tokens host_capture_tokens kept.
host_captured_tokens() {
  local f
  f="$(host_run_dir "$1")/tokens.txt"
  [[ -f "$f" ]] && sort -u "$f" | grep -v '^$'
  return 0
}

# host_scan_secrets NAME SECRET...: fails naming the file and the secret when any of them
# is in what the host kept; the captured tokens are searched as well.
host_scan_secrets() {
  local name="$1"
  shift
  local -a secrets=("$@")
  mapfile -t -O "${#secrets[@]}" secrets < <(host_captured_tokens "$name")
  host_assert_no_secrets "$name" "${secrets[@]}"
  local run secret f
  run="$(host_run_dir "$name")"
  _host_engine_activity "$name" >"$run/engine-activity.json"
  local -a files=("$run/engine-activity.json")
  while IFS= read -r -d '' f; do files+=("$f"); done < <(find "$run" -type f \
    \( -name processes.txt -o -name replies.log -o -path '*/req.*/body' -o -path '*/req.*/headers' \) -print0)
  for secret in "${secrets[@]}"; do
    for f in "${files[@]}"; do
      assert_file_not_contains "$f" "$secret" "secret scan of '$name' (${f#"$run"/})"
    done
  done
}

# The simulated engine's activity log (SubLog records), when the host runs the simulator.
_host_engine_activity() {
  declare -F host_sim >/dev/null || return 0
  host_sim "$1" ctl engine SubLog 2>/dev/null || true
}
