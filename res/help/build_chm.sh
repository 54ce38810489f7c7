#!/bin/sh
# Compiles the help project into a CHM:  build_chm.sh SOURCE_DIR OUTPUT_CHM WORK_DIR
#
# chmcmd writes the topics of the [ALIAS] contexts as absolute paths of the machine
# it runs on ("/home/.../main.htm"), which no help viewer finds inside the file.
# Run from a folder that is the root of its own file system, those paths become
# the file's own topic names ("/main.htm"). So the project is compiled inside a
# small chroot that holds the sources, chmcmd and the libraries it loads; where no
# chroot can be made, it is compiled in place and the context topics stay wrong.
set -eu
src=$1
out=$2
work=$3
chmcmd=$(command -v chmcmd)
real=$(readlink -f "$chmcmd")

rm -rf "$work"
mkdir -p "$work/root"
cp "$src"/*.hhp "$src"/*.hhc "$src"/*.htm "$work/root/"
cp "$real" "$work/root/chmcmd"
copy_lib() {
  [ -e "$1" ] || return 0
  mkdir -p "$work/root$(dirname "$1")"
  cp -L "$1" "$work/root$1"
}
for lib in $(ldd "$real" | grep -o '/[^ ]*'); do copy_lib "$lib"; done
# Loaded at run time, not named by ldd.
libdir=$(dirname "$(ldd "$real" | grep -o '/[^ ]*libc\.so[^ ]*' | head -n 1)")
for lib in libpthread.so.0 libdl.so.2; do copy_lib "$libdir/$lib"; done

if [ "$(id -u)" -eq 0 ]; then
  in_root="chroot $work/root /chmcmd"
else
  in_root="unshare -r chroot $work/root /chmcmd"
fi
if $in_root --no-html-scan quorlen1.hhp >"$work/chmcmd.log" 2>&1 && [ -f "$work/root/Quorlen1.chm" ]; then
  cp "$work/root/Quorlen1.chm" "$out"
else
  echo "build_chm: no chroot here; the help file's context topics will carry build paths" >&2
  mkdir -p "$work/inplace"
  cp "$src"/*.hhp "$src"/*.hhc "$src"/*.htm "$work/inplace/"
  (cd "$work/inplace" && "$chmcmd" --no-html-scan quorlen1.hhp >"$work/chmcmd.log" 2>&1)
  cp "$work/inplace/Quorlen1.chm" "$out"
fi
