#!/usr/bin/env bash
# Whole-process figures of the built program against the simulated repeater, on an Xvfb display
# of its own, measured with /proc and xdotool: idle CPU with the port open and sending off, CPU
# while sending HELP every 4 s, the time from start to a window that answers, and peak memory.
# Each figure is the median of RUNS runs (default 3). Then the receive-path benchmarks.
#
#   cmake --preset bench && cmake --build --preset bench && bench/process_figures.sh [BUILD_DIR]
# (default build/bench; a build/release tree from ./run gives the whole-process figures only)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/bench}
runs=${RUNS:-3}
seconds=${SECONDS_PER_FIGURE:-20}
bin=$build/bin
[ -x "$bin/Vemra" ] && [ -x "$bin/vemra-repeater" ] || { echo "build $build first (cmake --preset bench && cmake --build --preset bench)" >&2; exit 1; }

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# Xvfb on a display it picks itself.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 3>"$work/display" &
pids+=($!)
for _ in $(seq 200); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=":$(head -n 1 "$work/display")"
export QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY

cpu_ms() { # CPU time of all of a process's threads so far, in ms (schedstat counts nanoseconds)
    cat /proc/"$1"/task/*/schedstat | awk '{ ns += $1 } END { printf "%.3f", ns / 1e6 }'
}
now_ms() { date +%s%3N; }
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

idle=() sending=() startup=() rss=()
for run in $(seq "$runs"); do
    dir=$work/run$run
    mkdir -p "$dir"
    cp "$bin/Vemra" "$dir/"
    "$bin/vemra-repeater" --dir "$dir" >"$dir/sim.log" 2>&1 &
    sim=$!
    pids+=($sim)
    for _ in $(seq 200); do grep -q '^ready' "$dir/sim.log" && break; sleep 0.05; done

    start=$(now_ms)
    "$dir/Vemra" >/dev/null 2>&1 &
    vemra=$!
    pids+=($vemra)
    window=
    until [ -n "$window" ]; do
        window=$(xdotool search --onlyvisible --name 'Тестирование' 2>/dev/null | head -n 1 || true)
    done
    # The window answers once the program has handled a request made after it showed.
    xdotool getwindowgeometry "$window" >/dev/null
    startup+=($(($(now_ms) - start)))
    sleep 1

    c0=$(cpu_ms "$vemra"); sleep "$seconds"; c1=$(cpu_ms "$vemra")
    idle+=("$(awk -v a="$c0" -v b="$c1" -v s="$seconds" 'BEGIN { printf "%.3f", (b - a) / s }')")

    eval "$(xdotool getwindowgeometry --shell "$window")"
    xdotool mousemove --sync $((X + 60)) $((Y + 25)) click 1
    sleep 1
    c0=$(cpu_ms "$vemra"); sleep "$seconds"; c1=$(cpu_ms "$vemra")
    sending+=("$(awk -v a="$c0" -v b="$c1" -v s="$seconds" 'BEGIN { printf "%.3f", (b - a) / s }')")
    sent=$(grep -c ' HELP$' "$dir/sim.log" || true)

    rss+=($(awk '/^VmHWM:/ { print $2 }' "/proc/$vemra/status"))
    kill "$vemra" "$sim"
    wait "$vemra" "$sim" 2>/dev/null || true
    echo "run $run: startup ${startup[-1]} ms, idle ${idle[-1]} ms CPU/s, sending ${sending[-1]} ms CPU/s ($sent HELP sent), peak RSS ${rss[-1]} KiB" >&2
done

echo "Vemra whole-process figures, median of $runs runs ($seconds s per CPU figure):"
printf '  idle, port open, sending off:  %s ms CPU per second (goal < 0.5)\n' "$(printf '%s\n' "${idle[@]}" | median)"
printf '  sending HELP every 4 s:        %s ms CPU per second\n' "$(printf '%s\n' "${sending[@]}" | median)"
printf '  start to window answering:     %s ms (goal < 100)\n' "$(printf '%s\n' "${startup[@]}" | median)"
printf '  peak resident memory:          %s KiB\n' "$(printf '%s\n' "${rss[@]}" | median)"

# The receive path, from the component's and the panel's own benchmarks.
for figure in port_throughput bench_terminal_receive; do
    if [ -x "$build/bench/$figure" ]; then
        echo
        "$build/bench/$figure"
    fi
done
