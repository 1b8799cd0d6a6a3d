#!/usr/bin/env bash
# Starts the Standalone app on the display it is given (CTest runs this under run_under_xvfb.sh),
# checks that it is still running after a few seconds, interrupts it and expects a clean exit
# (status 0) soon after.
set -u
app="$1"
home=$(mktemp -d)   # keep the app's settings file out of the user's home
HOME="$home" "$app" >"$home/out.log" 2>&1 &
pid=$!
sleep 4
if ! kill -0 "$pid" 2>/dev/null; then
    wait "$pid"; status=$?
    echo "the app exited on its own with status $status"; cat "$home/out.log"; exit 1
fi

kill -INT "$pid"
for _ in $(seq 1 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then
    echo "the app did not quit within 10 s of the interrupt"; kill -9 "$pid"; exit 1
fi
wait "$pid"; status=$?
echo "started, ran 4 s and quit with status $status"
rm -rf "$home"
exit "$status"
