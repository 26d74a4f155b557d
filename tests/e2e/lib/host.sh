# shellcheck shell=bash source-path=SCRIPTDIR
# Simulated hosts for the end-to-end suites and the benchmarks.
#
# A host is a mount, network, PID and UTS namespace held open by a small init process
# (pid 1 inside, which also reaps orphans). Inside it:
#   /opt         bind-mounted from <host root>/opt, holding a DESTDIR installation of the
#                build in QUARN_BUILD_DIR (installed once per script run, copied per host);
#   /etc         the machine's, under a private writable overlay (changes stay in
#                <host root>/etc-upper), with what FileMaker Server's installer makes:
#                the group `fmsadmin` and the account `fmserver`; its own /etc/hosts;
#   lo           up; nothing else: no traffic leaves the host.
# Then packaging/setup-host runs inside as an administrator runs it after installing: it
# makes the service account `quarn` (its ids are the host's: host_account_ids), gives it
# the data folders and installs the sudoers rule. host_create_bare stops before that.
# Files of a host are reached from outside through `host_path NAME /opt/...|/etc/...|/tmp/...`;
# commands run inside through `host_exec NAME cmd...` (as root) or
# `host_exec_as NAME USER cmd...`.
#
# Seams for more than one host: every function takes the host's name and keeps its state
# per name, so `host_create dev; host_create prod` gives two independent hosts. Joining
# them needs a veth pair between the two network namespaces (`host_ns_pid` gives the
# target for `ip link set ... netns`), an address on 169.254.x.y in each, and
# `host_add_hosts_entry` for the peer's name. nginx in front of a handler is
# lib/nginx.sh (a TLS server block with a test CA goes there); a file over one of /etc
# (a CA bundle over /etc/ssl/certs/ca-certificates.crt) is bind-mounted inside.
#
# Usage (from a test script run as root):
#   source "$QUARN_SOURCE_DIR/tests/e2e/lib/host.sh"
#   e2e_init                 # checks, temp folder, teardown trap
#   host_create dev
#   host_write_info dev '{"os": {}, ...}'
#   host_start_handler dev && host_wait_ready dev dev
#   host_request dev GET /quarn/api/v1/dev/ping; echo "$RESP_STATUS $(cat "$RESP_BODY")"
# Teardown (trap on EXIT) kills every host's init, which ends everything inside, and
# removes the temporary folder; nothing stays mounted because the mounts live only in
# the hosts' mount namespaces.

if [[ -n "${QUARN_E2E_HOST_SH:-}" ]]; then
  return 0
fi
QUARN_E2E_HOST_SH=1

E2E_LIB_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=assert.sh
source "$E2E_LIB_DIR/assert.sh"
# shellcheck source=replies.sh
source "$E2E_LIB_DIR/replies.sh"
# shellcheck source=secret_scan.sh
source "$E2E_LIB_DIR/secret_scan.sh"

readonly QUARN_HOME_IN_HOST=/opt/Quarn
readonly QUARN_BIN_IN_HOST=/opt/Quarn/bin/quarn-handler
readonly QUARN_PORT=45712
readonly QUARN_URL="http://127.0.0.1:$QUARN_PORT"

readonly SETUP_HOST_IN_HOST=/opt/Quarn/packaging/setup-host

# FileMaker Server's account and group on each host (ids chosen outside the ranges Debian
# hands out, so files made for them from outside carry the right owner).
readonly FMSERVER_UID=45713 FMSADMIN_GID=45713
# The service account's ids, as setup-host made it on the latest host set up (hosts made
# from the same /etc get the same ids; host_account_ids NAME quarn reads one host's).
QUARN_UID="" QUARN_GID=""

E2E_TMP=""
E2E_STAGE=""
declare -gA HOST_ROOT=()      # name -> folder holding the host's files
declare -gA HOST_NS_PID=()    # name -> pid (outside view) of the host's init
declare -gA HOST_UNSHARE_PID=()
declare -gA HOST_QUARN_OWNER=() # name -> uid:gid of quarn on that host
declare -gA HOST_CHROOT=()    # name -> root folder entered with chroot (lib/overlay_root.sh)
declare -gA HOST_CERT_NAME=() # name -> the host name its HTTPS certificate names (lib/two_hosts.sh)

