# shellcheck shell=bash
# The activity lines the development handler's operations write, as "TYPE details": the
# lines around every operation and the work lines of commits, branches, releases, test
# refreshes and deployments, for the suites and the sandbox's walk to compare with what
# the engine holds.

if [[ -n "${QUARN_E2E_DEV_LINES_SH:-}" ]]; then
  return 0
fi
QUARN_E2E_DEV_LINES_SH=1

# operation_lines OPERATION_ID FUNC [WORK_LINE...]: an operation's whole log.
operation_lines() {
  local id="$1" func="$2"
  shift 2
  printf '%s\n' "DEBUG Quarn API Logger has been initialized" "REPORT Connected to Development Server" \
    "DEBUG Operation $id queued" "DEBUG BEGIN operation: $func" "$@" "DEBUG END operation: $func"
}

# backup_lines FILE BACKUP [clone]: a plain backup (or a clone) of the open FILE as BACKUP,
# taken by FileMaker Server.
backup_lines() {
  local taking="Backing up" verifying=backup
  if [[ "${3:-}" == clone ]]; then
    taking=Cloning verifying=clone
  fi
  printf '%s\n' "INFO Making temporary version directory..." \
    "INFO Setting permissions for temporary version directory..." \
    "INFO $taking $1 to $2..." "INFO Verifying $verifying..." "INFO Verifying version directories..." \
    "INFO Moving file..." "INFO Verifying file permissions..."
}

# commit_lines FILE BRANCH SHORT_HASH: a commit of the open FILE on BRANCH.
commit_lines() {
  printf '%s\n' "INFO Committing $1 on branch $2 [$3]..." \
    "$(backup_lines "$1" "${1%.fmp12}_$2_$3.fmp12")" \
    "REPORT Created new version of $1"
}

# branch_lines FILE BRANCH SHORT_HASH: a branch of the open FILE on the local server.
branch_lines() {
  local branched="${1%.fmp12}_$2.fmp12"
  printf '%s\n' "INFO Branching $1 on branch $2..." "$(commit_lines "$1" "$2" "$3")" \
    "$(backup_lines "$1" "$branched")" \
    "INFO Authenticating with dev server..." "INFO Refreshing files on server localhost..." \
    "INFO Getting file id for $branched..." "INFO Linking file $branched to branch..." \
    "INFO Opening $branched..." "REPORT Branched $1"
}

# release_lines VERSION_FILE TARGET: a release of VERSION_FILE over the hosted TARGET.
release_lines() {
  printf '%s\n' "INFO Releasing $1..." "INFO Closing $2..." "INFO Copying $1 to $2..." \
    "INFO Opening $2..." "REPORT Released $1"
}

# tests_refresh_lines FILE FOUND_LINE...: a refresh of FILE's tests that found what the
# FOUND_LINEs say.
tests_refresh_lines() {
  local file="$1"
  shift
  printf '%s\n' "INFO Refreshing tests for $file..." "INFO Authenticating with FileMaker Data API..." \
    "REPORT Succesfully authenticated with FileMaker Data API" "INFO Getting test scripts for $file..." \
    "REPORT Succesfully got test scripts for ${file%.fmp12}" "$@" "INFO Closed FM Data API session"
}

# deployment_lines_to_run FILE SERVER: a deployment of the module FILE over the file of the
# same name on the production SERVER, up to the migration tool's start.
deployment_lines_to_run() {
  printf '%s\n' "INFO Initiating update for $1 on $2..." "$(backup_lines "$1" "${1%.fmp12}_clone.fmp12" clone)" \
    "INFO Instantiating migration on target server ..." "REPORT Instantiated module update on target server " \
    "INFO Deploying clone for data migration..." "REPORT Deployed clone for data migration" \
    "INFO Closing source file for migration..." "REPORT Closed source file for migration" \
    "INFO Moving source file for migration..." "REPORT Moved source file for migration" \
    "INFO Starting data migration..."
}

# deployment_success_lines FILE [SCRIPT CODE]: after the tool's start, a deployment that
# succeeded, with the post-migration SCRIPT's outcome (95 ran, 94 failed) when one ran.
deployment_success_lines() {
  printf '%s\n' "REPORT Started data migration" "REPORT Finished data migration" "INFO Finishing update..."
  case "${3:-}" in
    95) printf '%s\n' "INFO Running post migration script $2..." "REPORT Post migration script $2 ran succesfully" ;;
    94) printf '%s\n' "WARNING Post migration script $2 failed" ;;
  esac
  printf '%s\n' "REPORT Updated $1 successfully"
}

# script_reverted_lines SCRIPT: the production side ran SCRIPT after the tool, it failed
# and the previous file was returned.
script_reverted_lines() {
  printf '%s\n' "REPORT Data migration succeded" "INFO Running post migration script..." \
    "ERROR Post migration script $1 failed" "WARNING Reverting to before migration..."
}

# downtime_line FILE: the last line of every deployment, the seconds as <n> (activity_shape).
downtime_line() { printf '%s\n' "INFO Production file $1 was out of service for <n> s"; }

# deployment_error_line FILE SERVER ERROR: the line that ends a failed deployment.
deployment_error_line() { printf '%s\n' "ERROR Error updating $1 on $2: $3"; }
