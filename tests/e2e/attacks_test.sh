#!/usr/bin/env bash
# Attacks on the installed handler behind the shipped nginx snippets, on one host whose
# handler changes role between cases: a large chunked body, clients that trickle their
# headers, bodies or uploads, a flood of refused requests, and development requests from
# a public address. Each case prints the figures docs/reliability.md records.
# shellcheck source-path=SCRIPTDIR
set -euo pipefail
# shellcheck source=lib/host.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/host.sh"
# shellcheck source=lib/nginx.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/nginx.sh"

# Keys as administrators choose them: quotes, "$", a backslash, blanks and letters beyond
# ASCII (lib/secret_scan.sh).
API_KEY="$(real_secret attack-5c1d)"
ENGINE_AUTH_KEY="$(printf 'engine:%s' "$(real_secret attack-e7)" | base64 -w0)"
readonly API_KEY ENGINE_AUTH_KEY
e2e_secrets API_KEY ENGINE_AUTH_KEY

readonly SLOW_CLIENTS="$QUARN_SOURCE_DIR/tests/e2e/lib/slow_clients.py"
# A public address (TEST-NET-3) on the host's loopback device: requests from it stand for
# clients from outside the private networks.
readonly PUBLIC=203.0.113.5
readonly DEV_FRONT=8080 PROD_FRONT=8081
readonly SNIPPETS=/opt/Quarn/packaging/nginx

dev_up() { host_ensure_handler h dev "$(info_json dev "" "$ENGINE_AUTH_KEY")"; }
prod_up() { host_ensure_handler h prod "$(info_json prod "$API_KEY")"; }

front_up() {
  host_exec h ip addr add "$PUBLIC/32" dev lo 2>/dev/null || true
  host_start_nginx h front "
    server {
        listen 127.0.0.1:$DEV_FRONT;
        listen $PUBLIC:$DEV_FRONT;
        include $SNIPPETS/quarn-handler-dev.nginx.conf;
    }
    server {
        listen 127.0.0.1:$PROD_FRONT;
        listen $PUBLIC:$PROD_FRONT;
        include $SNIPPETS/quarn-handler.nginx.conf;
    }" 1
}

# status_of URL [CURL ARGS...]: the status of one request from inside the host.
status_of() {
  local url="$1"
  shift
  host_curl h -o "$(host_run_dir h)/reply" -w '%{http_code}' "$@" "$url" || true
}

# slowest_ping ROLE: the longest of 6 pings straight to the handler, half a second apart.
slowest_ping() {
  local i took slowest=0
  for i in 1 2 3 4 5 6; do
    took="$(host_curl h -o /dev/null -w '%{time_total}' --max-time 5 "$QUARN_URL/quarn/api/v1/$1/ping" 2>/dev/null || echo 5)"
    slowest="$(awk -v a="$slowest" -v b="$took" 'BEGIN {print (b > a) ? b : a}')"
    sleep 0.5
  done
  printf '%s\n' "$slowest"
}

# handler_connections: established connections to the handler's port.
handler_connections() {
  host_exec h ss -Htn state established "( sport = :$QUARN_PORT )" | wc -l
}

# peak_worker_memory_mib: the largest peak resident size of a worker, in MiB.
peak_worker_memory_mib() {
  local pid peak=0 kib
  for pid in $(host_worker_pids h); do
    # shellcheck disable=SC2016 # an awk program
    kib="$(host_exec h awk '/^VmHWM:/ {print $2}' "/proc/$pid/status")"
    ((kib > peak)) && peak="$kib"
  done
  echo $((peak / 1024))
}

access_lines() { host_log h | grep -c ' - http.access - ' || true; }

