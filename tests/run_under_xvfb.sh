#!/usr/bin/env bash
# Runs a command on its own virtual display and returns its exit status. The server reports its
# display once it accepts connections, so a loaded machine never hands the command a display that
# is not ready yet.
#
# The display is never :0: a test process started without DISPLAY (the headless half of the suite,
# which CTest runs beside this one) is connected to :0 by the framework all the same, and would
# find this server there and open windows on it, unprepared for them.
set -u
command -v Xvfb >/dev/null || { echo "Xvfb is not installed"; exit 1; }
ready=$(mktemp)
xvfb=""
trap '[ -n "$xvfb" ] && kill $xvfb 2>/dev/null; [ -n "$xvfb" ] && wait $xvfb 2>/dev/null; rm -f "$ready"' EXIT

# A free display number from 100 up, starting at a place of this process's own so that runs
# started together seldom try the same ones; a number taken meanwhile makes the server exit at once.
first=$((100 + $$ % 800))
for attempt in $(seq 0 49); do
    number=$((first + attempt))
    : >"$ready"
    Xvfb ":$number" -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$ready" >/dev/null 2>&1 &
    xvfb=$!
    for _ in $(seq 1 300); do
        [ -s "$ready" ] && break
        kill -0 $xvfb 2>/dev/null || break
        sleep 0.1
    done
    [ -s "$ready" ] && break
    kill $xvfb 2>/dev/null # taken (it has exited), or too slow to start: the next number
    wait $xvfb 2>/dev/null
    xvfb=""
done
[ -s "$ready" ] || { echo "Xvfb did not start on any display from :$first within 50 tries"; exit 1; }
DISPLAY=":$(head -n 1 "$ready")" "$@"
