# What the two chroot scripts share, sourced by them (deb_chroot.sh,
# autopkgtest_chroot.sh): the machine's apt sources, the bare bookworm root
# made once from them into the cache, and a throwaway folder for the root that
# goes on every exit with what was mounted in it. $who names the script in its
# messages.

# The machine's own mirror, as apt here is configured (deb822 or one-line form).
q1_apt_sources() {
  sources=()
  for f in /etc/apt/sources.list.d/*.sources /etc/apt/sources.list.d/*.list /etc/apt/sources.list; do
    [ -s "$f" ] && grep -qE '^[[:space:]]*(Types:|deb )' "$f" && sources+=("$f")
  done
  [ ${#sources[@]} -gt 0 ] || { echo "$who: no apt sources configured" >&2; exit 2; }
}

# base: the bare root's tarball in the cache folder $1, made if missing.
q1_bare_root() {
  mkdir -p "$1"
  base=$1/bookworm-buildd.tar
  if [ ! -f "$base" ]; then
    echo "$who: making the bare root ($base)" >&2
    # Snapshot mirrors' Release files are past their Valid-Until.
    mmdebstrap --quiet --variant=buildd --mode=root \
      --aptopt='Acquire::Check-Valid-Until "false"' \
      bookworm "$1/making.tar" "${sources[@]}"
    mv "$1/making.tar" "$base"
  fi
}

# work and root (inside it, made): gone on exit, unmounted first.
q1_work_root() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")
  root=$work/root
  trap q1_cleanup EXIT
  mkdir "$root"
}
q1_cleanup() {
  for m in dev/ptmx dev/pts proc; do umount "$root/$m" 2>/dev/null || true; done
  rm -rf --one-file-system "$work"
}
