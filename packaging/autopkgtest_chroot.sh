#!/usr/bin/env bash
# Runs the source package's autopkgtests (debian/tests) on its built packages
# with autopkgtest's null virt server, inside a throwaway bookworm root made
# from this machine's configured mirror, so nothing is installed on the machine
# itself: the packages, the tests' Depends and autopkgtest go into the root,
# which is removed afterwards.
#
#   packaging/autopkgtest_chroot.sh CACHE OUT DSC DEB...
#
# CACHE keeps the bare root (bookworm-buildd.tar, as make deb-chroot makes and
# shares); OUT gets autopkgtest's output folder (its summary and each test's
# log). Needs root (chroot, mounts, namespaces) and mmdebstrap.
set -euo pipefail
who=autopkgtest-chroot
# shellcheck source=packaging/chroot_common.sh
. "$(dirname "$0")/chroot_common.sh"

[ $# -ge 4 ] || { echo "usage: $0 CACHE OUT DSC DEB..." >&2; exit 2; }
cache=$(readlink -m "$1")
out=$(readlink -m "$2")
dsc=$(readlink -f "$3")
shift 3
[ -f "$dsc" ] || { echo "autopkgtest-chroot: $dsc: no such source package" >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || { echo "autopkgtest-chroot: needs root (chroot, mounts, namespaces)" >&2; exit 2; }

q1_apt_sources

q1_bare_root "$cache"

q1_work_root q1-autopkgtest
tar -C "$root" -xf "$base"
cp /etc/resolv.conf "$root/etc/resolv.conf"
mkdir "$root/srv/test"
cp "$dsc" "$root/srv/test/"
sed -n '/^Files:/,/^[A-Z]/s/^ [0-9a-f]* [0-9]* //p' "$dsc" | while read -r f; do
  cp "$(dirname "$dsc")/$f" "$root/srv/test/"
done
debs=()
for deb in "$@"; do
  cp "$deb" "$root/srv/test/"
  debs+=("/srv/test/$(basename "$deb")")
done

set +e
unshare --mount --pid --uts --ipc --fork sh -c '
  root=$1; shift
  mount -t proc proc "$root/proc"
  mount -t devpts -o newinstance,ptmxmode=0666,mode=0620,gid=5 devpts "$root/dev/pts"
  mount --bind "$root/dev/pts/ptmx" "$root/dev/ptmx"
  chroot "$root" apt-get -qq update &&
  DEBIAN_FRONTEND=noninteractive chroot "$root" apt-get -qq -y --no-install-recommends \
    install autopkgtest >/dev/null &&
  exec chroot "$root" env -i PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin LANG=C.UTF-8 \
    autopkgtest --output-dir /srv/out "/srv/test/$(basename "$0")" "$@" -- null' \
  "$(basename "$dsc")" "$root" "${debs[@]}"
rc=$?
set -e
rm -rf "$out"
[ -d "$root/srv/out" ] && cp -r "$root/srv/out" "$out"
[ -f "$out/summary" ] && cat "$out/summary" >&2
exit $rc
