#!/usr/bin/env bash
# The reply time of an accepted open request (POST /quarn/api/v1/dev/files/<id>/status with
# "OPEN_FILE" on a file of the local server) against GET /quarn/api/v1/dev/ping, in the same
# run on one simulated dev host with the simulated engine and FileMaker Server. Before it
# answers, the request thread writes three activity lines to the engine, each after the
# engine client's fixed 0.1 s pause. Those four engine calls (the sign-in and the three
# lines) are also made by curl itself, in the same run, over one kept-alive connection to
# the same engine, so that the engine's own reply time is known. The goal: the handler's own
# part of the reply (open, less /ping, less the 0.3 s of pauses, less the engine's calls)
# within 10 ms. Each request is a fresh curl inside the host, straight to 127.0.0.1:45712;
# an open request's background work ends (its END line) before the next request goes out.
#
# Run as root from a configured and built tree:
#   QUARN_BUILD_DIR=build QUARN_SOURCE_DIR=. bash bench/accept.sh
# or `cmake --build build --target bench_accept`. BENCH_REQUESTS sets how many requests of
# each kind are timed (50 by default), after 3 of each as a warm-up.
# shellcheck source-path=SCRIPTDIR
set -euo pipefail
# shellcheck source=../tests/e2e/lib/activity.sh
source "$(dirname "${BASH_SOURCE[0]}")/../tests/e2e/lib/activity.sh"
# Measured on a quiet host: no process listing is watched for the secret scan.
# shellcheck disable=SC2034 # read by lib/secret_scan.sh
E2E_WATCH_HOSTS=0

readonly REQUESTS="${BENCH_REQUESTS:-50}" WARM_UP=3
readonly ADMIN_PASSWORD="Bench-Adm1n-5e" ENGINE_PASSWORD="Bench-Eng1ne-9a"
readonly FILE_NAME=Ledger.fmp12
readonly DEV="$QUARN_URL/quarn/api/v1/dev"
readonly MANDATED_MS=300 GOAL_MARGIN_MS=10
ENGINE_AUTH="$(printf 'engine-api:%s' "$ENGINE_PASSWORD" | base64 -w0)"
readonly ENGINE_AUTH
FILE_RECORD=""

# dev_host_up: dev with the simulator behind nginx, the engine's account, one closed file
# and its engine record (FILE_RECORD), and the dev handler. Not in a command substitution:
# the processes it starts keep their output open.
dev_host_up() {
  one_host_up dev
  host_sim dev ctl seed-admin-account admin "$ADMIN_PASSWORD" >/dev/null
  host_sim dev ctl seed-engine-account engine-api "$ENGINE_PASSWORD" >/dev/null
  host_sim dev ctl post seed/file "{\"name\": \"$FILE_NAME\", \"open\": false}" >/dev/null
  host_start_role dev dev "$(info_json dev "" "$ENGINE_AUTH")"
  FILE_RECORD="$(host_sim dev ctl post seed/engine/@Files \
    "{\"fieldData\": {\"File::Name\": \"$FILE_NAME\", \"File::Status\": \"CLOSED\"}}" | jq -r .recordId)"
}

open_body() { # LOG_ID
  jq -nc --arg log "$1" --arg pw "$ADMIN_PASSWORD" --arg name "$FILE_NAME" \
    --arg path "filelinux:$FMS_HOME_IN_HOST/Data/Databases/" '{operation: "OPEN_FILE",
    log_refs: {log_id: $log, user_id: "bench"}, server: {url: "localhost", admin_username: "admin", admin_password: $pw},
    file: {name: $name, path: $path}}'
}

# timed_ping: the reply time of one GET /ping in ms; fails unless it answers 200.
timed_ping() {
  local out
  out="$(host_exec dev curl -sS --max-time 10 -o /dev/null -w '%{http_code} %{time_total}' "$DEV/ping")"
  [[ "${out% *}" == 200 ]] || fail "GET /ping answered ${out% *}"
  awk -v s="${out#* }" 'BEGIN {printf "%.2f\n", s * 1000}'
}

# timed_open RECORD LOG_ID: the reply time of one open request in ms; fails unless it is
# accepted; waits for the operation's END line.
timed_open() {
  local out
  out="$(host_exec dev curl -sS --max-time 10 -o /dev/null -w '%{http_code} %{time_total}' -X POST \
    -H 'Content-Type: application/json' --data "$(open_body "$2")" "$DEV/files/$1/status")"
  [[ "${out% *}" == 200 ]] || fail "the open request answered ${out% *}"
  wait_for "the END line of $2" 30 log_ended "$2"
  awk -v s="${out#* }" 'BEGIN {printf "%.2f\n", s * 1000}'
}

readonly ENGINE_BASE="https://dev.quarn.test/fmi/data/vLatest/databases/quarn-engine"

