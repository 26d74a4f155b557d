#!/usr/bin/env bash
# Requests per second of the installed handler's GET /quarn/api/v1/dev/ping against an
# nginx answering the same path with a fixed `return 200`, both measured with wrk in the
# same simulated host and run, and the idle memory of the handler (master + 4 workers).
# All traffic stays on the host's own loopback interface.
#
# Run as root from a configured and built tree:
#   QUARN_BUILD_DIR=build QUARN_SOURCE_DIR=. bash bench/ping.sh
# or `cmake --build build --target bench_ping`. BENCH_SECONDS sets the length of each
# measured run (10 by default); each is preceded by a 2-second warm-up.
# shellcheck source-path=SCRIPTDIR
set -euo pipefail
# shellcheck source=../tests/e2e/lib/nginx.sh
source "$(dirname "${BASH_SOURCE[0]}")/../tests/e2e/lib/nginx.sh"
# Measured on a quiet host: no process listing is watched for the secret scan.
# shellcheck disable=SC2034 # read by lib/secret_scan.sh
E2E_WATCH_HOSTS=0

readonly SECONDS_PER_RUN="${BENCH_SECONDS:-10}"
readonly THREADS=2 CONNECTIONS=8
readonly PATH_PING=/quarn/api/v1/dev/ping
readonly BASELINE_PORT=45800

# rss_kib NAME: summed VmRSS of the master and its workers, in KiB.
rss_kib() { host_handler_status "$1" VmRSS | awk '{total += $2} END {print total + 0}'; }

# measure NAME URL SECONDS: runs wrk (bounded) and prints its report.
measure() {
  local limit=$(($3 + 30))
  host_exec "$1" timeout "$limit" wrk -t "$THREADS" -c "$CONNECTIONS" -d "${3}s" --timeout 5s --latency "$2" ||
    fail "wrk against $2 failed or ran past $limit s"
}

# requests_per_second REPORT WHAT: the figure of a wrk report; fails on errors in it.
requests_per_second() {
  if grep -q -E 'Non-2xx|Socket errors' <<<"$1"; then
    fail "$2: wrk saw errors: $(grep -E 'Non-2xx|Socket errors' <<<"$1")"
  fi
  awk '/^Requests\/sec:/ {print $2}' <<<"$1"
}

latency() { # REPORT PERCENT
  awk -v p="$2%" '$1 == p {print $2}' <<<"$1"
}

main() {
  command -v wrk >/dev/null || fail "wrk is not installed (scripts/install-deps installs it)"
  e2e_init
  host_create bench
  # The development role starts only with an engine key; /ping never uses it.
  host_write_info bench "$(info_json dev "" "$(printf 'bench:unused' | base64 -w0)")"
  host_start_handler bench
  host_wait_ready bench dev
  host_start_nginx bench baseline "
    server {
        listen 127.0.0.1:$BASELINE_PORT;
        location = $PATH_PING {
            default_type application/json;
            return 200 '{\"message\":\"pong\"}';
        }
    }"

  local handler_url="$QUARN_URL$PATH_PING" nginx_url="http://127.0.0.1:$BASELINE_PORT$PATH_PING"
  [[ "$(host_curl bench "$nginx_url" | jq -S -c .)" == "$(host_curl bench "$handler_url" | jq -S -c .)" ]] ||
    fail "the baseline does not answer what the handler answers"

  local idle
  idle="$(rss_kib bench)"

  measure bench "$handler_url" 2 >/dev/null
  local handler_report
  handler_report="$(measure bench "$handler_url" "$SECONDS_PER_RUN")"
  measure bench "$nginx_url" 2 >/dev/null
  local nginx_report
  nginx_report="$(measure bench "$nginx_url" "$SECONDS_PER_RUN")"
  local loaded
  loaded="$(rss_kib bench)"

  local handler_rps nginx_rps
  handler_rps="$(requests_per_second "$handler_report" handler)"
  nginx_rps="$(requests_per_second "$nginx_report" nginx)"
  host_stop_nginx bench baseline
  host_stop_handler bench

  printf 'GET %s, wrk %d threads, %d connections, %d s per run, %d cores\n' \
    "$PATH_PING" "$THREADS" "$CONNECTIONS" "$SECONDS_PER_RUN" "$(nproc)"
  printf '%-34s %10.0f req/s   p50 %-9s p99 %s\n' "handler (4 workers x 2 threads)" \
    "$handler_rps" "$(latency "$handler_report" 50)" "$(latency "$handler_report" 99)"
  printf '%-34s %10.0f req/s   p50 %-9s p99 %s\n' "nginx return 200 (baseline)" \
    "$nginx_rps" "$(latency "$nginx_report" 50)" "$(latency "$nginx_report" 99)"
  awk -v h="$handler_rps" -v n="$nginx_rps" 'BEGIN {printf "%-34s %10.2f\n", "ratio handler / nginx", h / n}'
  awk -v k="$idle" 'BEGIN {printf "%-34s %10.1f MiB\n", "idle RSS, master + 4 workers", k / 1024}'
  awk -v k="$loaded" 'BEGIN {printf "%-34s %10.1f MiB\n", "RSS after the runs", k / 1024}'
}

main "$@"
