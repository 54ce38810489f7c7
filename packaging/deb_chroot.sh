#!/usr/bin/env bash
# Builds a Debian source package as Debian's build daemons do: in a clean
# bookworm chroot (mmdebstrap --variant=buildd: essential, apt, build-essential)
# made from this machine's configured mirror, with the Build-Depends alone, as
# an ordinary user, in a network namespace where only loopback is up.
#
#   packaging/deb_chroot.sh DSC CACHE OUT
#
# CACHE keeps the bare chroot and, beside it, the chroot with the Build-Depends
# in, named by a digest of the Build-Depends lines: a second run unpacks that
# and builds; a change to Build-Depends makes a new one from the bare chroot,
# so what is missing from them fails here as on a daemon. The packages and the
# build log go to OUT. Needs root (chroot, mounts, namespaces) and mmdebstrap.
set -euo pipefail
who=deb-chroot
# shellcheck source=packaging/chroot_common.sh
. "$(dirname "$0")/chroot_common.sh"

[ $# -eq 3 ] || { echo "usage: $0 DSC CACHE OUT" >&2; exit 2; }
dsc=$(readlink -f "$1")
cache=$(readlink -m "$2")
out=$(readlink -m "$3")
[ -f "$dsc" ] || { echo "deb-chroot: $1: no such source package" >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || { echo "deb-chroot: needs root (chroot, mounts, namespaces)" >&2; exit 2; }

q1_apt_sources

mkdir -p "$out"
q1_bare_root "$cache"

key=$(sed -n '/^Build-Depends/,/^[A-Z]/p' "$dsc" | sha256sum | cut -c1-16)
deps=$cache/bookworm-buildd-deps-$key.tar
q1_work_root q1-deb-chroot

if [ ! -f "$deps" ]; then
  echo "deb-chroot: installing the Build-Depends into a copy of the bare chroot" >&2
  tar -C "$root" -xf "$base"
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  cp "$dsc" "$root/tmp/"
  unshare --mount --fork sh -c '
    mount -t proc proc "$1/proc"
    chroot "$1" apt-get -qq update
    DEBIAN_FRONTEND=noninteractive chroot "$1" apt-get -qq -y --no-install-recommends build-dep "/tmp/$2" >/dev/null
    chroot "$1" apt-get -qq clean
    umount "$1/proc"' sh "$root" "$(basename "$dsc")"
  rm -f "$root/tmp/$(basename "$dsc")" "$root/etc/resolv.conf"
  rm -rf "$root"/var/lib/apt/lists/*
  tar -C "$root" --numeric-owner -cf "$cache/making.tar" .
  mv "$cache/making.tar" "$deps"
  rm -rf --one-file-system "$root" && mkdir "$root"
fi

tar -C "$root" -xf "$deps"
# The builder: an ordinary user of its own, as a daemon's is.
echo "builder:x:2000:2000:package builder:/build:/bin/sh" >>"$root/etc/passwd"
echo "builder:x:2000:" >>"$root/etc/group"
mkdir "$root/build"
srcdir=$(dirname "$dsc")
cp "$dsc" "$root/build/"
sed -n '/^Files:/,/^[A-Z]/s/^ [0-9a-f]* [0-9]* //p' "$dsc" | while read -r f; do
  cp "$srcdir/$f" "$root/build/"
done
chown -R 2000:2000 "$root/build"

jobs=${JOBS:-$(nproc)}
log=$out/build.log
echo "deb-chroot: building as builder, loopback only (log: $log)" >&2
set +e
unshare --net --mount --pid --uts --ipc --fork sh -c '
  ip link set lo up
  mount -t proc proc "$1/proc"
  mount -t devpts -o newinstance,ptmxmode=0666,mode=0620,gid=5 devpts "$1/dev/pts"
  mount --bind "$1/dev/pts/ptmx" "$1/dev/ptmx"
  exec chroot "$1" setpriv --reuid=2000 --regid=2000 --clear-groups \
    env -i HOME=/build PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8 \
        DEB_BUILD_OPTIONS="parallel=$2" \
    sh -c "cd /build && dpkg-source -x --skip-patches *.dsc src >/dev/null && cd src && dpkg-buildpackage -us -uc -b"' \
  sh "$root" "$jobs" >"$log" 2>&1
rc=$?
set -e
if [ $rc -ne 0 ]; then
  tail -n 40 "$log" >&2
  echo "deb-chroot: the build failed (exit $rc); the whole log is $log" >&2
  exit 1
fi
rm -f "$out"/*.deb
cp "$root"/build/*.deb "$out/"
grep -E '^(100%|[0-9]+% tests passed)' "$log" >&2 || true
ls -1 "$out"/*.deb
