# shellcheck shell=bash source-path=SCRIPTDIR
# The engine's activity lines of the development handler's operations, as the simulated
# dev host's engine holds them (SubLog records of one log id): read whole, waited for,
# followed as they arrive, and brought to the shape that compares across runs.
#
#   accepted_operation "open"      # the last reply accepted an operation: its id
#   activity L-7                   # "TYPE details", one a line, in order
#   wait_for "the END line" 30 log_ended L-7
#   follow_activity L-7 60         # prints each line once as it arrives, until END
#   activity_shape <<<"$lines"     # operation ids and the work's arguments taken out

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

# log_ended LOG_ID: true once the log holds its operation's END line.
log_ended() { activity "$1" | grep -q '^DEBUG END operation: '; }

# follow_activity LOG_ID SECONDS: prints the log's lines as they arrive (each once, indented)
# until the END line; status 1 when SECONDS pass first.
follow_activity() {
  local log="$1" limit="$2" shown=0 lines count deadline
  deadline=$((SECONDS + limit))
  while :; do
    lines="$(activity "$log")"
    count="$(grep -c '' <<<"$lines" || true)"
    [[ -n "$lines" ]] || count=0
    if ((count > shown)); then
      sed -n "$((shown + 1)),\$p" <<<"$lines" | sed 's/^/    | /'
      shown="$count"
    fi
    grep -q '^DEBUG END operation: ' <<<"$lines" && return 0
    ((SECONDS < deadline)) || return 1
    sleep 0.2
  done
}

# activity_shape: stdin's lines with operation ids as <operation id> and the arguments of
# the BEGIN and END lines (the operation's masked request) as {...}; the texts of the work
# stay word for word.
activity_shape() {
  sed -E "s/$OPERATION_ID_ERE/<operation id>/g; s/^(DEBUG (BEGIN|END) operation: [^ ]+) .*/\1 {...}/"
}
