#!/usr/bin/env bash
# Sets up, builds, generates the demo scene and runs it: Kestrel shows the demo video of two
# markers on a desk, and Plover plays demo/script.txt at it over UDP on 127.0.0.1. With a
# display you watch Kestrel's window; without one (or with DEMO_HEADLESS=1) it runs on a
# virtual X server and writes screenshots to demo/out/screenshots/. It ends by itself after
# about 50 seconds (Esc in Kestrel's window ends it earlier) and leaves nothing running.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build
demo=$root/demo
out=$demo/out

bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" "$build"
bash "$demo/make_assets.sh" "$build" "$out"

kestrel=$build/viewer/Kestrel
plover=$build/sender/Plover
shots=$out/screenshots
logs=$out/logs
mkdir -p "$shots" "$logs"
rm -f "$shots"/*.png

pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

headless=${DEMO_HEADLESS:-}
if [ -z "$headless" ] && { [ -z "${DISPLAY:-}" ] || ! xdpyinfo >/dev/null 2>&1; }; then headless=1; fi
if [ -n "$headless" ]; then
    # A private virtual X server; -displayfd writes the display number it took.
    rm -f "$logs/display"
    Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp -noreset 3>"$logs/display" 2>"$logs/xvfb.log" &
    pids+=("$!")
    for _ in $(seq 1 200); do [ -s "$logs/display" ] && break; sleep 0.1; done
    [ -s "$logs/display" ] || { echo "demo: the virtual X server did not start (see $logs/xvfb.log)" >&2; exit 1; }
    export DISPLAY=:$(head -n1 "$logs/display")
    echo "demo: no display in use, running on the virtual X server $DISPLAY; screenshots go to $shots"
fi

# Kestrel prints to the terminal and to a log; line buffering makes the log follow live.
cd "$demo"
stdbuf -oL -eL "$kestrel" > >(tee "$logs/kestrel.log") 2>&1 &
kestrel_pid=$!
pids+=("$kestrel_pid")

window=""
for _ in $(seq 1 1200); do
    kill -0 "$kestrel_pid" 2>/dev/null || { echo "demo: Kestrel ended early (see $logs/kestrel.log)" >&2; exit 1; }
    window=$(xwininfo -name Kestrel 2>/dev/null | awk '/Window id:/ {print $4; exit}' || true)
    if [ -n "$window" ] && grep -q "start udpThread" "$logs/kestrel.log"; then break; fi
    window=""
    sleep 0.1
done
[ -n "$window" ] || { echo "demo: Kestrel's window did not appear (see $logs/kestrel.log)" >&2; exit 1; }
sleep 1.5

shot() {
    [ -n "$headless" ] || return 0
    if xwd -silent -id "$window" | convert xwd:- "$shots/$1.png"; then
        echo "demo: screenshot $shots/$1.png"
    else
        echo "demo: could not take the screenshot $1" >&2
    fi
}

# Plover's dialogue: host, main menu answer 1 (script file), the file, then 9 (end).
printf '127.0.0.1\n1\nout/script.txt\n9\n' | stdbuf -oL "$plover" > >(tee "$logs/plover.log") 2>&1 &
plover_pid=$!
pids+=("$plover_pid")
now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
start=$(now_ms)
at() {  # waits until $1 milliseconds after Plover started
    local left=$(( $1 - ($(now_ms) - start) ))
    [ "$left" -le 0 ] || sleep "$((left / 1000)).$(printf '%03d' $((left % 1000)))"
}

at 8000;  shot 01-texts           # the crate with a bubble greeting, the walker with a plaque
at 12500; shot 02-emerald         # marker 1 switched to the emerald; the walker at double pace
at 15500; shot 03-no-shadow       # the emerald without its shadow
at 20000; shot 04-light-left      # the light moved to the left: shadows fall the other way
at 22500; shot 05-leaning         # the figure moved 30 mm and leaning 25 degrees
at 30000; shot 06-blue-text       # a smaller blue text, lower over the emerald
at 35800; shot 07-wave            # the figure waving, fading out; the crate back on marker 1
at 41000; shot 08-goodbye         # a black Gothic goodbye over marker 2
wait "$plover_pid" || true
at 44000

# Esc in Kestrel's window ends it. On the virtual server the window under the pointer has the
# focus; on a desktop the window manager is asked to give it the focus first.
if [ -n "$headless" ]; then
    xdotool mousemove --window "$window" 320 240 key Escape || true
else
    xdotool windowactivate --sync "$window" key Escape 2>/dev/null || xdotool key --window "$window" Escape || true
fi
for _ in $(seq 1 100); do kill -0 "$kestrel_pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$kestrel_pid" 2>/dev/null; then
    echo "demo: Kestrel did not take the Esc key; ending it" >&2
    kill "$kestrel_pid"
fi
status=0
wait "$kestrel_pid" || status=$?
echo "demo: Kestrel ended with status $status; logs in $logs"
[ -z "$headless" ] || echo "demo: screenshots in $shots"
exit "$status"
