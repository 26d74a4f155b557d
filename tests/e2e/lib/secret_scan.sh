# shellcheck shell=bash
# The secret scan every end-to-end suite ends with (lib/host.sh sources this file and
# e2e_init makes the scan the suite's last case): every secret the suite seeded is searched
# in all the simulated hosts kept of the run — the handler's log files and console output
# (start.*, run.*, setup-host's output), every reply a request helper received (req.*,
# record_reply, the sweep's replies.log), the simulated engine's activity log (its SubLog
# table) and the process listings captured while each host lived. A hit fails the suite,
# naming the place and the secret by its name; the value itself is never printed.
#
# What counts as a seeded secret, gathered as the suite seeds it:
#   - every password, key and token member of an info.json written with host_write_info
#     (and the password inside an engine auth_key);
#   - the passwords and EAR keys handed to the simulator (host_sim ... ctl seed-*-account,
#     ctl post seed/...);
#   - the simulator's Admin API and Data API session tokens, captured while they are open;
#   - what a suite declares itself: e2e_secrets VAR... (by variable name) or
#     e2e_secret NAME VALUE.
# A value shorter than SECRET_MIN_LENGTH would match ordinary words (a two-letter password,
# "pw" of suites whose engine is never reached): it is searched only where a leak puts it
# (secret_leak_ere); a one-letter value is not searched.
#
# Each host is watched from its start (host_watch, about once a second): its process
# listing, but the command lines of the server's own tools (fmsadmin, the data migration
# tool, the developer tool) and of the self-update's installer: they take their passwords
# as command words, the only way they accept them (docs/production.md and docs/update.md
# say how to hide other accounts' command lines on a host), and of the suite's own clients (curl and the simulator's control
# commands, which carry what the suite seeds or sends); and the simulator's open sessions.
# E2E_WATCH_HOSTS=0 turns the watch off (the benchmarks, which must run on a quiet host).

if [[ -n "${QUARN_E2E_SECRET_SCAN_SH:-}" ]]; then
  return 0
fi
QUARN_E2E_SECRET_SCAN_SH=1

readonly SECRET_MIN_LENGTH=8
readonly SIM_WORLD_OF_HOST="opt/FileMaker/FileMaker Server/sim-world"
# Declared in the suite's own shell before e2e_init: "name<TAB>value" lines, written into
# the run's temporary folder once it has one.
E2E_PENDING_SECRETS=()

# --- what the suite seeded -------------------------------------------------------------

# real_secret TAG: a password or key as real administrators choose them, with a double
# quote, a dollar sign, a backslash, an apostrophe, blanks and letters beyond ASCII; TAG
# tells one from another (and names it in a failed check).
# shellcheck disable=SC2016 # the "$" is one of the password's characters
real_secret() { printf 'Pä$s "wö\\rd'"'"' Grüße %s' "$1"; }

# secret_leak_ere SECRET: an extended regular expression that finds a short SECRET where a
# leak would put it, not inside ordinary words: a whole quoted text (a JSON value, also
# escaped in a JSON text, or a quoted argument), the value after a name and "=", a command
# word after an option ("-p in"), or the password of a URL's credentials.
secret_leak_ere() {
  local s q="[\"'\`]"
  s="$(printf '%s' "$1" | sed 's/[][\\.*^$+?(){}|/]/\\&/g')"
  printf '(%s|\\\\")%s(%s|\\\\")|[A-Za-z_]=%s([^A-Za-z0-9]|$)|(^|[ "])-{1,2}[A-Za-z_]+ +%s( |$)|:%s@\n' \
    "$q" "$s" "$q" "$s" "$s" "$s"
}

