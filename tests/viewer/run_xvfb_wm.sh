#!/bin/sh
# Runs a command on a virtual X display of its own of the size given, under a
# small window manager (openbox), so that windows get a frame and a place as on
# a desktop; then ends both by their process ids.
#   run_xvfb_wm.sh WIDTHxHEIGHT COMMAND [ARG]...
set -eu
size=$1
shift
fifo=$(mktemp -u)
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp 3>"$fifo" 2>/dev/null &
xvfb=$!
read -r display <"$fifo"
rm -f "$fifo"
wm=""
trap 'kill $wm "$xvfb" 2>/dev/null || true; wait 2>/dev/null || true' EXIT
export DISPLAY=":$display"
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
# The window manager has taken the display once it names itself on the root.
tries=0
until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
  tries=$((tries + 1))
  if [ "$tries" -gt 400 ]; then
    echo "run_xvfb_wm.sh: the window manager did not start" >&2
    exit 1
  fi
  sleep 0.05
done
QT_QPA_PLATFORM=xcb "$@"
