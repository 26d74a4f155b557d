#!/usr/bin/env bash
# Moves one file, replacing a file already at the target (see confine.sh).
# Usage: mv_with_sudo.sh SOURCE TARGET
source "$(dirname -- "$(readlink -f -- "$0")")/confine.sh"
[[ $# -eq 2 ]] || refuse "usage: mv_with_sudo.sh SOURCE TARGET"
source_file="$(existing_file "$1")"
target="$(target_file "$2")"
mv -f -- "$source_file" "$target"