# --- set-up and teardown -------------------------------------------------------------

# e2e_init: checks what the suite needs, installs the teardown trap and makes the secret
# scan (lib/secret_scan.sh) the suite's last case. A second call (a suite, then a library
# it uses) keeps the first one's temporary folder, which the teardown removes.
e2e_init() {
  [[ -z "$E2E_TMP" || ! -d "$E2E_TMP" ]] || return 0
  [[ "$(id -u)" -eq 0 ]] || fail "end-to-end tests need root (namespaces, bind mounts); running as $(id -un)"
  : "${QUARN_BUILD_DIR:?QUARN_BUILD_DIR must name the build folder}"
  : "${QUARN_SOURCE_DIR:?QUARN_SOURCE_DIR must name the source folder}"
  [[ -f "$QUARN_BUILD_DIR/CMakeCache.txt" ]] || fail "no configured build in QUARN_BUILD_DIR=$QUARN_BUILD_DIR"
  local tool
  for tool in unshare nsenter runuser curl jq ip ps cmake; do
    command -v "$tool" >/dev/null || fail "missing tool '$tool' (scripts/install-deps installs it)"
  done
  # Outside the machine's /tmp: each host mounts its own /tmp, and the files of the run
  # (named by their outside paths inside the hosts too) must stay visible there.
  E2E_TMP="$(mktemp -d "${QUARN_E2E_TMPDIR:-/var/tmp}/quarn-e2e.XXXXXX")"
  chmod 755 "$E2E_TMP"
  secrets_init
  final_case "no seeded secret in the logs, console, replies, engine's log or process lists" \
    e2e_scan_secrets
  trap e2e_teardown EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
}

# e2e_teardown: ends every host and removes the temporary folder. Safe to call twice.
e2e_teardown() {
  local name
  for name in "${!HOST_NS_PID[@]}"; do
    host_destroy "$name" || true
  done
  if [[ -n "$E2E_TMP" && -d "$E2E_TMP" ]]; then
    rm -rf "$E2E_TMP"
  fi
  E2E_TMP=""
}

# e2e_stage_install: DESTDIR installation of the build, made once per script run.
e2e_stage_install() {
  [[ -n "$E2E_STAGE" ]] && return 0
  local stage="$E2E_TMP/stage"
  mkdir -p "$stage"
  if ! DESTDIR="$stage" cmake --install "$QUARN_BUILD_DIR" >"$E2E_TMP/install.log" 2>&1; then
    cat "$E2E_TMP/install.log" >&2
    fail "cmake --install $QUARN_BUILD_DIR failed (is the build complete?)"
  fi
  [[ -x "$stage$QUARN_BIN_IN_HOST" ]] ||
    fail "installation has no $QUARN_BIN_IN_HOST (QUARN_INSTALL_HOME must be $QUARN_HOME_IN_HOST)"
  E2E_STAGE="$stage"
}

# host_create NAME: makes the host and sets it up with setup-host, as installed.
host_create() {
  host_create_bare "$1"
  host_setup_or_fail "$1"
}

# host_setup_or_fail NAME: setup-host as an administrator runs it after installing; the
# case fails when it does.
host_setup_or_fail() {
  host_setup "$1"
  [[ "$SETUP_STATUS" -eq 0 ]] || fail "host '$1': setup-host failed: $(cat "$SETUP_OUT")"
}

# host_create_bare NAME: the host with the handler installed (cmake --install) and
# FileMaker Server's accounts, before setup-host has run.
host_create_bare() {
  local name="$1"
  [[ -z "${HOST_NS_PID[$name]:-}" ]] || fail "host '$name' exists already"
  e2e_stage_install
  local root="$E2E_TMP/hosts/$name"
  mkdir -p "$root/opt" "$root/etc-upper" "$root/etc-work" "$root/run" "$root/tmp"
  chmod 755 "$root" "$root/opt" "$root/run"
  chmod 1777 "$root/tmp"
  cp -a "$E2E_STAGE/opt/." "$root/opt/"
  HOST_ROOT[$name]="$root"
  host_start_init "$name"

  host_exec "$name" hostname "$name"
  host_exec "$name" ip link set lo up
  # As setup-host does on a real host: the handler's port is in the range of ports given
  # to outgoing connections, one of which (to the simulator, say) could hold it while a
  # handler starts.
  host_exec "$name" sysctl -q -w net.ipv4.ip_local_reserved_ports=45712
  host_exec "$name" mount -t overlay overlay \
    -o "lowerdir=/etc,upperdir=$root/etc-upper,workdir=$root/etc-work" /etc ||
    fail "host '$name': could not put a writable overlay over /etc"
  host_exec "$name" mount --bind "$root/opt" /opt
  host_exec "$name" mount --bind "$root/tmp" /tmp
  host_exec "$name" test -x "$QUARN_BIN_IN_HOST" || fail "host '$name': $QUARN_BIN_IN_HOST missing inside"
  host_write_hosts_file "$name"
  _host_install_filemaker_accounts "$name"
}