# holds_secret SECRET FILE...: whether a FILE holds SECRET: anywhere when it is
# SECRET_MIN_LENGTH long or longer; a shorter one (a two-letter password is part of many
# words) where a leak would put it (secret_leak_ere).
holds_secret() {
  local secret="$1"
  shift
  if ((${#secret} >= SECRET_MIN_LENGTH)); then
    grep -q -F -- "$secret" "$@"
  else
    grep -q -E -- "$(secret_leak_ere "$secret")" "$@"
  fi
}

# e2e_secret NAME VALUE: VALUE is a secret, reported as NAME. Also from a case's subshell:
# the list lives in a file of the run.
e2e_secret() {
  local name="$1" value="$2"
  ((${#value} >= 2)) || return 0
  [[ "$value" != *[$'\n\t']* ]] || return 0
  E2E_PENDING_SECRETS+=("$name"$'\t'"$value")
  if [[ -n "${E2E_TMP:-}" && -d "$E2E_TMP" ]]; then
    printf '%s\t%s\n' "$name" "$value" >>"$E2E_TMP/secrets.tsv"
  fi
}

# e2e_secrets VAR...: each variable's value is a secret named by the variable.
e2e_secrets() {
  local var
  for var in "$@"; do e2e_secret "$var" "${!var}"; done
}

# secrets_init: keeps the secrets declared so far in the new temporary folder (e2e_init).
secrets_init() {
  : >"$E2E_TMP/secrets.tsv"
  local line
  for line in "${E2E_PENDING_SECRETS[@]}"; do printf '%s\n' "$line" >>"$E2E_TMP/secrets.tsv"; done
}

# json_secrets WHERE JSON: every password, key and token member of JSON (any depth) as a
# secret named "WHERE path.of.member"; an auth_key's password (base64 of
# "account:password") as well. JSON that does not parse names none.
json_secrets() {
  local where="$1" path value password
  while IFS=$'\t' read -r path value; do
    e2e_secret "$where $path" "$value"
    [[ "$path" == *auth_key ]] || continue
    password="$(base64 -d 2>/dev/null <<<"$value" | tr -d '\0')" || continue
    if [[ "$password" == *:* ]]; then
      e2e_secret "$where $path (its password)" "${password#*:}"
    fi
  done < <(jq -r 'paths(strings) as $p
      | select($p[-1] | tostring | test("password|api_key|auth_key|ear_key|token|secret"; "i"))
      | [($p | map(tostring) | join(".")), getpath($p)] | @tsv' <<<"$2" 2>/dev/null || true)
  return 0
}

# sim_seeded_secrets NAME ARGS...: the secrets among the arguments of a call of the
# simulator on host NAME (a seeded account's password, the members of a seeded record).
sim_seeded_secrets() {
  local name="$1"
  [[ "${2:-}" == ctl ]] || return 0
  case "${3:-}" in
    seed-admin-account | seed-engine-account)
      e2e_secret "password of the account '${4:-}' ($3 on $name)" "${5:-}" ;;
    post)
      [[ "${4:-}" == seed/* ]] && json_secrets "${4} on $name:" "${5:-}" ;;
  esac
  return 0
}

# --- watching a host while it lives ----------------------------------------------------

# host_watch NAME: from now until the host's init ends, about once a second, keeps the new
# lines of the host's process listing (processes.txt) and the simulator's open session
# tokens (tokens.txt) in its run folder.
host_watch() {
  [[ "${E2E_WATCH_HOSTS:-1}" == 1 ]] || return 0
  local name="$1" init run
  init="$(host_ns_pid "$name")"
  run="$(host_run_dir "$name")"
  (
    trap - EXIT INT TERM
    # shellcheck disable=SC2034 # read through _keep_new_lines' name reference
    declare -A seen=()
    while kill -0 "$init" 2>/dev/null; do
      host_listed_processes "$name" | _keep_new_lines "$run/processes.txt" seen
      _host_open_tokens "$name" | _keep_new_lines "$run/tokens.txt" seen
      sleep 1
    done
  ) </dev/null >/dev/null 2>&1 &
  printf '%s %s\n' "$!" "$(_process_start "$!")" >"$(host_run_dir "$name")/watch.pid"
}

# _process_start PID: when the process started (clock ticks after boot), so that a pid the
# system gave to another process since is told apart.
_process_start() {
  local stat
  stat="$(cat "/proc/$1/stat" 2>/dev/null)" || return 0
  stat="${stat##*) }"
  awk '{print $20}' <<<"$stat"
}

# host_unwatch NAME: ends the host's watch and waits until it is gone.
host_unwatch() {
  local file pid start
  file="$(host_run_dir "$1")/watch.pid"
  [[ -f "$file" ]] || return 0
  read -r pid start <"$file"
  rm -f "$file"
  # The watch may have ended with the host's init already, and its pid gone to another.
  [[ -n "$start" && "$(_process_start "$pid")" == "$start" ]] || return 0
  kill "$pid" 2>/dev/null || true
  poll_until 5 _process_gone "$pid" || true
}

_process_gone() { ! kill -0 "$1" 2>/dev/null; }

# host_listed_processes NAME: the command lines of every process on the host but the
# server's tools and the suite's own clients (see the top of this file). The tools' paths
# may hold blanks ("Database Server"), so a tool is known by its name ending a path word.
# A command the suite runs inside the host (host_exec) may be listed with its nsenter
# wrapper; it is judged by the command after the wrapper.
host_listed_processes() {
  host_exec "$1" ps -eo args= 2>/dev/null |
    sed -E 's/^nsenter( --?[a-z]+( [0-9]+)?)* -- //' |
    grep -vE '(^|/)(fmsadmin|FMDataMigration|FMDeveloperTool|update_quarn_unix\.sh)( |$)' |
    grep -vE '^([^ ]*/)?curl( |$)|(^|/)fms-sim ctl( |$)' || true
}

# _keep_new_lines FILE SEEN: appends the lines of stdin to FILE but those already in the
# associative array named SEEN (which learns them), so a long run keeps short files.
_keep_new_lines() {
  local -n known="$2"
  local line
  while IFS= read -r line; do
    [[ -n "$line" && -z "${known[$line]+x}" ]] || continue
    known["$line"]=1
    printf '%s\n' "$line" >>"$1"
  done
}

# host_capture_tokens NAME: appends the simulator's open session tokens to tokens.txt.
host_capture_tokens() {
  _host_open_tokens "$1" >>"$(host_run_dir "$1")/tokens.txt"
}

# _host_open_tokens NAME: the tokens of the simulator's open Admin API and Data API
# sessions ("kind<TAB>token" lines; they are gone once the handler signs out), read from
# the world's sessions file.
_host_open_tokens() {
  local sessions
  sessions="${HOST_ROOT[$1]:?no host named $1}/$SIM_WORLD_OF_HOST/state/sessions.json"
  [[ -f "$sessions" ]] || return 0
  jq -r 'to_entries[] | .key as $kind | (.value // {}) | keys[] | [$kind, .] | @tsv' \
    "$sessions" 2>/dev/null || true
}

# host_keep_for_scan NAME: what the scan needs of a host that goes away: the log files of a
# host whose /opt is not a folder outside (an overlay-root host).
host_keep_for_scan() {
  [[ -n "${HOST_CHROOT[$1]:-}" && -n "${HOST_NS_PID[$1]:-}" ]] || return 0
  local logs
  logs="$(host_path "$1" "$QUARN_HOME_IN_HOST/logs")"
  [[ -d "$logs" ]] || return 0
  mkdir -p "$(host_run_dir "$1")/kept"
  cp -r "$logs" "$(host_run_dir "$1")/kept/" 2>/dev/null || true
}

# keep_reply BODY_FILE: a copy of a reply's body for the scan (record_reply calls it for
# every reply a helper received). Prints the file to read the body from afterwards: a
# body given as a pipe can be read only once.
keep_reply() {
  local body="$1" kept
  if [[ -z "${E2E_TMP:-}" || ! -d "$E2E_TMP" ]]; then
    printf '%s\n' "$body"
    return 0
  fi
  mkdir -p "$E2E_TMP/replies"
  kept="$(mktemp "$E2E_TMP/replies/body.XXXXXX")"
  cat "$body" >"$kept" 2>/dev/null || true
  printf '%s\n' "$kept"
}

# --- the scan ----------------------------------------------------------------------------

# secret_scan_files: every file kept of the run that the scan reads, one a line.
secret_scan_files() {
  local host
  [[ -d "$E2E_TMP/replies" ]] && find "$E2E_TMP/replies" -type f
  for host in "$E2E_TMP"/hosts/*; do
    [[ -d "$host" ]] || continue
    [[ -d "$host/opt/Quarn/logs" ]] && find "$host/opt/Quarn/logs" -type f
    [[ -f "$host/run/engine-activity.json" ]] && echo "$host/run/engine-activity.json"
    [[ -d "$host/run" ]] && find "$host/run" -type f \( -path '*/start.*/*' -o -path '*/run.*/*' \
      -o -path '*/req.*/*' -o -path '*/kept/*' -o -name 'setup.*' -o -name processes.txt \
      -o -name replies.log \)
  done
  return 0
}

# engine_activity_of_hosts: each simulated engine's activity log (its SubLog records) into
# the host's run folder, read from the world's engine file (also after the host ended).
engine_activity_of_hosts() {
  local host engine
  for host in "$E2E_TMP"/hosts/*; do
    engine="$host/$SIM_WORLD_OF_HOST/state/engine.json"
    [[ -f "$engine" && -d "$host/run" ]] || continue
    jq '.tables.SubLog // []' "$engine" >"$host/run/engine-activity.json" 2>/dev/null || true
  done
}

# secret_scan_table: "name<TAB>value" of every secret to look for: the declared and seeded
# ones, then the captured session tokens; a value is named by its first name.
secret_scan_table() {
  local host tokens
  {
    [[ -f "$E2E_TMP/secrets.tsv" ]] && cat "$E2E_TMP/secrets.tsv"
    for host in "$E2E_TMP"/hosts/*; do
      tokens="$host/run/tokens.txt"
      [[ -f "$tokens" ]] || continue
      awk -F '\t' -v h="$(basename "$host")" 'NF == 2 {print "a session token of the " $1 " API of the simulator on " h "\t" $2}' "$tokens"
    done
  } | awk -F '\t' 'NF == 2 && !seen[$2]++'
}

# masked_line FILE LINE NAMES: line LINE of FILE with each secret (the keys of the
# associative array named NAMES) shown as <its name>, cut to 200 characters.
masked_line() {
  local -n secret_names="$3"
  local text value
  text="$(sed -n "$2p" "$1")"
  for value in "${!secret_names[@]}"; do text="${text//"$value"/<${secret_names[$value]}>}"; done
  printf '%s\n' "${text:0:200}"
}

# e2e_scan_secrets: fails naming each secret found, by name, with the file (relative to the
# run's folder) and the line, shown with every secret masked; passes when no seeded secret
# is in what the hosts kept.
e2e_scan_secrets() {
  local name started
  started="$(date +%s%N)"
  for name in "${!HOST_NS_PID[@]}"; do
    host_capture_tokens "$name"
    host_keep_for_scan "$name"
  done
  engine_activity_of_hosts
  local -A name_of=()
  local -a short=()
  local value patterns="$E2E_TMP/secret-patterns"
  : >"$patterns"
  while IFS=$'\t' read -r name value; do
    name_of[$value]="$name"
    if ((${#value} >= SECRET_MIN_LENGTH)); then
      printf '%s\n' "$value" >>"$patterns"
    else
      short+=("$value")
    fi
  done < <(secret_scan_table)
  local -a files
  mapfile -t files < <(secret_scan_files)
  ((${#name_of[@]} > 0 && ${#files[@]} > 0)) || {
    echo "secret scan: ${#name_of[@]} secrets in ${#files[@]} files"
    return 0
  }
  local file line found
  local -a hits=()
  while IFS=: read -r file line found; do
    hits+=("${name_of[$found]:-a seeded secret} in ${file#"$E2E_TMP"/} (line $line)")
    hits+=("    $(masked_line "$file" "$line" name_of)")
  done < <(printf '%s\0' "${files[@]}" | xargs -0 grep -H -n -o -F -f "$patterns" -- 2>/dev/null | sort -u)
  for value in "${short[@]}"; do
    while IFS=: read -r file line _; do
      hits+=("${name_of[$value]} in ${file#"$E2E_TMP"/} (line $line)")
      hits+=("    $(masked_line "$file" "$line" name_of)")
    done < <(printf '%s\0' "${files[@]}" | xargs -0 grep -H -n -E -- "$(secret_leak_ere "$value")" 2>/dev/null | sort -u)
  done
  echo "secret scan: ${#name_of[@]} secrets in ${#files[@]} files, $((($(date +%s%N) - started) / 1000000)) ms"
  ((${#hits[@]} == 0)) || fail "seeded secrets in what the hosts kept:$(printf '\n  %s' "${hits[@]:0:60}")"
}