# engine_token: a session token of the engine's account, for the lines of timed_engine.
engine_token() {
  host_exec dev curl -sS --max-time 10 -X POST -H 'Content-Type: application/json' \
    -H "Authorization: Basic $ENGINE_AUTH" --data '{}' "$ENGINE_BASE/sessions/" | jq -r .response.token
}

# line_body LOG_ID TYPE DETAILS: an activity line as the handler writes it, shown in the
# activity viewer.
line_body() {
  jq -nc --arg log "$1" --arg type "$2" --arg details "$3" '{fieldData: {"SubLog::FK_Log": $log,
    "SubLog::Details": $details, "SubLog::Type": $type}, script: "_ActivityViewer.display()",
    "script.param": "\($log)#bench#None#\($details)"}'
}

# timed_engine TOKEN LOG_ID: the time in ms of the four engine calls that an open request
# makes before its reply (a sign-in, then three lines), sent by one curl over one
# connection that a first, untimed sign-in has opened, as the handler's request thread
# finds its connection open from its previous request.
timed_engine() {
  local token="$1" log="$2" details
  local -a args=()
  local -a sign_in=(-X POST -H 'Content-Type: application/json' -H "Authorization: Basic $ENGINE_AUTH"
    --data '{}' "$ENGINE_BASE/sessions/")
  args+=(-o /dev/null -w '%{http_code} %{time_total}\n' "${sign_in[@]}")
  args+=(--next -o /dev/null -w '%{http_code} %{time_total}\n' "${sign_in[@]}")
  for details in "Quarn API Logger has been initialized" "Connected to Development Server" "Operation bench queued"; do
    args+=(--next -o /dev/null -w '%{http_code} %{time_total}\n' -X POST -H 'Content-Type: application/json'
      -H "Authorization: Bearer $token" --data "$(line_body "$log" INFO "$details")"
      "$ENGINE_BASE/layouts/SubLog/records")
  done
  host_exec dev curl -sS --max-time 10 "${args[@]}" | awk 'NR == 1 {next}
    $1 != 200 {print "an engine call answered " $1 > "/dev/stderr"; exit 1}
    {total += $2} END {printf "%.2f\n", total * 1000}'
}

# summary: "p50 p90 max" of stdin's figures (nearest rank).
summary() {
  sort -n | awk '{v[NR] = $1} END {
    printf "%.1f %.1f %.1f\n", v[int(NR * 0.5 + 0.999)], v[int(NR * 0.9 + 0.999)], v[NR]}'
}

main() {
  e2e_init
  local i token
  dev_host_up
  token="$(engine_token)"
  for ((i = 1; i <= WARM_UP; i++)); do
    timed_ping >/dev/null
    timed_open "$FILE_RECORD" "warm-$i" >/dev/null
    timed_engine "$token" "warm-$i" >/dev/null
  done
  local pings="$E2E_TMP/ping.ms" opens="$E2E_TMP/open.ms" engine="$E2E_TMP/engine.ms"
  local own="$E2E_TMP/own.ms" ping open calls
  for ((i = 1; i <= REQUESTS; i++)); do
    ping="$(timed_ping)"
    open="$(timed_open "$FILE_RECORD" "bench-$i")"
    calls="$(timed_engine "$token" "bench-$i")"
    printf '%s\n' "$ping" >>"$pings"
    printf '%s\n' "$open" >>"$opens"
    printf '%s\n' "$calls" >>"$engine"
    awk -v o="$open" -v p="$ping" -v e="$calls" -v m="$MANDATED_MS" 'BEGIN {printf "%.2f\n", o - p - m - e}' >>"$own"
  done
  printf '%d requests of each kind, one at a time, %d cores\n' "$REQUESTS" "$(nproc)"
  report "GET /ping" "$pings"
  report "POST /files/<id>/status OPEN_FILE" "$opens"
  report "the same 4 engine calls by curl" "$engine"
  report "open - ping - 300 ms of pauses" <(awk -v m="$MANDATED_MS" 'NR == FNR {p[FNR] = $1; next}
    {printf "%.2f\n", $1 - p[FNR] - m}' "$pings" "$opens")
  report "the handler's own: that, less the engine" "$own"
  local own_p50
  own_p50="$(summary <"$own" | cut -d' ' -f1)"
  awk -v o="$own_p50" -v g="$GOAL_MARGIN_MS" 'BEGIN {
    printf "goal (the handler'"'"'s own part, p50, within %d ms): %s\n", g, (o <= g ? "met" : "missed")}'
}

# report LABEL FILE: one line of p50, p90 and max of FILE's figures.
report() {
  local -a figures
  read -r -a figures < <(summary <"$2")
  printf '%-42s p50 %7.1f ms   p90 %7.1f ms   max %7.1f ms\n' "$1" "${figures[@]}"
}

main "$@"