# host_write_hosts_file NAME: the host's own /etc/hosts, naming itself.
host_write_hosts_file() {
  printf '127.0.0.1\tlocalhost\n127.0.1.1\t%s\n::1\tlocalhost ip6-localhost ip6-loopback\n' \
    "$1" >"$(host_path "$1" /etc/hosts)"
}

# host_start_init NAME: the namespaces of a host, held open by its init (pid 1 inside);
# host_exec enters them, e2e_teardown ends them.
host_start_init() {
  local name="$1"
  # The init: pid 1 of the host. Bash reaps re-parented orphans while it waits.
  unshare --mount --net --pid --uts --fork --mount-proc --propagation private \
    bash -c 'trap "exit 0" TERM; while :; do sleep 3600 & wait; done' \
    </dev/null >/dev/null 2>&1 &
  HOST_UNSHARE_PID[$name]=$!
  local init=""
  local deadline=$((SECONDS + 10))
  while [[ -z "$init" ]]; do
    ((SECONDS < deadline)) || fail "host '$name': namespace init did not appear within 10 s"
    init="$(awk '{print $1}' "/proc/${HOST_UNSHARE_PID[$name]}/task/${HOST_UNSHARE_PID[$name]}/children" 2>/dev/null || true)"
    [[ -n "$init" ]] || sleep 0.05
  done
  HOST_NS_PID[$name]="$init"
  host_watch "$name"
}

# What FileMaker Server's installer leaves: the group fmsadmin and the account fmserver.
# Whatever the machine's own /etc has of these names or of quarn is dropped first, so
# that every host starts from a fresh installation.
_host_install_filemaker_accounts() {
  local name="$1" account group
  for account in quarn fmserver; do
    if host_exec "$name" getent passwd "$account" >/dev/null; then
      host_exec "$name" userdel "$account" || fail "host '$name': could not drop the account $account"
    fi
  done
  for group in quarn fmsadmin; do
    if host_exec "$name" getent group "$group" >/dev/null; then
      host_exec "$name" groupdel "$group" || fail "host '$name': could not drop the group $group"
    fi
  done
  host_exec "$name" rm -f /etc/sudoers.d/quarn-handler
  host_exec "$name" groupadd --gid "$FMSADMIN_GID" fmsadmin ||
    fail "host '$name': could not make FileMaker Server's group fmsadmin"
  host_exec "$name" useradd --uid "$FMSERVER_UID" --gid fmsadmin --no-create-home \
    --home-dir "/opt/FileMaker/FileMaker Server" --shell /usr/sbin/nologin fmserver ||
    fail "host '$name': could not make FileMaker Server's account fmserver"
}

# host_setup NAME [ARGS...]: runs setup-host inside the host as root. Sets SETUP_STATUS and
# SETUP_OUT (a file with what it printed, both streams), and QUARN_UID/QUARN_GID once the
# account exists.
host_setup() {
  local name="$1"
  shift
  # shellcheck disable=SC2034 # read by the caller
  SETUP_OUT="$(mktemp "$(host_run_dir "$name")/setup.XXXXXX")"
  SETUP_STATUS=0
  timeout 60 nsenter --target "$(host_ns_pid "$name")" --mount --net --pid --uts -- \
    "$SETUP_HOST_IN_HOST" "$@" </dev/null >"$SETUP_OUT" 2>&1 || SETUP_STATUS=$?
  local owner
  owner="$(host_account_ids "$name" quarn)" || return 0
  HOST_QUARN_OWNER[$name]="$owner"
  # shellcheck disable=SC2034 # read by the suites
  QUARN_UID="${owner%:*}"
  # shellcheck disable=SC2034 # read by the suites
  QUARN_GID="${owner#*:}"
}

