#!/usr/bin/env bash
# A picture of quorlen1-view showing a built-in demo screen, taken on a virtual
# X display of its own (make docs).
#   scripts/view_shot.sh VIEW_PROGRAM OUT.png [SCREEN]
set -euo pipefail
view=$1
out=$2
screen=${3:-vga16}
work=$(mktemp -d)
xvfb_pid=
view_pid=
cleanup() {
  if [ -n "$view_pid" ]; then kill "$view_pid" 2>/dev/null || true; wait "$view_pid" 2>/dev/null || true; fi
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb_pid=$!
read -r display <"$work/display"
export DISPLAY=":$display" QT_QPA_PLATFORM=xcb XDG_CONFIG_HOME="$work/config"
"$view" "demo:$screen" 2>/dev/null &
view_pid=$!
title="demo:$screen — quorlen1-view"
geometry=
for _ in $(seq 100); do
  if geometry=$(xwininfo -name "$title" 2>/dev/null); then break; fi
  sleep 0.1
done
[ -n "$geometry" ] || { echo "view_shot: the window did not appear" >&2; exit 1; }
sleep 2  # a few live frames
w=$(sed -n 's/^ *Width: //p' <<<"$geometry")
h=$(sed -n 's/^ *Height: //p' <<<"$geometry")
x=$(sed -n 's/^ *Absolute upper-left X: *//p' <<<"$geometry")
y=$(sed -n 's/^ *Absolute upper-left Y: *//p' <<<"$geometry")
import -window root -crop "${w}x${h}+${x}+${y}" +repage "$out"
