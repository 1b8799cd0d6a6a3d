#!/usr/bin/env bash
# Runs a command on its own virtual display and returns its exit status.
set -u
command -v Xvfb >/dev/null || { echo "Xvfb is not installed"; exit 1; }
display=":$((90 + RANDOM % 400))"
Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; wait $xvfb 2>/dev/null' EXIT
sleep 1
DISPLAY="$display" "$@"