case_chunked_body_is_counted() {
  dev_up
  local before
  before="$(peak_worker_memory_mib)"
  # 256 MiB in chunks to an ordinary route, straight to the handler and through nginx.
  host_exec h sh -c "head -c 268435456 /dev/zero | curl -s -o /dev/null --max-time 60 -X POST -T - \
    -H 'Transfer-Encoding: chunked' -H 'Content-Type: application/json' \
    $QUARN_URL/quarn/api/v1/dev/projects" || true
  wait_for_lines "$(host_log_file h)" '"POST /quarn/api/v1/dev/projects HTTP/1.1" 413'
  local peak
  peak="$(peak_worker_memory_mib)"
  echo "figure: peak worker memory ${before} MiB before, ${peak} MiB after a 256 MiB chunked body"
  ((peak < 200)) || fail "a worker grew to $peak MiB under a 256 MiB chunked body"
  local status
  local reply
  reply="$(host_run_dir h)/reply"
  status="$(host_exec h sh -c "head -c 104857600 /dev/zero | curl -s -o '$reply' -w '%{http_code}' \
    --max-time 60 -X POST -T - -H 'Transfer-Encoding: chunked' -H 'Content-Type: application/json' \
    http://127.0.0.1:$DEV_FRONT/quarn/api/v1/dev/projects; cat '$reply'")" || true
  assert_eq 413 "${status:0:3}" "status of a 100 MiB chunked body through nginx"
  assert_json_eq '{"code": 413, "message": "Payload too large", "hint": "The request body is larger than the server accepts."}' \
    "${status:3}" "nginx's answer to a 100 MiB chunked body"
}

# 32 bodies of 60 MiB at once to an ordinary route, straight to the handler, each sent at
# 20 MB/s so that they are all held together: a worker holds at most its budget of bodies
# (256 MiB) and refuses the rest with 503 before reading them; a lone 64 MiB body is taken.
case_many_large_bodies_share_a_budget() {
  dev_up
  local dir statuses
  dir="$(host_run_dir h)"
  # Bodies that are no JSON from their first byte: what is measured is the bodies held, not
  # what parsing a document makes of it.
  host_exec h sh -c "head -c $((60 * 1048576)) /dev/zero >'$dir/body60'; head -c $((64 * 1048576)) /dev/zero >'$dir/body64'"
  statuses="$(host_exec h sh -c "for i in \$(seq 32); do
      curl -s -o /dev/null -w '%{http_code}\n' --limit-rate 20M --max-time 60 -X POST -T '$dir/body60' \
        -H 'Content-Type: application/json' $QUARN_URL/quarn/api/v1/dev/projects &
    done; wait")"
  local peak refused
  peak="$(peak_worker_memory_mib)"
  refused="$(grep -c '^503$' <<<"$statuses" || true)"
  echo "figure: 32 bodies of 60 MiB at once: $refused refused with 503, largest worker peak ${peak} MiB"
  ((peak < 330)) || fail "a worker grew to $peak MiB under 32 bodies of 60 MiB at once"
  ((refused > 0 && refused < 32)) || fail "statuses of 32 bodies at once: $(sort <<<"$statuses" | uniq -c)"
  assert_eq 0 "$(grep -vc '^503$\|^400$' <<<"$statuses" || true)" "bodies answered neither 400 nor 503"
  local reply
  reply="$(host_exec h curl -s -w '%{http_code}' -X POST -T "$dir/body64" \
    -H 'Content-Type: application/json' "$QUARN_URL/quarn/api/v1/dev/projects")"
  assert_eq 400 "${reply: -3}" "status of a lone 64 MiB body (read whole, then refused as no JSON)"
  assert_contains "$(jq -r .error <<<"${reply%???}")" "Invalid JSON body" "the endpoint's own answer to a lone 64 MiB body"
  rm -f "$dir/body60" "$dir/body64"
}

# run_slow OUT ARGS...: 50 slow clients in the background for 5 s; wait_slow waits for
# them (a plain wait would wait for the handler too).
SLOW_PIDS=()
run_slow() {
  local out="$1"
  shift
  host_exec h /usr/bin/python3 "$SLOW_CLIENTS" --count 50 --seconds 5 "$@" >"$(host_run_dir h)/$out" 2>&1 &
  SLOW_PIDS+=($!)
}
wait_slow() {
  wait "${SLOW_PIDS[@]}" || true
  SLOW_PIDS=()
}

expect_ping_in_time() { # ROLE WHAT
  local connected slowest
  sleep 1
  connected="$(handler_connections)"
  slowest="$(slowest_ping "$1")"
  echo "figure: $2: $connected connections to the handler, slowest /ping ${slowest} s" >&2
  awk -v s="$slowest" 'BEGIN {exit !(s < 1.0)}' || fail "/ping took ${slowest} s while $2"
  echo "$connected"
}

