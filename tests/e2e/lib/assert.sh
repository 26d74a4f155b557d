# shellcheck shell=bash
# Assertions and the case runner of the end-to-end suites.
#
# Every assertion names what it expected and what it saw, and ends the current case
# (exit 1) when it does not hold. JSON comparisons use jq.
#
#   run_case "ping answers in the dev role" case_ping_dev
#   ...
#   finish_cases      # prints the summary; exit status 1 when any case failed
#
# A case runs in a subshell with errexit on; the function named by on_case_failure runs
# after each failed case so that the next one starts clean.

if [[ -n "${QUARN_E2E_ASSERT_SH:-}" ]]; then
  return 0
fi
QUARN_E2E_ASSERT_SH=1

CASES_PASSED=0
CASES_FAILED=0
FAILED_CASES=()
CASE_CLEANUP=""
FINAL_CASES=() # "title<TAB>function" of the cases finish_cases runs last

# fail MESSAGE: ends the current case (or the script) with MESSAGE on stderr.
fail() {
  printf 'FAIL: %s\n' "$*" >&2
  exit 1
}

# show VALUE: a value for a failure message, cut to 600 characters, newlines shown as ⏎.
show() {
  local v="${1//$'\n'/⏎}"
  if ((${#v} > 600)); then
    v="${v:0:600}... (${#1} characters)"
  fi
  printf "'%s'" "$v"
}

assert_eq() { # EXPECTED ACTUAL WHAT
  [[ "$1" == "$2" ]] || fail "$3: expected $(show "$1"), saw $(show "$2")"
}

assert_ne() { # UNEXPECTED ACTUAL WHAT
  [[ "$1" != "$2" ]] || fail "$3: expected anything but $(show "$1")"
}

assert_contains() { # HAYSTACK NEEDLE WHAT
  [[ "$1" == *"$2"* ]] || fail "$3: expected to contain $(show "$2"), saw $(show "$1")"
}

assert_not_contains() { # HAYSTACK NEEDLE WHAT
  [[ "$1" != *"$2"* ]] || fail "$3: expected not to contain $(show "$2"), saw $(show "$1")"
}

assert_match() { # TEXT ERE WHAT
  [[ "$1" =~ $2 ]] || fail "$3: expected to match /$2/, saw $(show "$1")"
}

assert_status() { # EXPECTED WHAT   (checks RESP_STATUS of the last host_request)
  [[ "$RESP_STATUS" == "$1" ]] ||
    fail "$2: expected HTTP status $1, saw $RESP_STATUS with body $(show "$(cat "$RESP_BODY" 2>/dev/null)")"
}

assert_file_not_contains() { # FILE NEEDLE WHAT
  if grep -q -F -- "$2" "$1"; then
    fail "$3: $(basename "$1") contains $(show "$2"): $(show "$(grep -F -m 3 -- "$2" "$1")")"
  fi
}

# is_json TEXT: true when TEXT is one JSON value.
is_json() {
  jq -e -n '[inputs] | length == 1' <<<"$1" >/dev/null 2>&1
}

assert_json() { # TEXT WHAT
  is_json "$1" || fail "$2: expected a JSON body, saw $(show "$1")"
}

# assert_json_eq EXPECTED ACTUAL WHAT: equal as JSON values (member order ignored).
assert_json_eq() {
  assert_json "$1" "$3 (expected value)"
  assert_json "$2" "$3"
  local e a
  e="$(jq -S -c . <<<"$1")"
  a="$(jq -S -c . <<<"$2")"
  [[ "$e" == "$a" ]] || fail "$3: expected JSON $(show "$e"), saw $(show "$a")"
}

# assert_json_same_order EXPECTED ACTUAL WHAT: equal including the order of members.
assert_json_same_order() {
  local e a
  e="$(jq -c . <<<"$1")"
  a="$(jq -c . <<<"$2")"
  [[ "$e" == "$a" ]] || fail "$3: expected JSON in this order $(show "$e"), saw $(show "$a")"
}

# json_get TEXT FILTER: jq -r FILTER of TEXT ("" on error).
json_get() {
  jq -r "$2" <<<"$1" 2>/dev/null || true
}

# assert_error_body TEXT CODE MESSAGE WHAT: the JSON error body {code, message, hint}.
assert_error_body() {
  assert_json "$1" "$4"
  assert_eq "$2" "$(json_get "$1" '.code')" "$4: member code"
  assert_eq "$3" "$(json_get "$1" '.message')" "$4: member message"
  assert_eq string "$(json_get "$1" '.hint | type')" "$4: member hint is text"
}

# poll_until SECONDS CMD...: polls CMD every 0.1 s until it succeeds (status 0) or
# SECONDS pass (status 1).
poll_until() {
  local limit="$1"
  shift
  local deadline=$(($(date +%s%N) / 1000000 + limit * 1000))
  until "$@"; do
    (($(date +%s%N) / 1000000 < deadline)) || return 1
    sleep 0.1
  done
}

# wait_for WHAT SECONDS CMD...: poll_until, failing the case and naming WHAT on time-out.
wait_for() {
  local what="$1" limit="$2"
  shift 2
  poll_until "$limit" "$@" || fail "timed out after ${limit} s waiting for $what"
}

# file_lines_with FILE TEXT: how many lines of FILE hold TEXT (0 when FILE is missing).
file_lines_with() {
  [[ -f "$1" ]] || { echo 0; return 0; }
  grep -c -F -- "$2" "$1" || true
}

# has_lines_with FILE TEXT COUNT: FILE holds at least COUNT lines with TEXT.
has_lines_with() {
  (($(file_lines_with "$1" "$2") >= $3))
}

# wait_for_lines FILE TEXT [COUNT]: waits up to 10 s until FILE holds COUNT (default 1)
# lines with TEXT. A log line may be written after the reply it tells of, so a check of
# the log right after the reply would race it.
wait_for_lines() {
  wait_for "${3:-1} line(s) with $(show "$2") in $1" 10 has_lines_with "$1" "$2" "${3:-1}"
}

# on_case_failure FUNCTION: FUNCTION runs after every failed case.
on_case_failure() {
  CASE_CLEANUP="$1"
}

# run_case TITLE FUNCTION: runs one case in a subshell; records the result.
run_case() {
  local title="$1" fn="$2" rc=0
  printf '=== %s\n' "$title"
  set +e
  (
    set -euo pipefail
    "$fn"
  )
  rc=$?
  set -e
  if [[ "$rc" -eq 0 ]]; then
    CASES_PASSED=$((CASES_PASSED + 1))
    printf -- '--- PASS: %s\n' "$title"
  else
    CASES_FAILED=$((CASES_FAILED + 1))
    FAILED_CASES+=("$title")
    printf -- '--- FAIL: %s\n' "$title"
    if [[ -n "$CASE_CLEANUP" ]]; then
      "$CASE_CLEANUP" || true
    fi
  fi
}

# final_case TITLE FUNCTION: a case that finish_cases runs after all the others (a check
# of all a suite did, such as the secret scan).
final_case() {
  local entry="$1"$'\t'"$2" known
  for known in "${FINAL_CASES[@]}"; do [[ "$known" != "$entry" ]] || return 0; done
  FINAL_CASES+=("$entry")
}

# finish_cases: runs the final cases, prints the summary and exits 1 when a case failed.
finish_cases() {
  local final
  for final in "${FINAL_CASES[@]}"; do
    run_case "${final%%$'\t'*}" "${final#*$'\t'}"
  done
  FINAL_CASES=()
  printf '\n%d passed, %d failed\n' "$CASES_PASSED" "$CASES_FAILED"
  local t
  for t in "${FAILED_CASES[@]}"; do
    printf '  failed: %s\n' "$t"
  done
  [[ "$CASES_FAILED" -eq 0 ]] || exit 1
  [[ "$CASES_PASSED" -gt 0 ]] || fail "no case ran"
}