# host_account_ids NAME ACCOUNT: "uid:gid" of ACCOUNT on the host; fails when it has none.
host_account_ids() {
  local ids
  ids="$(awk -F: -v a="$2" '$1 == a {print $3 ":" $4}' "$(host_path "$1" /etc/passwd)")"
  [[ -n "$ids" ]] || return 1
  printf '%s\n' "$ids"
}

# host_destroy NAME: ends the host's init (the kernel then ends every process inside and
# the mount namespace with its mounts goes away) and waits for it.
host_destroy() {
  local name="$1"
  local init="${HOST_NS_PID[$name]:-}" holder="${HOST_UNSHARE_PID[$name]:-}"
  if [[ -n "$init" ]]; then
    host_keep_for_scan "$name"
    host_unwatch "$name"
    kill -KILL "$init" 2>/dev/null || true
  fi
  if [[ -n "$holder" ]]; then
    local deadline=$((SECONDS + 10))
    while kill -0 "$holder" 2>/dev/null && ((SECONDS < deadline)); do sleep 0.05; done
    wait "$holder" 2>/dev/null || true
  fi
  unset "HOST_NS_PID[$name]" "HOST_UNSHARE_PID[$name]"
}

# --- running things inside -----------------------------------------------------------

# host_ns_pid NAME: the outside pid of the host's init (target for nsenter, ip netns).
host_ns_pid() {
  local pid="${HOST_NS_PID[$1]:-}"
  [[ -n "$pid" ]] || fail "no host named '$1'"
  printf '%s\n' "$pid"
}

# host_exec NAME CMD...: runs CMD inside the host as root; returns its status.
host_exec() {
  local name="$1"
  shift
  local pid
  pid="$(host_ns_pid "$name")"
  local -a enter=(nsenter --target "$pid" --mount --net --pid --uts --)
  [[ -z "${HOST_CHROOT[$name]:-}" ]] || enter+=(chroot "${HOST_CHROOT[$name]}")
  "${enter[@]}" "$@"
}

# host_exec_as NAME USER CMD...: runs CMD inside the host as USER.
host_exec_as() {
  local name="$1" user="$2"
  shift 2
  host_exec "$name" runuser -u "$user" -- "$@"
}

