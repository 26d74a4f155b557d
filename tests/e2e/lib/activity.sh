# shellcheck shell=bash source-path=SCRIPTDIR
# The engine's activity lines of the development handler's operations, as the simulated
# dev host's engine holds them (SubLog records of one log id): read whole, waited for,
# followed as they arrive, and brought to the shape that compares across runs; and what a
# deployment copies into the engine beside them (its Migration statuses and log lines).
#
#   accepted_operation "open"      # the last reply accepted an operation: its id
#   activity L-7                   # "TYPE details", one a line, in order
#   wait_for "the END line" 30 log_ended L-7
#   follow_activity L-7 60         # prints each line once as it arrives, until END
#   follow_activity L-7 60 "statuses M-1"   # and the new lines of more streams
#   activity_shape <<<"$lines"     # operation ids and the work's arguments taken out
#   read -r record key < <(seed_engine_record Test '{"Test::ScriptName": "T"}')

if [[ -n "${QUARN_E2E_ACTIVITY_SH:-}" ]]; then
  return 0
fi
QUARN_E2E_ACTIVITY_SH=1

# shellcheck source=two_hosts.sh
source "$(dirname "${BASH_SOURCE[0]}")/two_hosts.sh"

readonly OPERATION_ID_ERE='[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}'

# accepted_operation WHAT: checks the last reply is the operation-accepted one; prints the
# operation id.
accepted_operation() {
  assert_status 200 "$1"
  local id
  id="$(json_get "$(cat "$RESP_BODY")" .operation_id)"
  assert_match "$id" "^${OPERATION_ID_ERE}\$" "$1: operation id"
  assert_eq "Operation initiated." "$(json_get "$(cat "$RESP_BODY")" .message)" "$1: message"
  printf '%s\n' "$id"
}

# activity LOG_ID: the log's lines on dev as "TYPE details", in order.
activity() {
  host_sim dev ctl engine SubLog | jq -r --arg log "$1" '.[] | .fieldData
    | select(.["SubLog::FK_Log"] == $log) | "\(.["SubLog::Type"]) \(.["SubLog::Details"])"'
}

# migration_statuses RECORD_ID: the edits of the engine's Migration record as "code text",
# in order: the statuses a deployment copied into it.
migration_statuses() {
  host_sim dev ctl engine Migration | jq -r --arg id "$1" '.[] | select(.recordId == $id)
    | (.edits // [])[] | .fieldData | "\(.["Migration::StatusCode"]) \(.["Migration::Status"])"'
}

# migration_log_of MIGRATION_ID: the engine's MigrationLog lines of the migration, in order.
migration_log_of() {
  host_sim dev ctl engine MigrationLog | jq -r --arg id "$1" \
    '.[] | .fieldData | select(.["MigrationLog::FK_Migration"] == $id) | .["MigrationLog::Details"]'
}

# seed_engine_record LAYOUT FIELD_DATA: a record in dev's engine; prints its record id (a
# number) and, on a table the engine keys by UUID (files, tests, migrations, ...), its key
# after a blank: `read -r record key < <(seed_engine_record ...)`.
seed_engine_record() {
  host_sim dev ctl post "seed/engine/$1" "$(jq -nc --argjson f "$2" '{fieldData: $f}')" |
    jq -r '[.recordId, .id // empty] | join(" ")'
}

# log_ended LOG_ID: true once the log holds its operation's END line.
log_ended() { activity "$1" | grep -q '^DEBUG END operation: '; }

# follow_activity LOG_ID SECONDS [STREAM...]: prints the log's lines as they arrive (each
# once, indented) until the END line; status 1 when SECONDS pass first. Each STREAM (a
# command, split at blanks) prints more lines that only grow, such as a migration's
# statuses; their new lines are shown as they arrive too.
follow_activity() {
  local log="$1" limit="$2" stream lines count deadline ended
  shift 2
  # The activity lines come first: once they hold the END line, the other streams read
  # after them are complete too.
  local -a streams=("activity $log" "$@")
  local -A shown=()
  deadline=$((SECONDS + limit))
  while :; do
    ended=0
    for stream in "${streams[@]}"; do
      # shellcheck disable=SC2086 # a stream is a command and its arguments
      lines="$($stream)"
      [[ "$stream" != "activity $log" ]] || ! grep -q '^DEBUG END operation: ' <<<"$lines" || ended=1
      count="$(grep -c '' <<<"$lines" || true)"
      [[ -n "$lines" ]] || count=0
      if ((count > ${shown[$stream]:-0})); then
        sed -n "$((${shown[$stream]:-0} + 1)),\$p" <<<"$lines" | sed 's/^/    | /'
        shown[$stream]="$count"
      fi
    done
    ((ended == 0)) || return 0
    ((SECONDS < deadline)) || return 1
    sleep 0.2
  done
}

# activity_shape: stdin's lines with operation ids as <operation id>, the arguments of the
# BEGIN and END lines (the operation's masked request) as {...} and a deployment's downtime
# in seconds as <n>, and of a rehearsal's report the tool's end as <time> and its
# seconds as <n>; the texts of the work stay word for word.
activity_shape() {
  sed -E "s/$OPERATION_ID_ERE/<operation id>/g; s/^(DEBUG (BEGIN|END) operation: [^ ]+) .*/\1 {...}/
    s/( was out of service for )[0-9]+ s\$/\1<n> s/
    s/^(INFO End: )[0-9: -]+(, migration )/\1<time>\2/
    s/( the data migration took )[0-9]+( s; the production file would be out of service for about )[0-9]+ s\$/\1<n>\2<n> s/"
}
