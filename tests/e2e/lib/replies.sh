# shellcheck shell=bash
# Opt-in recording of the handler's replies for the contract check against the OpenAPI
# descriptions (tests/contract/openapi_contract.py replies). When QUARN_E2E_REPLIES names
# a folder, every reply that a request helper receives is written there as one JSON file:
# {"suite", "method", "path", "status", "content_type", "body"}. Without it nothing is
# written.

# record_reply METHOD URL STATUS BODY_FILE [CONTENT_TYPE]: URL is a path or a whole URL;
# an empty CONTENT_TYPE means the helper did not capture it. A request that got no answer
# (status 000) is not a reply. Every body is also kept for the secret scan
# (lib/secret_scan.sh), with or without the recording.
record_reply() {
  local method="$1" url="$2" status="$3" body_file="$4" content_type="${5:-}"
  if declare -F keep_reply >/dev/null; then
    body_file="$(keep_reply "$body_file")"
  fi
  [[ -n "${QUARN_E2E_REPLIES:-}" ]] || return 0
  [[ "$status" =~ ^[1-5][0-9][0-9]$ ]] || return 0
  [[ -f "$body_file" || -p "$body_file" || "$body_file" == /dev/fd/* ]] || body_file=/dev/null
  local path="$url"
  [[ "$url" == *://* ]] && path="/${url#*://*/}"
  mkdir -p "$QUARN_E2E_REPLIES"
  jq -n --arg suite "$(basename "$0" .sh)" --arg method "$method" --arg path "$path" \
    --argjson status "$status" --arg content_type "$content_type" --rawfile body "$body_file" \
    '{suite: $suite, method: $method, path: $path, status: $status,
      content_type: $content_type, body: $body}' \
    >"$(mktemp "$QUARN_E2E_REPLIES/reply.XXXXXXXXXX.json")" || true
}

# reply_content_type HEADERS_FILE: the Content-Type of the last response in a curl -D file.
reply_content_type() {
  [[ -f "$1" ]] || return 0
  tr -d '\r' <"$1" | sed -n 's/^[Cc][Oo][Nn][Tt][Ee][Nn][Tt]-[Tt][Yy][Pp][Ee]: *//p' | tail -n 1
}