# host_path NAME PATH: where the file PATH of the host (under /opt, /etc or /tmp; any path
# on an overlay-root host) lies outside.
# /etc is reached through the host's own view of it (the overlay lives in its mount
# namespace); writing there changes the host's copy only.
host_path() {
  local name="$1" path="$2" root="${HOST_ROOT[$1]:-}"
  [[ -n "$root" ]] || fail "no host named '$name'"
  if [[ -n "${HOST_CHROOT[$name]:-}" ]]; then
    printf '/proc/%s/root%s%s\n' "$(host_ns_pid "$name")" "${HOST_CHROOT[$name]}" "$path"
    return 0
  fi
  case "$path" in
    /opt/* | /tmp/*) printf '%s%s\n' "$root" "$path" ;;
    /etc/*) printf '/proc/%s/root%s\n' "$(host_ns_pid "$name")" "$path" ;;
    *) fail "host_path: $path is not a host-private file" ;;
  esac
}

# host_run_dir NAME: a folder outside the host for captured output and scratch files.
host_run_dir() {
  printf '%s/run\n' "${HOST_ROOT[$1]:?no host named $1}"
}

# host_temp_folders NAME USER: the folders of USER directly under the host's /tmp, sorted
# (what a check of "nothing left behind" compares before and after).
host_temp_folders() {
  host_exec "$1" find /tmp -mindepth 1 -maxdepth 1 -type d -user "$2" | sort
}

# host_add_hosts_entry NAME ADDRESS HOSTNAME: adds a line to the host's /etc/hosts.
host_add_hosts_entry() {
  local f
  f="$(host_path "$1" /etc/hosts)"
  local content
  content="$(cat "$f")"
  printf '%s\n%s\t%s\n' "$content" "$2" "$3" >"$f"
}

# --- configuration -------------------------------------------------------------------

# host_install_sudoers NAME: checks that the host has the sudoers rule setup-host installs
# (so the service account may run the privileged scripts, and nothing else, as root).
host_install_sudoers() {
  local rule=/etc/sudoers.d/quarn-handler report
  [[ "$(host_exec "$1" stat -c '%U %a' "$rule" 2>&1)" == "root 440" ]] ||
    fail "host '$1': $rule is not in place as root's, mode 0440"
  report="$(host_exec "$1" visudo -c 2>&1)" || fail "host '$1': visudo -c fails: $report"
}

# host_write_info NAME JSON: writes /opt/Quarn/info.json, readable by quarn only. Its
# passwords, keys and tokens become secrets of the scan. On a host whose FileMaker Server
# has a certificate (lib/two_hosts.sh), the handler is told its name, as an administrator
# must tell it, unless JSON names a host itself.
host_write_info() {
  json_secrets "info.json of $1:" "$2"
  local f owner="${HOST_QUARN_OWNER[$1]:-}" info="$2"
  [[ -n "$owner" ]] || fail "host '$1' has no service account (setup-host has not run)"
  if [[ -n "${HOST_CERT_NAME[$1]:-}" ]]; then
    # A configuration that is no JSON (or whose engine member is not an object) is a
    # case of its own and goes in as it is.
    info="$(jq -c --arg host "${HOST_CERT_NAME[$1]}" 2>/dev/null \
      'if (.quarn | type) == "object" and (.quarn.engine.host == null) then .quarn.engine.host = $host else . end' <<<"$info")" ||
      info="$2"
  fi
  f="$(host_path "$1" "$QUARN_HOME_IN_HOST/info.json")"
  printf '%s\n' "$info" >"$f"
  chown "$owner" "$f"
  chmod 600 "$f"
}

# host_remove_info NAME: removes /opt/Quarn/info.json.
host_remove_info() {
  rm -f "$(host_path "$1" "$QUARN_HOME_IN_HOST/info.json")"
}

# info_json ROLE [API_KEY] [ENGINE_AUTH_KEY]: a minimal valid configuration of ROLE.
info_json() {
  local role="$1" key="${2:-}" auth="${3:-}"
  jq -n --arg role "$role" --arg key "$key" --arg auth "$auth" '
    {os: {}, fms: {},
     quarn: {handler: ({type: $role, version: "1.1.0"} + (if $key == "" then {} else {api_key: $key} end)),
             engine: (if $auth == "" then {} else {auth_key: $auth} end)}}'
}

# --- the handler ---------------------------------------------------------------------

# host_run_handler NAME USER [ARGS...]: runs the handler in the foreground as USER
# ("root" runs it directly), bounded to 60 s. Sets RUN_STATUS, RUN_OUT, RUN_ERR (files).
host_run_handler() {
  local name="$1" user="$2"
  shift 2
  local dir
  dir="$(mktemp -d "$(host_run_dir "$name")/run.XXXXXX")"
  RUN_OUT="$dir/out"
  RUN_ERR="$dir/err"
  local -a cmd=("$QUARN_BIN_IN_HOST" "$@")
  [[ "$user" == root ]] || cmd=(runuser -u "$user" -- "${cmd[@]}")
  RUN_STATUS=0
  timeout 60 nsenter --target "$(host_ns_pid "$name")" --mount --net --pid --uts -- \
    "${cmd[@]}" </dev/null >"$RUN_OUT" 2>"$RUN_ERR" || RUN_STATUS=$?
  [[ "$RUN_STATUS" -ne 124 ]] || fail "handler as $user with args '$*' did not end within 60 s"
}

# host_start_handler NAME [ARGS...]: starts the handler as quarn in the background, as an
# administrator would. What it prints goes to host_handler_output.
host_start_handler() {
  local name="$1"
  shift
  host_start_handler_cmd "$name" runuser -u quarn -- "$QUARN_BIN_IN_HOST" "$@"
}

# host_start_handler_cmd NAME CMD...: starts CMD (which starts the handler) in the
# background inside the host; for starts through a wrapper. Each start gets a folder
# (stdout, stderr, status once it ends); the link "current" names the latest.
host_start_handler_cmd() {
  local name="$1"
  shift
  local run dir
  run="$(host_run_dir "$name")"
  dir="$(mktemp -d "$run/start.XXXXXX")"
  ln -sfn "$dir" "$run/current"
  (
    rc=0
    host_exec "$name" "$@" \
      </dev/null >"$dir/out" 2>"$dir/err" || rc=$?
    printf '%s\n' "$rc" >"$dir/status"
  ) 2>/dev/null &
}

# host_handler_stdout NAME / host_handler_stderr NAME: files of the latest start.
host_handler_stdout() { printf '%s/current/out\n' "$(host_run_dir "$1")"; }
host_handler_stderr() { printf '%s/current/err\n' "$(host_run_dir "$1")"; }

# host_handler_output NAME: what the latest start printed (stdout, then stderr).
host_handler_output() {
  cat "$(host_handler_stdout "$1")" "$(host_handler_stderr "$1")" 2>/dev/null || true
}

# host_start_status NAME: exit status of the latest start ("" while it runs).
host_start_status() {
  cat "$(host_run_dir "$1")/current/status" 2>/dev/null || true
}

# host_wait_ready NAME ROLE [SECONDS]: waits until ping answers 200 and 4 workers run.
host_wait_ready() {
  local name="$1" role="$2" limit="${3:-30}"
  poll_until "$limit" _host_ping_ok "$name" "$role" ||
    fail "handler on '$name' did not answer GET /quarn/api/v1/$role/ping with 200 within $limit s; its output: $(show "$(host_handler_output "$name")")"
  wait_for "4 worker processes on '$name'" "$limit" host_has_workers "$name" 4
}

# While the latest start runs: true once ping answers 200; fails the case if it ended.
_host_ping_ok() {
  if [[ -n "$(host_start_status "$1")" ]]; then
    fail "handler on '$1' ended during start-up; its output: $(show "$(host_handler_output "$1")")"
  fi
  host_answers_ping "$1" "$2"
}

# host_answers_ping NAME ROLE: true when GET /quarn/api/v1/ROLE/ping answers 200.
host_answers_ping() {
  [[ "$(host_curl "$1" -o /dev/null -w '%{http_code}' "$QUARN_URL/quarn/api/v1/$2/ping" 2>/dev/null)" == 200 ]]
}

# host_ensure_handler NAME ROLE INFO_JSON: makes sure a ready handler runs that was started
# with INFO_JSON (so that cases can share one start); starts one otherwise. The file
# info.json is rewritten with INFO_JSON either way.
host_ensure_handler() {
  local name="$1" role="$2" info="$3" marker
  marker="$(host_run_dir "$name")/started-with"
  host_write_info "$name" "$info"
  if [[ -f "$marker" && "$(cat "$marker")" == "$info" ]] && host_has_workers "$name" 4 &&
    host_answers_ping "$name" "$role"; then
    return 0
  fi
  host_reset "$name"
  host_start_handler "$name"
  host_wait_ready "$name" "$role"
  printf '%s' "$info" >"$marker"
}

# host_reset NAME: ends every process of quarn on the host and forgets the shared start.
host_reset() {
  rm -f "$(host_run_dir "$1")/started-with"
  host_kill_all "$1"
}

# host_handler_procs NAME: "pid ppid" of every process of quarn running the handler binary.
host_handler_procs() {
  host_exec "$1" ps -u quarn -o pid=,ppid=,args= |
    awk -v bin="$QUARN_BIN_IN_HOST" '$3 == bin {print $1, $2}'
}

# host_master_pid NAME: pid (inside view) of the running master, empty when none runs.
# The master is the handler process whose parent is no handler process.
host_master_pid() {
  host_handler_procs "$1" | awk '{pid[$1] = $2} END {for (p in pid) if (!(pid[p] in pid)) print p}'
}

# host_worker_pids NAME: pids of the master's children, sorted, one a line.
host_worker_pids() {
  local master
  master="$(host_master_pid "$1")"
  [[ -n "$master" ]] || return 0
  host_handler_procs "$1" | awk -v m="$master" '$2 == m {print $1}' | sort -n
}

# host_handler_status NAME FIELD: "pid value" of FIELD, a line of /proc/<pid>/status in
# KiB (VmRSS, VmHWM), for the master and each worker, one a line.
host_handler_status() {
  local pid
  for pid in $(host_master_pid "$1") $(host_worker_pids "$1"); do
    printf '%s %s\n' "$pid" "$(host_exec "$1" cat "/proc/$pid/status" | awk -v f="$2:" '$1 == f {print $2}')"
  done
}

# host_has_workers NAME COUNT: true when exactly one master runs with COUNT workers.
host_has_workers() {
  local masters
  masters="$(host_master_pid "$1" | wc -l)"
  [[ "$masters" -eq 1 && "$(host_worker_pids "$1" | wc -l)" -eq "$2" ]]
}

# host_workers_replaced NAME GONE...: true when 4 workers run and none of them is one of
# the GONE pids.
host_workers_replaced() {
  local name="$1" now gone
  shift
  host_has_workers "$name" 4 || return 1
  now="$(host_worker_pids "$name")"
  for gone in "$@"; do
    grep -q -x "$gone" <<<"$now" && return 1
  done
  return 0
}

# host_no_handler NAME: true when no handler process of quarn runs.
host_no_handler() {
  [[ -z "$(host_handler_procs "$1")" ]]
}

# host_stop_handler NAME [SIGNAL]: signals the master (TERM by default), waits for every
# handler process to end and for the start job, and sets STOP_STATUS to its exit status.
host_stop_handler() {
  local name="$1" sig="${2:-TERM}" master
  master="$(host_master_pid "$name")"
  [[ -n "$master" ]] || fail "host_stop_handler: no handler runs on '$name'"
  host_exec "$name" kill "-$sig" "$master"
  wait_for "every handler process on '$name' to end after SIG$sig" 20 host_no_handler "$name"
  wait_for "the handler's start on '$name' to end" 20 _host_start_ended "$name"
  # shellcheck disable=SC2034 # read by the caller
  STOP_STATUS="$(host_start_status "$name")"
}

_host_start_ended() {
  [[ -n "$(host_start_status "$1")" ]]
}

# host_kill_all NAME: ends every process of quarn on the host with SIGKILL, by pid, until
# none is left (a master may fork a worker while its siblings are being killed).
host_kill_all() {
  wait_for "every process of quarn on '$1' to end" 20 _host_kill_quarn_procs "$1"
}

_host_kill_quarn_procs() {
  local pids pid
  pids="$(host_exec "$1" ps -u quarn -o pid=)"
  [[ -n "$pids" ]] || return 0
  for pid in $pids; do
    host_exec "$1" kill -KILL "$pid" 2>/dev/null || true
  done
  return 1
}

# --- HTTP ----------------------------------------------------------------------------

# host_curl NAME ARGS...: curl inside the host (bounded to 30 s a call).
host_curl() {
  local name="$1"
  shift
  host_exec "$name" curl -sS --max-time 30 "$@"
}

# host_request NAME METHOD PATH [CURL ARGS...]: one request to the handler. Sets
# RESP_STATUS, RESP_BODY (a file) and RESP_HEADERS (a file).
host_request() {
  local name="$1" method="$2" path="$3"
  shift 3
  local dir
  dir="$(mktemp -d "$(host_run_dir "$name")/req.XXXXXX")"
  RESP_BODY="$dir/body"
  RESP_HEADERS="$dir/headers"
  local err="$dir/curl-error"
  # shellcheck disable=SC2034 # read by the caller
  RESP_STATUS="$(host_curl "$name" -X "$method" -o "$RESP_BODY" -D "$RESP_HEADERS" \
    -w '%{http_code}' "$@" "$QUARN_URL$path" 2>"$err")" ||
    fail "curl $method $path on '$name' failed: $(cat "$err")"
  record_reply "$method" "$path" "$RESP_STATUS" "$RESP_BODY" "$(reply_content_type "$RESP_HEADERS")"
}

# host_raw NAME FILE [SECONDS]: sends FILE's bytes to the handler over one TCP connection
# and prints what comes back (until the handler closes or SECONDS pass, 10 by default).
host_raw() {
  local name="$1" payload="$2" limit="${3:-10}"
  # shellcheck disable=SC2016 # expanded by the inner shell
  host_exec "$name" timeout "$limit" bash -c '
    exec 3<>"/dev/tcp/127.0.0.1/$1" || exit 97
    cat "$2" >&3
    cat <&3' _ "$QUARN_PORT" "$payload" || true
}

# host_raw_exchange NAME FIRST SECOND [SECONDS]: on one connection, sends the bytes of file
# FIRST, reads its whole answer (headers and the body they announce), then sends file SECOND
# and reads until the handler closes; prints all that came. The second request goes out only
# after the first answer, as a keep-alive client sends it.
host_raw_exchange() {
  local name="$1" first="$2" second="$3" limit="${4:-10}"
  # shellcheck disable=SC2016 # expanded by the inner shell
  host_exec "$name" timeout "$limit" bash -c '
    exec 3<>"/dev/tcp/127.0.0.1/$1" || exit 97
    cat "$2" >&3
    length=0
    while IFS= read -r line <&3; do
      printf "%s\n" "$line"
      [[ "${line,,}" =~ ^content-length:\ *([0-9]+) ]] && length="${BASH_REMATCH[1]}"
      [[ "$line" == $'"'"'\r'"'"' || -z "$line" ]] && break
    done
    if ((length > 0)); then
      IFS= read -r -N "$length" body <&3
      printf "%s\n" "$body"
    fi
    cat "$3" >&3
    cat <&3' _ "$QUARN_PORT" "$first" "$second" || true
}

# --- the log -------------------------------------------------------------------------

# host_log_file NAME: the outside path of /opt/Quarn/logs/quarn.log.
host_log_file() {
  host_path "$1" "$QUARN_HOME_IN_HOST/logs/quarn.log"
}

# host_log NAME: the log's content (empty when it does not exist).
host_log() {
  local f
  f="$(host_log_file "$1")"
  [[ -f "$f" ]] && cat "$f"
  return 0
}

# Every line of the log file: time, component, level, message.
readonly LOG_LINE_RE='^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2},[0-9]{3} - [^ ]+ - (DEBUG|INFO|WARNING|ERROR|CRITICAL) - .*$'

# host_expect_well_formed_log NAME WHAT: the log has lines and each one has the format (no
# line torn, merged with another or broken by a character of its message).
host_expect_well_formed_log() {
  local log bad
  log="$(host_log_file "$1")"
  [[ -s "$log" ]] || fail "$2: the log is empty or missing"
  bad="$(LC_ALL=C grep -c -v -E "$LOG_LINE_RE" "$log" || true)"
  [[ "$bad" -eq 0 ]] ||
    fail "$2: $bad of $(wc -l <"$log") log lines lack the format, e.g. $(show "$(LC_ALL=C grep -v -m 3 -E "$LOG_LINE_RE" "$log")")"
}

# host_access_worker_pids NAME PATH: distinct worker pids of access lines for PATH.
host_access_worker_pids() {
  host_log "$1" | grep -F " - http.access - " | grep -F "\"GET $2 HTTP/1.1\"" |
    sed -n 's/.*(worker \([0-9][0-9]*\))$/\1/p' | sort -un
}

# host_assert_no_secrets NAME SECRET...: fails when the log or anything the handler printed
# on this host contains one of the SECRET values (named by its place among them; a value
# is never printed). The suite's final scan looks for them again in all it kept.
host_assert_no_secrets() {
  local name="$1" secret f place=0
  shift
  local -a files=()
  [[ -f "$(host_log_file "$name")" ]] && files+=("$(host_log_file "$name")")
  for f in "$(host_run_dir "$name")"/start.*/out "$(host_run_dir "$name")"/start.*/err \
    "$(host_run_dir "$name")"/run.*/out "$(host_run_dir "$name")"/run.*/err; do
    [[ -f "$f" ]] && files+=("$f")
  done
  ((${#files[@]} > 0)) || fail "no log or handler output on '$name' to scan for secrets"
  for secret in "$@"; do
    place=$((place + 1))
    [[ -n "$secret" ]] || fail "host_assert_no_secrets: empty secret"
    # A short password ("in") is part of ordinary words: it is looked for where a leak
    # would put it (holds_secret), and the final scan leaves it out.
    e2e_secret "secret $place of a check of '$name'" "$secret"
    for f in "${files[@]}"; do
      if holds_secret "$secret" "$f"; then
        fail "secret scan of '$name': ${f#"$(host_run_dir "$name")"/} holds secret $place of the check"
      fi
    done
  done
}
