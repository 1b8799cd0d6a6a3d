#!/usr/bin/env bash
# Runs a command on its own virtual display and returns its exit status. The server picks a free
# display number and reports it once it accepts connections, so a loaded machine never hands the
# command a display that is not ready yet.
set -u
command -v Xvfb >/dev/null || { echo "Xvfb is not installed"; exit 1; }
ready=$(mktemp)
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$ready" >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; wait $xvfb 2>/dev/null; rm -f "$ready"' EXIT
for _ in $(seq 1 300); do
    [ -s "$ready" ] && break
    sleep 0.1
done
[ -s "$ready" ] || { echo "Xvfb did not start within 30 s"; exit 1; }
DISPLAY=":$(head -n 1 "$ready")" "$@"
