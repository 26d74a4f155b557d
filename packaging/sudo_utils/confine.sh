# shellcheck shell=bash
# Shared by the privileged scripts, which the service account runs as root through sudo.
# Each argument is resolved without following a symbolic link in its last part, and the
# scripts act only on regular files inside:
#   - FileMaker Server's Databases and Backups folders,
#   - the handler's data folders (commits, clones, migrations, updates),
#   - the handler's own temporary folders: files inside a folder directly under /tmp that
#     is owned by the account that called sudo (FileMaker Server writes a backup into a
#     dated folder of its own inside it).
# A file with more than one hard link is refused too: it could be another name for a file
# outside these folders.
# Anything else is refused with a message on standard error and exit status 2.

set -euo pipefail
PATH=/usr/sbin:/usr/bin:/sbin:/bin
export PATH

if [[ "$(uname -s)" == "Darwin" ]]; then
  readonly QUARN_HOME_FOLDER=/Library/Quarn
  readonly FILEMAKER_DATA="/Library/FileMaker Server/Data"
else
  readonly QUARN_HOME_FOLDER=/opt/Quarn
  readonly FILEMAKER_DATA="/opt/FileMaker/FileMaker Server/Data"
fi

refuse() {
  printf '%s: refused: %s\n' "$(basename "$0")" "$1" >&2
  exit 2
}

# resolved PATH: the absolute path with every folder on the way resolved; the last part
# is kept as it is (it may not exist yet, and a link there must not be followed).
resolved() {
  local path="$1" folder name
  [[ -n "$path" ]] || refuse "empty path"
  folder="$(dirname -- "$path")"
  name="$(basename -- "$path")"
  [[ "$name" != "." && "$name" != ".." && "$name" != "/" ]] || refuse "not a file name: $path"
  folder="$(cd -P -- "$folder" 2>/dev/null && pwd -P)" || refuse "no such folder: $path"
  printf '%s/%s\n' "${folder%/}" "$name"
}

# The account that called sudo; its temporary folders are allowed.
caller_uid() { printf '%s\n' "${SUDO_UID:-$(id -u)}"; }

tmp_root() { cd -P /tmp && pwd -P; }

inside_allowed_root() {
  local path="$1" root tmp first
  for root in "$FILEMAKER_DATA/Databases" "$FILEMAKER_DATA/Backups" \
              "$QUARN_HOME_FOLDER/commits" "$QUARN_HOME_FOLDER/clones" \
              "$QUARN_HOME_FOLDER/migrations" "$QUARN_HOME_FOLDER/updates"; do
    root="$(cd -P -- "$root" 2>/dev/null && pwd -P)" || continue
    [[ "$path" == "$root"/* ]] && return 0
  done
  tmp="$(tmp_root)"
  if [[ "$path" == "$tmp"/*/* ]]; then
    first="${path#"$tmp"/}"
    first="$tmp/${first%%/*}"
    [[ -d "$first" && ! -L "$first" && "$(stat -c %u -- "$first" 2>/dev/null || stat -f %u -- "$first")" == "$(caller_uid)" ]] && return 0
  fi
  return 1
}

# existing_file PATH: the resolved path of an existing regular file inside the roots.
existing_file() {
  local path
  path="$(resolved "$1")"
  inside_allowed_root "$path" || refuse "outside the allowed folders: $1"
  [[ -f "$path" && ! -L "$path" ]] || refuse "not a regular file: $1"
  [[ "$(stat -c %h -- "$path" 2>/dev/null || stat -f %l -- "$path")" == 1 ]] ||
    refuse "more than one link: $1"
  printf '%s\n' "$path"
}

# target_file PATH: the resolved path of a file to write inside the roots; an existing
# file there must be a regular file.
target_file() {
  local path
  path="$(resolved "$1")"
  inside_allowed_root "$path" || refuse "outside the allowed folders: $1"
  if [[ -e "$path" || -L "$path" ]]; then
    [[ -f "$path" && ! -L "$path" ]] || refuse "not a regular file: $1"
  fi
  printf '%s\n' "$path"
}
