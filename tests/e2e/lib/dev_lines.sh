# shellcheck shell=bash
# The activity lines the development handler's operations write, as "TYPE details": the
# lines around every operation and the work lines of commits, branches, releases and test
# refreshes, for the suites and the sandbox's walk to compare with what the engine holds.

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

# backup_lines FILE BACKUP: a plain backup of the open FILE as BACKUP, taken by FileMaker
# Server.
backup_lines() {
  printf '%s\n' "INFO Making temporary version directory..." \
    "INFO Setting permissions for temporary version directory..." \
    "INFO Backing up $1 to $2..." "INFO Verifying backup..." "INFO Verifying version directories..." \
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
