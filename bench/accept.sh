#!/usr/bin/env bash
# The reply time of an accepted open request (POST /quarn/api/v1/dev/files/<id>/status with
# "OPEN_FILE" on a file of the local server) against GET /quarn/api/v1/dev/ping, in the same
# run on one simulated dev host with the simulated engine and FileMaker Server. Before it
# answers, the request thread writes three activity lines to the engine, each after the
# engine client's fixed 0.1 s pause; the goal is a reply within those 0.3 s plus 10 ms over
# /ping. Each request is a fresh curl inside the host, straight to 127.0.0.1:45712; an open
# request's background work ends (its END line) before the next request goes out.
#
# Run as root from a configured and built tree:
#   QUARN_BUILD_DIR=build QUARN_SOURCE_DIR=. bash bench/accept.sh
# or `cmake --build build --target bench_accept`. BENCH_REQUESTS sets how many requests of
# each kind are timed (50 by default), after 3 of each as a warm-up.
# shellcheck source-path=SCRIPTDIR
set -euo pipefail
# shellcheck source=../tests/e2e/lib/activity.sh
source "$(dirname "${BASH_SOURCE[0]}")/../tests/e2e/lib/activity.sh"

readonly REQUESTS="${BENCH_REQUESTS:-50}" WARM_UP=3
readonly ADMIN_PASSWORD="Bench-Adm1n-5e" ENGINE_PASSWORD="Bench-Eng1ne-9a"
readonly FILE_NAME=Ledger.fmp12
readonly DEV="$QUARN_URL/quarn/api/v1/dev"
readonly MANDATED_MS=300 GOAL_MARGIN_MS=10
FILE_RECORD=""

# dev_host_up: dev with the simulator behind nginx, the engine's account, one closed file
# and its engine record (FILE_RECORD), and the dev handler. Not in a command substitution:
# the processes it starts keep their output open.
dev_host_up() {
  one_host_up dev
  host_sim dev ctl seed-admin-account admin "$ADMIN_PASSWORD" >/dev/null
  host_sim dev ctl seed-engine-account engine-api "$ENGINE_PASSWORD" >/dev/null
  host_sim dev ctl post seed/file "{\"name\": \"$FILE_NAME\", \"open\": false}" >/dev/null
  host_start_role dev dev "$(info_json dev "" "$(printf 'engine-api:%s' "$ENGINE_PASSWORD" | base64 -w0)")"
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

# summary: "p50 p90 max" of stdin's figures (nearest rank).
summary() {
  sort -n | awk '{v[NR] = $1} END {
    printf "%.1f %.1f %.1f\n", v[int(NR * 0.5 + 0.999)], v[int(NR * 0.9 + 0.999)], v[NR]}'
}

main() {
  e2e_init
  local i
  dev_host_up
  for ((i = 1; i <= WARM_UP; i++)); do
    timed_ping >/dev/null
    timed_open "$FILE_RECORD" "warm-$i" >/dev/null
  done
  local pings="$E2E_TMP/ping.ms" opens="$E2E_TMP/open.ms"
  for ((i = 1; i <= REQUESTS; i++)); do
    timed_ping >>"$pings"
    timed_open "$FILE_RECORD" "bench-$i" >>"$opens"
  done
  local ping open
  read -r -a ping < <(summary <"$pings")
  read -r -a open < <(summary <"$opens")
  printf '%d requests of each kind, one at a time, %d cores\n' "$REQUESTS" "$(nproc)"
  printf '%-42s p50 %7.1f ms   p90 %7.1f ms   max %7.1f ms\n' "GET /ping" "${ping[@]}"
  printf '%-42s p50 %7.1f ms   p90 %7.1f ms   max %7.1f ms\n' "POST /files/<id>/status OPEN_FILE" "${open[@]}"
  awk -v o="${open[0]}" -v p="${ping[0]}" -v o9="${open[1]}" -v p9="${ping[1]}" -v m="$MANDATED_MS" -v g="$GOAL_MARGIN_MS" 'BEGIN {
    printf "%-42s p50 %7.1f ms   p90 %7.1f ms\n", "open minus ping, minus the 300 ms of pauses", o - p - m, o9 - p9 - m
    printf "goal (p50 within %d ms over the pauses): %s\n", g, (o - p - m <= g ? "met" : "missed")}'
}

main "$@"
