# shellcheck shell=bash source-path=SCRIPTDIR
# A stand-in for the maker's download server on a simulated host (lib/two_hosts.sh): nginx
# serves https://<host>/downloads/... from the folder `served`, a link to one of these
# variants, switched with serve_installers:
#   good      the stand-in installer and its signature (tools/sign-installer), made with a
#             key generated for this run (openssl genpkey -algorithm ed25519);
#   tampered  the installer changed after signing, beside the good signature;
#   unsigned  the installer without its signature;
#   missing   nothing at all (404).
# The key's public half is the host's /etc/quarn/update-key.pem (root, 0644), where
# setup-host expects it. The private key stays outside the served folder.
#
# The stand-in installer records how it was started in its working folder (the update
# folder): `args` (its path and arguments, one a line), `session` (its session id and its
# pid), `fds` (where each of its open descriptors points); then writes `update.log` with
# colour codes and `update.json`, last, and exits.
#
#   host_publish_installers NAME
#   serve_installers NAME VARIANT

if [[ -n "${QUARN_E2E_DOWNLOAD_SERVER_SH:-}" ]]; then
  return 0
fi
QUARN_E2E_DOWNLOAD_SERVER_SH=1

# shellcheck source=two_hosts.sh
source "$(dirname "${BASH_SOURCE[0]}")/two_hosts.sh"

readonly UPDATE_KEY_IN_HOST=/etc/quarn/update-key.pem
readonly INSTALLER_PATH=downloads/update_quarn_unix.sh

_write_stand_in_installer() {
  cat >"$1" <<'SCRIPT'
#!/bin/sh
# Stand-in installer of the simulated download server.
printf '%s\n' "$0" "$@" >args
printf '%s %s\n' "$(cut -d' ' -f6 /proc/$$/stat)" "$$" >session
# Read by a child, so that no redirection of this shell's own shows among them.
sh -c 'for fd in /proc/$1/fd/*; do readlink "$fd"; done >fds' _ $$
printf '\033[1;32mStep 1\033[0m: files copied\n\033[31mwarning\033[0m: none\nall done\n' >update.log
printf '{"state": "done", "log": "to be replaced"}\n' >update.json
SCRIPT
}

# host_publish_installers NAME: the variants, the signing key and the host's public key.
host_publish_installers() {
  local name="$1" root key
  root="$(host_download_root "$name")"
  key="$(host_run_dir "$name")/update-signing.pem"
  mkdir -p "$root"/{good,tampered,unsigned,missing}/downloads
  openssl genpkey -algorithm ed25519 -out "$key" 2>/dev/null || fail "openssl could not make the signing key"
  _write_stand_in_installer "$root/good/$INSTALLER_PATH"
  "$QUARN_SOURCE_DIR/tools/sign-installer" sign "$key" "$root/good/$INSTALLER_PATH" >/dev/null ||
    fail "tools/sign-installer could not sign the stand-in installer"
  cp "$root/good/$INSTALLER_PATH" "$root/good/$INSTALLER_PATH.sig" "$root/tampered/downloads/"
  printf 'echo tampered >tampered\n' >>"$root/tampered/$INSTALLER_PATH"
  cp "$root/good/$INSTALLER_PATH" "$root/unsigned/downloads/"
  chmod -R a+rX "$root"

  local public
  public="$(host_path "$name" "$UPDATE_KEY_IN_HOST")"
  mkdir -p "$(dirname "$public")"
  openssl pkey -in "$key" -pubout -out "$public" || fail "openssl could not write the public key"
  chown root:root "$public"
  chmod 644 "$public"
  serve_installers "$name" good
}

# serve_installers NAME VARIANT: what https://<host>/downloads/ serves from now on.
serve_installers() {
  ln -sfn "$2" "$(host_download_root "$1")/served"
}
