# shellcheck shell=bash source-path=SCRIPTDIR
# Throwaway hosts for installing packages: the machine's whole root under a private
# writable overlay, in the namespaces of a host of lib/host.sh, entered with chroot.
# Whatever dpkg and the maintainer scripts change (/opt, /etc, /lib, /var/lib/dpkg) lands
# in the overlay's upper layer, a tmpfs of the host's mount namespace, and is gone with
# the host. Inside: fresh /proc, /tmp and /run (no systemd runs there), the machine's
# /dev, lo up, and FileMaker Server's accounts as on every simulated host. Every host_*
# function of lib/host.sh that runs commands or names files works on such a host.
#
#   host_create_overlay_root NAME

if [[ -n "${QUARN_E2E_OVERLAY_ROOT_SH:-}" ]]; then
  return 0
fi
QUARN_E2E_OVERLAY_ROOT_SH=1

# shellcheck source=host.sh
source "$(dirname "${BASH_SOURCE[0]}")/host.sh"

host_create_overlay_root() {
  local name="$1"
  [[ -z "${HOST_NS_PID[$name]:-}" ]] || fail "host '$name' exists already"
  local root="$E2E_TMP/hosts/$name"
  local layers="$root/layers" merged="$root/merged"
  mkdir -p "$root/run" "$layers" "$merged"
  chmod 755 "$root" "$root/run"
  HOST_ROOT[$name]="$root"
  host_start_init "$name"

  host_exec "$name" hostname "$name"
  host_exec "$name" ip link set lo up
  host_exec "$name" mount -t tmpfs -o mode=0755 layers "$layers"
  host_exec "$name" mkdir "$layers/upper" "$layers/work"
  host_exec "$name" mount -t overlay overlay \
    -o "lowerdir=/,upperdir=$layers/upper,workdir=$layers/work" "$merged" ||
    fail "host '$name': could not put a writable overlay over the machine's root"
  host_exec "$name" mount -t proc proc "$merged/proc"
  host_exec "$name" mount --rbind /dev "$merged/dev"
  host_exec "$name" mount -t tmpfs -o mode=1777 tmp "$merged/tmp"
  host_exec "$name" mount -t tmpfs -o mode=0755 run "$merged/run"
  HOST_CHROOT[$name]="$merged"
  host_write_hosts_file "$name"
  _host_install_filemaker_accounts "$name"
}
