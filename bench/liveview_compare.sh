#!/usr/bin/env bash
# Live-view CPU per stream: the control's video window (liveview-demo: receive, decode, convert,
# scale, present) beside ffplay showing the same stream at the same window size, both on one
# private Xvfb this script starts and stops by its pid. The stream is a pre-encoded 1080p30
# H.264 file at 8 Mbit/s with x264's B-frames, as cameras send them (made once; -n makes and plays
# one without B-frames instead), served by tools/camsim, one camera per run so every run starts
# at the beginning of the file.
#
#   bench/liveview_compare.sh [-d SECONDS] [-b BUILD_DIR] [-n]
#
# Runs 1 stream in a 960x540 window and 16 streams in 16 windows of 480x270. Prints, per run,
# the CPU time per stream as a percentage of one core for both, for ours the frames received
# and the pictures handed to the renderer (its DrawFrame calls: a picture not handed over is a
# dropped frame; whether it then reached the screen is not counted), for ffplay the frames it
# dropped as its own status line counts them, and the X server's CPU over the same time: we
# draw through it (its share is not in our figure), ffplay draws with OpenGL, which under Xvfb
# is Mesa's llvmpipe software renderer inside ffplay's own process (most of its figure).
# Both clocks start on the same event: every window has shown a picture (ours: its first picture
# drawn; ffplay: its status line's clock has started).
#
# Then the same streams without drawing: liveview_decode_bench (our connection, pipeline and
# decoder, pictures dropped) beside `ffmpeg -threads 1 -i URL -an -f null -` (FFmpeg's receive
# and decode, pictures dropped), both clocks started once every stream has given a picture. Both
# decode each stream on one thread: ours always does (a frame thread more would hold every
# picture back a frame), and FFmpeg's default of a frame thread per core would compare its
# threading, not its decoding. Not `ffplay -nodisp`: that turns video off altogether, so it
# would decode nothing.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
SECONDS_PER_RUN=20
BUILD=$ROOT/build/release
BFRAMES=default
while getopts "d:b:n" opt; do
    case $opt in
        d) SECONDS_PER_RUN=$OPTARG ;;
        b) BUILD=$OPTARG ;;
        n) BFRAMES=none ;;
        *) sed -n '2,27p' "$0" >&2; exit 2 ;;
    esac
done
DEMO=$BUILD/control/ui/liveview-demo
NODRAW=$BUILD/bench/liveview_decode_bench
PYTHON=/usr/bin/python3
CAMSIM=$ROOT/tools/camsim/camsim.py
for tool in "$DEMO" "$NODRAW"; do
    [[ -x $tool ]] ||
        { echo "missing $tool (cmake --build $BUILD --target liveview-demo liveview_decode_bench)" >&2; exit 1; }
done
for tool in ffmpeg ffplay Xvfb; do
    command -v $tool >/dev/null || { echo "missing $tool" >&2; exit 1; }
done

LENGTH=$(( SECONDS_PER_RUN + 15 > 60 ? SECONDS_PER_RUN + 15 : 60 ))
CACHE=$ROOT/build/bench
FILE=$CACHE/h264_1080p30_8M_${LENGTH}s_bframes-$BFRAMES.mkv
BFRAME_OPTION=()
[[ $BFRAMES == none ]] && BFRAME_OPTION=(-bf 0)
mkdir -p "$CACHE"
if [[ ! -s $FILE ]]; then
    echo "making $FILE (once)" >&2
    ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=30 -t "$LENGTH" \
        -c:v libx264 -preset veryfast "${BFRAME_OPTION[@]}" -b:v 8M -maxrate 8M -bufsize 4M -g 30 \
        -pix_fmt yuv420p "$FILE.part.mkv"
    mv "$FILE.part.mkv" "$FILE"
fi

# A player stuck in a futex no longer answers SIGTERM: stop_process kills it after 5 s.
# shellcheck source=bench/processes.sh
source "$ROOT/bench/processes.sh"