case_slow_clients_leave_ping_served() {
  dev_up
  run_slow headers.out --port "$QUARN_PORT" --mode headers --path /quarn/api/v1/dev/ping
  run_slow bodies.out --port "$DEV_FRONT" --mode body --path /quarn/api/v1/dev/projects
  local connected
  connected="$(expect_ping_in_time dev "50 clients trickle their headers, 50 their bodies through nginx" | tail -n 1)"
  ((connected >= 50)) || fail "only $connected slow clients reached the handler"
  wait_slow
  prod_up
  # 50 created migrations (a folder and what the create step keeps of the payload), one
  # upload to each: a migration takes one at a time.
  local id paths headers folder
  paths="$(host_run_dir h)/upload-paths"
  headers="$(host_run_dir h)/upload-headers"
  for _ in $(seq 50); do
    id="$(cat /proc/sys/kernel/random/uuid)"
    folder="$QUARN_HOME_IN_HOST/migrations/$id"
    mkdir -p "$(host_path h "$folder")"
    echo '{"prod": {"file": {"name": "Invoices.fmp12"}}}' >"$(host_path h "$folder/$id.json")"
    echo "/quarn/api/v1/prod/migration/$id/upload"
  done >"$paths"
  host_exec h chown -R quarn:quarn "$QUARN_HOME_IN_HOST/migrations"
  printf 'X-API-KEY: %s\n' "$API_KEY" >"$headers"
  run_slow uploads.out --port "$PROD_FRONT" --mode body --path "@$paths" --headers-file "$headers" \
    --content-type 'multipart/form-data; boundary=b'
  connected="$(expect_ping_in_time prod "50 uploads with the key trickle through nginx" | tail -n 1)"
  ((connected >= 50)) || fail "only $connected slow uploads reached the handler"
  wait_slow
}

case_refused_flood_leaves_few_lines() {
  prod_up
  local urls before after took
  urls="$(host_run_dir h)/flood"
  for ((i = 0; i < 2000; i++)); do
    printf 'url = "http://127.0.0.1:%s/quarn/api/v1/prod/info"\noutput = "/dev/null"\n' "$PROD_FRONT"
  done >"$urls"
  before="$(access_lines)"
  local start=$SECONDS
  host_curl h -H 'X-API-KEY: wrong' -w '%{http_code}\n' -K "$urls" >"$urls.statuses" 2>/dev/null || true
  took=$((SECONDS - start))
  assert_eq 2000 "$(grep -c '^401$' "$urls.statuses")" "wrong-key requests answered 401"
  after="$(access_lines)"
  echo "figure: 2000 wrong-key requests through nginx in ${took} s left $((after - before)) access lines"
  (((after - before) <= 410)) || fail "2000 refused requests left $((after - before)) access lines"
}

case_development_admits_only_its_networks() {
  dev_up
  assert_eq 200 "$(status_of "http://127.0.0.1:$DEV_FRONT/quarn/api/v1/dev/ping")" "dev ping from loopback"
  assert_eq 403 "$(status_of "http://$PUBLIC:$DEV_FRONT/quarn/api/v1/dev/info")" "dev /info from a public address"
  assert_json_eq '{"code": 403, "message": "Forbidden", "hint": "You do not have the permission to access the requested resource."}' \
    "$(cat "$(host_run_dir h)/reply")" "dev refusal from a public address"
  host_exec h sh -c "mkdir -p /etc/quarn && echo 'allow $PUBLIC;' >/etc/quarn/nginx-dev-clients.conf"
  host_stop_nginx h front
  host_restart_nginx h front
  assert_eq 200 "$(status_of "http://$PUBLIC:$DEV_FRONT/quarn/api/v1/dev/ping")" "dev ping from an address the administrator allows"
  host_exec h rm -f /etc/quarn/nginx-dev-clients.conf
  host_stop_nginx h front
  host_restart_nginx h front
  prod_up
  assert_eq 200 "$(status_of "http://$PUBLIC:$PROD_FRONT/quarn/api/v1/prod/ping")" "prod ping from a public address"
}

e2e_init
host_create h
front_up
cleanup_case() { host_reset h; }
on_case_failure cleanup_case

run_case "a chunked body is counted against the route's limit" case_chunked_body_is_counted
run_case "many large bodies at once share the worker's budget" case_many_large_bodies_share_a_budget
run_case "slow clients leave /ping served" case_slow_clients_leave_ping_served
run_case "a flood of refused requests leaves few log lines" case_refused_flood_leaves_few_lines
run_case "the development role admits only its networks" case_development_admits_only_its_networks
finish_cases
