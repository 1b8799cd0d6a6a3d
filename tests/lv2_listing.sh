#!/usr/bin/env bash
# Lists the built LV2 bundle with Debian's lilv-utils, as a person checking an install would:
# lv2ls must name the plug-in and lv2info must show it as an instrument with two audio outputs, an
# event input, the state interface and the bundle's own binary.
set -u
folder="$(cd "$1" && pwd)" # the folder that holds Tarnhook.lv2
uri="https://kestrelon.example/plugins/tarnhook"
command -v lv2ls >/dev/null || { echo "lv2ls is not installed (package lilv-utils)"; exit 1; }
export LV2_PATH="$folder"

fail=0
expect() { # what, text, pattern
    if ! grep -qE -- "$3" <<<"$2"; then
        echo "missing: $1"
        fail=1
    fi
}

listed=$(lv2ls)
expect "the plug-in in lv2ls" "$listed" "^$uri\$"

info=$(lv2info "$uri" 2>&1)
echo "$info" | sed -n '1,12p'
expect "its name" "$info" "Name: +Tarnhook$"
expect "its author" "$info" "Author: +Kestrelon$"
expect "the author's homepage" "$info" "Author Homepage: +https://kestrelon.example$"
expect "its binary in the bundle" "$info" "Binary: +file://$folder/Tarnhook.lv2/libTarnhook.so"
expect "the state interface" "$info" "Extension Data: +http://lv2plug.in/ns/ext/state#interface"
expect "the left output" "$info" "Symbol: +audio_out_1"
expect "the right output" "$info" "Symbol: +audio_out_2"
expect "the event input" "$info" "Symbol: +in$"
outputs=$(grep -c "lv2core#AudioPort" <<<"$info")
[ "$outputs" -eq 2 ] || { echo "expected 2 audio ports, found $outputs"; fail=1; }
[ "$fail" -eq 0 ] && echo "lv2ls and lv2info list the plug-in, its ports and its state interface"
exit "$fail"
