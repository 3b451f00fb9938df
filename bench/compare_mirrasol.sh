#!/usr/bin/env bash
# Mirrasol's receive CPU beside Tolvane's on the same stream: N interleaved 1080p30 H.264
# streams from camsim (a pre-encoded file, so the server spends no CPU encoding), received by
# stream_bench (libtolvane) and by mirrasol_stream_bench (libmirrasol), a fresh camera per run.
# Both libraries share one receive path, so their figures should match.
#
#   bench/compare_mirrasol.sh [-d SECONDS] [-n "1 16"] [-b BUILD_DIR]
#
# Use a Release build for figures (cmake -DCMAKE_BUILD_TYPE=Release -B build/release).
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$ROOT/build/release
SECONDS_PER_RUN=20
COUNTS="1 16"
while getopts "d:n:b:" option; do
    case $option in
        d) SECONDS_PER_RUN=$OPTARG ;;
        n) COUNTS=$OPTARG ;;
        b) BUILD=$(cd "$OPTARG" && pwd) ;;
        *) exit 2 ;;
    esac
done
[[ $SECONDS_PER_RUN =~ ^[0-9]+$ && $SECONDS_PER_RUN -ge 1 && $SECONDS_PER_RUN -le 1800 ]] ||
    { echo "seconds: 1..1800" >&2; exit 2; }
for n in $COUNTS; do
    [[ $n =~ ^[0-9]+$ && $n -ge 1 && $n -le 256 ]] || { echo "stream counts: 1..256" >&2; exit 2; }
done

PYTHON=/usr/bin/python3  # Debian's, which has gi
CAMSIM=$ROOT/tools/camsim/camsim.py
TOLVANE=$BUILD/bench/stream_bench
MIRRASOL=$BUILD/bench/mirrasol_stream_bench
for tool in "$TOLVANE" "$MIRRASOL" "$PYTHON"; do
    [[ -x $tool ]] || { echo "missing $tool (build: cmake --build $BUILD)" >&2; exit 1; }
done
command -v ffmpeg >/dev/null || { echo "missing ffmpeg" >&2; exit 1; }

LENGTH=$(( SECONDS_PER_RUN + 15 > 60 ? SECONDS_PER_RUN + 15 : 60 ))
CACHE=$ROOT/build/bench
FILE=$CACHE/h264_1080p30_8M_${LENGTH}s_bframes-none.mkv
mkdir -p "$CACHE"
if [[ ! -s $FILE ]]; then
    echo "making $FILE (once)" >&2
    ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=30 -t "$LENGTH" \
        -c:v libx264 -preset veryfast -bf 0 -b:v 8M -maxrate 8M -bufsize 4M -g 30 \
        -pix_fmt yuv420p "$FILE.part.mkv"
    mv "$FILE.part.mkv" "$FILE"
fi

WORK=$(mktemp -d)
CAM_PID=
CAM_FD=
stop_camera() {
    [[ -n $CAM_FD ]] && exec {CAM_FD}>&-
    CAM_FD=
    if [[ -n $CAM_PID ]]; then
        kill -TERM "$CAM_PID" 2>/dev/null || true
        wait "$CAM_PID" 2>/dev/null || true
    fi
    CAM_PID=
    rm -f "$WORK/cam.in" "$WORK/cam.out"
}
trap 'stop_camera; rm -rf "$WORK"' EXIT
trap 'exit 130' INT TERM

start_camera() {
    mkfifo "$WORK/cam.in"
    "$PYTHON" "$CAMSIM" --port 0 --mount "/file=file:$FILE" \
        --lifetime $(( SECONDS_PER_RUN * 2 + 120 )) \
        <"$WORK/cam.in" >"$WORK/cam.out" 2>"$WORK/cam.err" &
    CAM_PID=$!
    exec {CAM_FD}>"$WORK/cam.in"
    PORT=
    for _ in $(seq 100); do
        PORT=$(awk '/^READY /{print $2}' "$WORK/cam.out")
        [[ -n $PORT ]] && break
        sleep 0.1
    done
    [[ -n $PORT ]] || { echo "camsim did not start:" >&2; cat "$WORK/cam.err" >&2; exit 1; }
}

field() { awk -F= -v k="$1" '$1 == k {print $2}' "$2"; }

printf "%-8s %7s %12s %14s %12s\n" library streams window_fps cpu_%_per_str frames_lost
for n in $COUNTS; do
    for lib in tolvane mirrasol; do
        start_camera
        bench=$TOLVANE
        [[ $lib == mirrasol ]] && bench=$MIRRASOL
        "$bench" --url "rtsp://127.0.0.1:$PORT/file" --streams "$n" \
            --seconds "$SECONDS_PER_RUN" --fps 30 >"$WORK/$lib.$n" 2>"$WORK/$lib.$n.err" || true
        stop_camera
        awk -v lib="$lib" -v n="$n" \
            -v frames="$(field window_frames "$WORK/$lib.$n")" \
            -v secs="$(field window_s "$WORK/$lib.$n")" \
            -v cpu="$(field window_cpu_s "$WORK/$lib.$n")" \
            -v lost="$(field frames_lost "$WORK/$lib.$n")" \
            'BEGIN { printf "%-8s %7d %12.2f %14.3f %12s\n", lib, n, frames / secs / n,
                     100 * cpu / secs / n, lost }'
    done
done