WORK=$(mktemp -d)
XVFB_PID=
CAM_PID=
CAM_FD=
PIDS=()  # the measured ffplay or ffmpeg processes of the run under way
cleanup() {
    set +e
    [[ -n $CAM_FD ]] && exec {CAM_FD}>&-
    for pid in "${PIDS[@]}" $CAM_PID $XVFB_PID; do
        stop_process "$pid"
    done
    rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Xvfb picks a free display and writes it to the fd it is given (its standard output here).
Xvfb -displayfd 1 -screen 0 1920x1080x24 -nolisten tcp >"$WORK/display" 2>"$WORK/xvfb.err" &
XVFB_PID=$!
for _ in $(seq 100); do
    [[ -s $WORK/display ]] && break
    sleep 0.1
done
export DISPLAY=":$(head -n 1 "$WORK/display")"
[[ $DISPLAY != ":" ]] || { echo "Xvfb did not start" >&2; cat "$WORK/xvfb.err" >&2; exit 1; }
export QT_QPA_PLATFORM=xcb QT_ACCESSIBILITY=0 QT_QPA_PLATFORMTHEME=generic
# No sound server: the file carries no sound, and neither side may reach the user's.
export PULSE_SERVER=unix:$WORK/no-sound-server SDL_AUDIODRIVER=dummy

start_camera() {
    mkfifo "$WORK/cam.in"
    "$PYTHON" "$CAMSIM" --port 0 --mount "/file=file:$FILE" --lifetime $(( SECONDS_PER_RUN * 2 + 120 )) \
        <"$WORK/cam.in" >"$WORK/cam.out" 2>"$WORK/cam.err" &
    CAM_PID=$!
    exec {CAM_FD}>"$WORK/cam.in"
    PORT=
    for _ in $(seq 100); do
        PORT=$(awk '/^READY /{print $2}' "$WORK/cam.out")
        [[ -n $PORT ]] && break
        sleep 0.1
    done
    [[ -n $PORT ]] || { echo "camsim did not start" >&2; cat "$WORK/cam.err" >&2; exit 1; }
}
stop_camera() {
    exec {CAM_FD}>&-
    CAM_FD=
    stop_process "$CAM_PID"
    CAM_PID=
    rm -f "$WORK/cam.in" "$WORK/cam.out"
}

TICKS=$(getconf CLK_TCK)
# User+system clock ticks of the given processes, from /proc.
ticks_of() {
    local sum=0 pid
    for pid in "$@"; do
        sum=$(( sum + $(awk '{print $14 + $15}' "/proc/$pid/stat" 2>/dev/null || echo 0) ))
    done
    echo "$sum"
}

# Waits until every file given holds a line matching the pattern (at most 60 s); else says so and
# ends the script: a run whose processes did not all start has no figure.
wait_for_all() {
    local pattern=$1 f all
    shift
    for _ in $(seq 600); do
        all=1
        for f in "$@"; do
            tr '\r' '\n' <"$f" 2>/dev/null | grep -Eq "$pattern" || { all=0; break; }
        done
        (( all )) && return 0
        sleep 0.1
    done
    echo "not every process started within 60 s; no figure for this run" >&2
    for f in "$@"; do
        tr '\r' '\n' <"$f" 2>/dev/null | grep . | tail -n 3 >&2
    done
    exit 1
}

# Stops the measured processes (with SIGNAL, default TERM), each killed when it does not go.
stop_measured() {
    local pid
    for pid in "${PIDS[@]}"; do
        stop_process "$pid" "$@"
    done
    PIDS=()
}

# Ours: one process, N windows; it reports its own CPU from when every window is live.
run_ours() {
    local n=$1 size=$2 x0 line
    start_camera
    x0=$(ticks_of "$XVFB_PID")
    # A demo whose windows did not all go live ends without a figure, and so does the script.
    line=$("$DEMO" --url "rtsp://127.0.0.1:$PORT/file" --windows "$n" --size "$size" \
        --seconds "$SECONDS_PER_RUN" 2>"$WORK/ours.err" | tail -n 1) ||
        { cat "$WORK/ours.err" >&2; exit 1; }
    # The demo's own figures are from when every window is live; the X server's from its start,
    # a few seconds more, so its share is an upper bound.
    echo "$line" | sed 's/ pictures=/ pictures_to_renderer=/'
    awk -v c=$(( $(ticks_of "$XVFB_PID") - x0 )) -v t="$TICKS" -v n="$n" \
        'BEGIN{printf "        X server over the whole run (start-up too): cpu_s=%.2f\n", c/t}'
    stop_camera
}

# ffplay: N processes, measured from /proc once every one's clock runs, over the same time.
run_ffplay() {
    local n=$1 size=$2 w h i frames_dropped=0
    w=${size%x*}
    h=${size#*x}
    start_camera
    for i in $(seq "$n"); do
        # -stats: without it ffplay prints no status line at this log level, and its drops go
        # uncounted.
        ffplay -loglevel error -stats -rtsp_transport tcp -an -x "$w" -y "$h" \
            -left $(( (i - 1) % 4 * w )) -top $(( (i - 1) / 4 * h )) -noborder \
            "rtsp://127.0.0.1:$PORT/file" </dev/null 2>"$WORK/ffplay.$i.err" &
        PIDS+=($!)
    done
    # The status line's first field is the clock, "nan" until a picture is shown.
    local errs=()
    for i in $(seq "$n"); do errs+=("$WORK/ffplay.$i.err"); done
    wait_for_all '^ *[0-9]+\.[0-9]+ ' "${errs[@]}"
    local before after x0 x1
    before=$(ticks_of "${PIDS[@]}")
    x0=$(ticks_of "$XVFB_PID")
    sleep "$SECONDS_PER_RUN"
    after=$(ticks_of "${PIDS[@]}")
    x1=$(ticks_of "$XVFB_PID")
    for i in $(seq "$n"); do
        tr '\r' '\n' <"$WORK/ffplay.$i.err" | grep -v "fd=" | grep . | head -n 3 >&2 || true
    done
    stop_measured
    # ffplay's status line: "... fd=  N ..." counts the frames it dropped. A process that printed
    # none has no count, and then neither has the run.
    local counted=0
    for i in $(seq "$n"); do
        local fd
        fd=$(tr '\r' '\n' <"$WORK/ffplay.$i.err" | awk '/fd=/{for(k=1;k<=NF;k++) if($k ~ /^fd=/){v=$k; sub("fd=","",v); if(v=="") v=$(k+1); last=v; seen=1}} END{if(seen) print last+0}')
        [[ -n $fd ]] || continue
        counted=$(( counted + 1 ))
        frames_dropped=$(( frames_dropped + fd ))
    done
    local dropped=unmeasured
    (( counted == n )) && dropped=$frames_dropped
    stop_camera
    awk -v c=$(( after - before )) -v t="$TICKS" -v s="$SECONDS_PER_RUN" -v n="$n" -v d="$dropped" \
        -v x=$(( x1 - x0 )) \
        'BEGIN{printf "ffplay: cpu_s=%.2f cpu_per_stream_pct=%.1f dropped=%s (llvmpipe drawing included)\n        X server over the same window: cpu_s=%.2f\n", c/t, 100*c/t/s/n, d, x/t}'
}

# Without drawing: ours (its own CPU from when every stream has given a picture) beside N
# `ffmpeg -f null` decoders measured from /proc once each has counted a frame.
run_nodraw() {
    local n=$1 i errs=() line
    start_camera
    line=$("$NODRAW" --url "rtsp://127.0.0.1:$PORT/file" --streams "$n" \
        --seconds "$SECONDS_PER_RUN" 2>"$WORK/nodraw.err" | tail -n 1) ||
        { cat "$WORK/nodraw.err" >&2; exit 1; }
    echo "ours, no window: $line"
    stop_camera
    start_camera
    for i in $(seq "$n"); do
        ffmpeg -nostdin -loglevel error -stats -rtsp_transport tcp -threads 1 \
            -i "rtsp://127.0.0.1:$PORT/file" -an -f null - 2>"$WORK/ffdec.$i.err" &
        PIDS+=($!)
        errs+=("$WORK/ffdec.$i.err")
    done
    wait_for_all 'frame= *[1-9]' "${errs[@]}"
    local before after f0 f1
    f0=$(for e in "${errs[@]}"; do tr '\r' '\n' <"$e" | grep -o 'frame= *[0-9]*' | tail -1 | tr -dc '0-9'; echo; done | awk '{t += $1} END {print t}')
    before=$(ticks_of "${PIDS[@]}")
    sleep "$SECONDS_PER_RUN"
    after=$(ticks_of "${PIDS[@]}")
    f1=$(for e in "${errs[@]}"; do tr '\r' '\n' <"$e" | grep -o 'frame= *[0-9]*' | tail -1 | tr -dc '0-9'; echo; done | awk '{t += $1} END {print t}')
    stop_measured INT
    stop_camera
    awk -v c=$(( after - before )) -v t="$TICKS" -v s="$SECONDS_PER_RUN" -v n="$n" \
        -v f=$(( f1 - f0 )) \
        'BEGIN{printf "ffmpeg -threads 1 -f null: cpu_s=%.2f cpu_per_stream_pct=%.1f pictures=%d\n", c/t, 100*c/t/s/n, f}'
}

echo "1080p30 H.264 8 Mbit/s, B-frames: $BFRAMES, ${SECONDS_PER_RUN} s per run, display $DISPLAY"
RUNS=${RUNS:-"1:960x540 16:480x270"}
for run in $RUNS; do
    run=${run/:/ }
    set -- $run
    echo "--- $1 stream(s), windows of $2"
    # Not in a subshell: a failed run ends the script, and its cleanup stops the camera.
    run_ours "$1" "$2" >"$WORK/ours.out"
    echo "ours:   $(cat "$WORK/ours.out")"
    run_ffplay "$1" "$2"
    echo "--- $1 stream(s) without drawing"
    run_nodraw "$1"
done
