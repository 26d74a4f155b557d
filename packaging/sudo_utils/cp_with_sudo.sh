#!/usr/bin/env bash
# Copies one file, replacing a file already at the target (see confine.sh).
# Usage: cp_with_sudo.sh SOURCE TARGET
source "$(dirname -- "$(readlink -f -- "$0")")/confine.sh"
[[ $# -eq 2 ]] || refuse "usage: cp_with_sudo.sh SOURCE TARGET"
source_file="$(existing_file "$1")"
target="$(target_file "$2")"
cp -f -- "$source_file" "$target"
