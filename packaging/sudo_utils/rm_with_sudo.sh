#!/usr/bin/env bash
# Deletes one file of FileMaker Server's or the handler's (see confine.sh).
# Usage: rm_with_sudo.sh PATH
source "$(dirname -- "$(readlink -f -- "$0")")/confine.sh"
[[ $# -eq 1 ]] || refuse "usage: rm_with_sudo.sh PATH"
file="$(existing_file "$1")"
rm -f -- "$file"
