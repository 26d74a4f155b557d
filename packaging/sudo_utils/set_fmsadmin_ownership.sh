#!/usr/bin/env bash
# Gives one file what FileMaker Server needs to host it: owner fmserver, group fmsadmin,
# read and write for both, nothing for others (see confine.sh for the allowed folders).
# Usage: set_fmsadmin_ownership.sh PATH
source "$(dirname -- "$(readlink -f -- "$0")")/confine.sh"
[[ $# -eq 1 ]] || refuse "usage: set_fmsadmin_ownership.sh PATH"
file="$(existing_file "$1")"
chown fmserver:fmsadmin -- "$file"
chmod 660 -- "$file"
