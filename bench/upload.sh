#!/usr/bin/env bash
# A clone uploaded to the production handler: POST /quarn/api/v1/prod/migration/<id>/upload
# of a 2 GiB file as the multipart form a development handler sends, from the dev host over
# HTTPS through prod's nginx with the API key, against prod's nginx storing the same file
# itself (a WebDAV PUT over HTTPS on another port, same certificate), in the same run.
# Goals: throughput of the handler at least 0.8 of nginx's; the handler's memory grows by
# less than 32 MiB; the handler spends at most 1.5 CPU seconds per GiB. Memory is the largest
# growth of a handler process's peak resident set (VmHWM); CPU is the user and system time
# of the master and its workers over the upload.
#
# Run as root from a configured and built tree:
#   QUARN_BUILD_DIR=build QUARN_SOURCE_DIR=. bash bench/upload.sh
# or `cmake --build build --target bench_upload`. BENCH_UPLOAD_MIB sets the size (2048).
# shellcheck source-path=SCRIPTDIR
set -euo pipefail
# shellcheck source=../tests/e2e/lib/prod_migration.sh
source "$(dirname "${BASH_SOURCE[0]}")/../tests/e2e/lib/prod_migration.sh"
# Measured on a quiet host: no process listing is watched for the secret scan.
# shellcheck disable=SC2034 # read by lib/secret_scan.sh
E2E_WATCH_HOSTS=0

readonly UPLOAD_MIB="${BENCH_UPLOAD_MIB:-2048}" GOAL_RATIO=0.8 GOAL_MIB=32 GOAL_CPU_PER_GIB=1.5
readonly BASELINE_PORT=8443
# The machine may be shared: how loaded it was when the run began is printed with the figures.
LOAD_AT_START="$(cut -d' ' -f1-3 /proc/loadavg)"
readonly LOAD_AT_START

# cpu_ticks NAME: user and system clock ticks of the master and its workers, summed.
cpu_ticks() {
  local pid total=0 ticks
  for pid in $(host_master_pid "$1") $(host_worker_pids "$1"); do
    ticks="$(host_exec "$1" cat "/proc/$pid/stat" | awk '{print $14 + $15}')"
    total=$((total + ticks))
  done
  printf '%s\n' "$total"
}

# baseline_up: prod's nginx storing PUT bodies itself over TLS, with the front's certificate.
baseline_up() {
  local tls store
  tls="$(host_run_dir prod)/tls"
  store="$(host_run_dir prod)/baseline-store"
  mkdir -p "$store"
  host_start_nginx prod baseline "
    server {
        listen $BASELINE_PORT ssl;
        server_name $(host_fqdn prod);
        ssl_certificate $tls/server.crt;
        ssl_certificate_key $tls/server.key;
        location /store/ {
            root $store;
            dav_methods PUT;
            create_full_put_path on;
            client_max_body_size 0;
        }
    }" 2
}

# timed NAME CURL ARGS...: seconds one curl from dev took; fails unless it answers 2xx.
timed() {
  local what="$1" out
  shift
  out="$(host_exec dev curl -sS --max-time 600 -o /dev/null -w '%{http_code} %{time_total}' "$@")" ||
    fail "$what: curl failed"
  [[ "${out% *}" == 2* ]] || fail "$what answered ${out% *}"
  printf '%s\n' "${out#* }"
}

main() {
  prod_migration_up
  baseline_up
  use_migration "$(cat /proc/sys/kernel/random/uuid)"
  send_json POST "/migration/$MIGRATION_ID/create" "$(payload)"
  expect_message 201 "Migration created." "create"
  local clone bytes
  clone="$(host_run_dir dev)/bench_clone.fmp12"
  head -c "$((UPLOAD_MIB * 1024 * 1024))" /dev/urandom >"$clone"
  bytes="$(stat -c %s "$clone")"

  local before_peak before_cpu handler_s after_peak after_cpu nginx_s
  before_peak="$(host_handler_status prod VmHWM)"
  before_cpu="$(cpu_ticks prod)"
  handler_s="$(timed "the upload" "$BASE/migration/$MIGRATION_ID/upload" -H "$(with_key)" \
    -F "file=@$clone;filename=Invoices_clone.fmp12;type=application/octet-stream")"
  after_cpu="$(cpu_ticks prod)"
  after_peak="$(host_handler_status prod VmHWM)"
  assert_eq "$bytes" "$(stat -c %s "$FOLDER/Invoices_clone.fmp12")" "bytes stored by the handler"
  nginx_s="$(timed "the baseline PUT" -T "$clone" "https://$(host_fqdn prod):$BASELINE_PORT/store/clone.fmp12")"
  assert_eq "$bytes" "$(stat -c %s "$(host_run_dir prod)/baseline-store/store/clone.fmp12")" \
    "bytes stored by nginx"
  host_stop_nginx prod baseline

  local growth hz
  growth="$(join <(sort <<<"$before_peak") <(sort <<<"$after_peak") |
    awk '{d = $3 - $2; if (d > m) m = d} END {print m + 0}')"
  hz="$(getconf CLK_TCK)"
  printf '%d bytes, one request from dev through TLS, %d cores, load average at the start %s\n' \
    "$bytes" "$(nproc)" "$LOAD_AT_START"
  awk -v b="$bytes" -v h="$handler_s" -v n="$nginx_s" -v r="$GOAL_RATIO" 'BEGIN {
    printf "handler  %.2f s  %.1f MB/s\n", h, b / h / 1e6
    printf "nginx    %.2f s  %.1f MB/s\n", n, b / n / 1e6
    printf "ratio handler / nginx %.2f (goal >= %.1f): %s\n", n / h, r, (n / h >= r ? "met" : "missed")}'
  awk -v g="$growth" -v goal="$GOAL_MIB" 'BEGIN {
    printf "largest growth of a handler process peak RSS: %.1f MiB (goal < %d MiB): %s\n",
      g / 1024, goal, (g / 1024 < goal ? "met" : "missed")}'
  awk -v t="$((after_cpu - before_cpu))" -v hz="$hz" -v b="$bytes" -v goal="$GOAL_CPU_PER_GIB" 'BEGIN {
    per = t / hz / (b / 1073741824)
    printf "handler CPU %.2f s, %.2f s per GiB (goal <= %.1f s): %s\n", t / hz, per, goal,
      (per <= goal ? "met" : "missed")}'
}

main "$@"
