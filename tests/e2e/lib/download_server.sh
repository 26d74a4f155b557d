# shellcheck shell=bash source-path=SCRIPTDIR
# A stand-in for the maker's download server on a simulated host (lib/two_hosts.sh): nginx
# serves https://<host>/downloads/... from the folder `served`, a link to one of these
# variants, switched with serve_installers. Every signed variant holds the installer, its
# manifest and the manifest's signature, and the signature of the installer's own bytes
# that handlers of earlier releases check (tools/sign-installer writes all four):
#   good      the stand-in installer signed for Linux, the running version, 30 days, with
#             a key generated for this run (openssl genpkey -algorithm ed25519);
#   tampered  the installer changed after signing, beside the good signatures;
#   unsigned  the installer without any signature;
#   missing   nothing at all (404);
# and what a download server that replays old or foreign files could serve, each signed
# with the same key:
#   other-os  the files published for Windows (update_quarn_windows.ps1, signed for
#             Windows) served under the Linux installer's names;
#   older     signed as version 0.9.0;
#   expired   signed to expire on 2020-01-01;
#   huge-sig  the good installer and manifest, and signatures of 1 GiB (sparse files);
#   stranger  signed with another key, whose public half is the host's
#             /etc/quarn/stranger-key.pem (root, 0644, as the privileged helper's copy
#             would make it).
# The key's public half is the host's /etc/quarn/update-key.pem (root, 0644), where
# setup-host expects it. The private keys stay outside the served folder.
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

readonly STRANGER_KEY_IN_HOST=/etc/quarn/stranger-key.pem
# The handler's version: what the good installer is signed as.
HANDLER_VERSION="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$QUARN_BUILD_DIR/CMakeCache.txt")"
readonly HANDLER_VERSION

# _signed_variant ROOT VARIANT KEY SIGN-ARGS...: the stand-in installer in VARIANT, signed.
_signed_variant() {
  local root="$1" variant="$2" key="$3"
  shift 3
  mkdir -p "$root/$variant/downloads"
  _write_stand_in_installer "$root/$variant/$INSTALLER_PATH"
  "$QUARN_SOURCE_DIR/tools/sign-installer" sign "$key" "$@" "$root/$variant/$INSTALLER_PATH" >/dev/null ||
    fail "tools/sign-installer could not sign the stand-in installer ($variant)"
}

# _public_key_in_host NAME PRIVATE PATH: PRIVATE's public half at PATH in the host, root's 0644.
_public_key_in_host() {
  local public
  public="$(host_path "$1" "$3")"
  mkdir -p "$(dirname "$public")"
  openssl pkey -in "$2" -pubout -out "$public" || fail "openssl could not write the public key"
  chown root:root "$public"
  chmod 644 "$public"
}

# host_publish_installers NAME: the variants, the signing keys and the host's public keys.
host_publish_installers() {
  local name="$1" root key stranger
  root="$(host_download_root "$name")"
  key="$(host_run_dir "$name")/update-signing.pem"
  stranger="$(host_run_dir "$name")/stranger-signing.pem"
  openssl genpkey -algorithm ed25519 -out "$key" 2>/dev/null || fail "openssl could not make the signing key"
  openssl genpkey -algorithm ed25519 -out "$stranger" 2>/dev/null || fail "openssl could not make a key"
  _signed_variant "$root" good "$key" --os Linux --version "$HANDLER_VERSION"
  mkdir -p "$root/other-os/downloads"
  local windows="$root/other-os/update_quarn_windows.ps1" suffix
  _write_stand_in_installer "$windows"
  "$QUARN_SOURCE_DIR/tools/sign-installer" sign "$key" --os Windows --version "$HANDLER_VERSION" "$windows" >/dev/null ||
    fail "tools/sign-installer could not sign the stand-in installer (other-os)"
  for suffix in "" .sig .manifest .manifest.sig; do cp "$windows$suffix" "$root/other-os/$INSTALLER_PATH$suffix"; done
  _signed_variant "$root" older "$key" --os Linux --version 0.9.0
  _signed_variant "$root" expired "$key" --os Linux --version "$HANDLER_VERSION" --expires 2020-01-01T00:00:00Z
  _signed_variant "$root" stranger "$stranger" --os Linux --version "$HANDLER_VERSION"
  mkdir -p "$root"/{tampered,unsigned,missing,huge-sig}/downloads
  cp "$root/good/downloads/"* "$root/tampered/downloads/"
  printf 'echo tampered >tampered\n' >>"$root/tampered/$INSTALLER_PATH"
  cp "$root/good/$INSTALLER_PATH" "$root/unsigned/downloads/"
  cp "$root/good/$INSTALLER_PATH" "$root/good/$INSTALLER_PATH.manifest" "$root/huge-sig/downloads/"
  truncate -s 1G "$root/huge-sig/$INSTALLER_PATH.sig"
  truncate -s 1G "$root/huge-sig/$INSTALLER_PATH.manifest.sig"
  chmod -R a+rX "$root"

  _public_key_in_host "$name" "$key" "$UPDATE_KEY_IN_HOST"
  _public_key_in_host "$name" "$stranger" "$STRANGER_KEY_IN_HOST"
  serve_installers "$name" good
}

# serve_installers NAME VARIANT: what https://<host>/downloads/ serves from now on.
serve_installers() {
  ln -sfn "$2" "$(host_download_root "$1")/served"
}
