#!/bin/sh
# Runs a command on a virtual X display of its own (Xvfb picks a free one and
# says which), then ends that Xvfb by its process id.
#   run_xvfb.sh COMMAND [ARG]...
set -eu
fifo=$(mktemp -u)
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp 3>"$fifo" 2>/dev/null &
xvfb=$!
read -r display <"$fifo"
rm -f "$fifo"
trap 'kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true' EXIT
DISPLAY=":$display" QT_QPA_PLATFORM=xcb "$@"
