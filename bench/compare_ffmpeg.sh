#!/bin/bash
# Side by side on 127.0.0.1: N streams of one 1080p30 8 Mbit/s H.264 file received by
# stream_bench (libtolvane), by N `ffmpeg -c copy -f null` processes and by floor_reader (a
# hand-made handshake and one epoll thread that drops the bytes: the floor), for the same time.
# Prints per N: CPU seconds of the three, ours against FFmpeg and against the floor, over the
# whole run and in the steady state (FFmpeg's start-up taken out), CPU per stream-second, peak
# memory counted alike for both (PSS), and the frames we lost, missed at the start and still
# held at the end.
#
#   bench/compare_ffmpeg.sh [-d SECONDS] [-n "1 16 64"] [-m interleaved|udp|http] [-b BUILD_DIR]
#                           [-B]
#
# -B: the file without B-frames (frames arrive in presentation order). A backlog shows as a
# lag that grows with the run: run 300 s or more to see it.
# Needs a Release build (build/release by default), ffmpeg, GNU time (/usr/bin/time) and the
# camsim packages. The file is made once and kept under build/bench/.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
SECONDS_PER_RUN=20
COUNTS="1 16 64"
MODE=interleaved
BUILD=$ROOT/build/release
BFRAMES=default
while getopts "d:n:m:b:Bh" opt; do
    case $opt in
        d) SECONDS_PER_RUN=$OPTARG ;;
        n) COUNTS=$OPTARG ;;
        m) MODE=$OPTARG ;;
        b) BUILD=$OPTARG ;;
        B) BFRAMES=none ;;
        *) sed -n '2,16p' "$0"; exit 2 ;;
    esac
done
[[ $SECONDS_PER_RUN =~ ^[0-9]+$ && $SECONDS_PER_RUN -ge 1 && $SECONDS_PER_RUN -le 1800 ]] ||
    { echo "seconds: 1..1800" >&2; exit 2; }
for n in $COUNTS; do
    [[ $n =~ ^[0-9]+$ && $n -ge 1 && $n -le 256 ]] || { echo "stream counts: 1..256" >&2; exit 2; }
done

case $MODE in
    interleaved) FFMPEG_TRANSPORT=tcp ;;
    udp) FFMPEG_TRANSPORT=udp ;;
    http) FFMPEG_TRANSPORT=http ;;
    *) echo "mode: interleaved, udp or http" >&2; exit 2 ;;
esac

BENCH=$BUILD/bench/stream_bench
FLOOR=$BUILD/bench/floor_reader
PYTHON=/usr/bin/python3  # Debian's, which has gi
CAMSIM=$ROOT/tools/camsim/camsim.py
TIME=/usr/bin/time
for tool in "$BENCH" "$FLOOR"; do
    [[ -x $tool ]] || { echo "missing $tool (build: cmake --build $BUILD)" >&2; exit 1; }
done
for tool in "$TIME" "$PYTHON"; do
    [[ -x $tool ]] || { echo "missing $tool (install: scripts/deps)" >&2; exit 1; }
done
command -v ffmpeg >/dev/null || { echo "missing ffmpeg" >&2; exit 1; }

# The file outlasts a run with room for connecting 64 streams.
LENGTH=$(( SECONDS_PER_RUN + 15 > 60 ? SECONDS_PER_RUN + 15 : 60 ))
CACHE=$ROOT/build/bench
ENCODE_EXTRA=()
if [[ $BFRAMES == none ]]; then
    ENCODE_EXTRA=(-bf 0)
fi
FILE=$CACHE/h264_1080p30_8M_${LENGTH}s_bframes-${BFRAMES}.mkv
mkdir -p "$CACHE"
if [[ ! -s $FILE ]]; then
    echo "making $FILE (once)" >&2
    ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=30 -t "$LENGTH" \
        -c:v libx264 -preset veryfast "${ENCODE_EXTRA[@]}" -b:v 8M -maxrate 8M -bufsize 4M -g 30 \
        -pix_fmt yuv420p "$FILE.part.mkv"
    mv "$FILE.part.mkv" "$FILE"
fi

# A server wedged by its clients no longer answers SIGTERM: stop_process kills it after 5 s.
# shellcheck source=bench/processes.sh
source "$ROOT/bench/processes.sh"

WORK=$(mktemp -d)
PIDS=()
CAM_PID=
CAM_FD=
SAMPLER=
cleanup() {
    set +e
    [[ -n $CAM_FD ]] && exec {CAM_FD}>&-
    [[ -n $SAMPLER ]] && kill -TERM "$SAMPLER"
    for pid in "${PIDS[@]}"; do
        kill -TERM "$pid" 2>/dev/null
    done
    for pid in "${PIDS[@]}" $CAM_PID; do
        stop_process "$pid"
    done
    rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# A fresh camera per run, so every run starts at the beginning of the file. It stops when its
# stdin (a fifo we hold open) closes, or at its lifetime.
start_camera() {
    mkfifo "$WORK/cam.in"
    "$PYTHON" "$CAMSIM" --port 0 --mount "/file=file:$FILE" \
        --lifetime $(( SECONDS_PER_RUN * 2 + 120 )) --play-log "$WORK/cam.play" \
        <"$WORK/cam.in" >"$WORK/cam.out" 2>"$WORK/cam.err" &
    CAM_PID=$!
    exec {CAM_FD}>"$WORK/cam.in"
    PORT=
    for _ in $(seq 100); do
        PORT=$(awk '/^READY /{print $2}' "$WORK/cam.out")
        [[ -n $PORT ]] && break
        kill -0 "$CAM_PID" 2>/dev/null || break
        sleep 0.1
    done
    [[ -n $PORT ]] || { echo "camsim did not start:" >&2; cat "$WORK/cam.err" >&2; exit 1; }
}

stop_camera() {
    exec {CAM_FD}>&-
    CAM_FD=
    stop_process "$CAM_PID"
    CAM_PID=
    rm -f "$WORK/cam.in" "$WORK/cam.out" "$WORK/cam.play"
}

# Proportional set size: a process's private pages plus its share of each page it maps with
# others (a library's pages used by N processes count 1/N in each), so N processes' PSS add up
# to what they hold together, where their RSS would count every shared page N times.
# Every 0.5 s: the PSS of the processes named NAME below the given pids, summed; the largest sum
# goes to OUT (kB). Runs until stopped.
sample_pss() {
    local out=$1 name=$2 peak=0 total pids
    shift 2
    while :; do
        pids=$(ps -e -o pid=,ppid=,comm= | awk -v roots="$*" -v name="$name" '
            {parent[$1] = $2; comm[$1] = $3}
            END {
                n = split(roots, r, " ")
                for (i = 1; i <= n; i++) below[r[i]] = 1
                do {
                    grown = 0
                    for (p in parent) if (!(p in below) && (parent[p] in below)) { below[p] = 1; grown = 1 }
                } while (grown)
                for (p in below) if (comm[p] == name) printf "/proc/%s/smaps_rollup ", p
            }')
        if [[ -n $pids ]]; then
            # shellcheck disable=SC2086
            total=$(cat $pids 2>/dev/null | awk '$1 == "Pss:" {t += $2} END {print t + 0}')
            if (( total > peak )); then
                peak=$total
                echo "$peak" >"$out.part" && mv "$out.part" "$out"
            fi
        fi
        sleep 0.5
    done
}

start_sampler() {
    sample_pss "$@" &
    SAMPLER=$!
}

stop_sampler() {
    kill -TERM "$SAMPLER" 2>/dev/null || true
    wait "$SAMPLER" 2>/dev/null || true
    SAMPLER=
}

field() { awk -F= -v k="$1" '$1 == k {print $2}' "$2"; }

run_ours() {
    local n=$1
    start_camera
    # In the background, so that a signal to this script is handled at once.
    timeout -s INT -k 10 $(( SECONDS_PER_RUN + 60 + n )) \
        "$BENCH" --url "rtsp://127.0.0.1:$PORT/file" --streams "$n" \
        --seconds "$SECONDS_PER_RUN" --mode "$MODE" --rtp-info "$WORK/cam.play" \
        >"$WORK/ours.$n" 2>"$WORK/ours.$n.err" &
    PIDS=($!)
    start_sampler "$WORK/ours.$n.pss" stream_bench "${PIDS[0]}"
    wait "${PIDS[0]}" ||
        echo "stream_bench N=$n: exit $? ($(head -c 300 "$WORK/ours.$n.err"))" >&2
    stop_sampler
    PIDS=()
    stop_camera
}

run_floor() {
    local n=$1
    start_camera
    timeout -s INT -k 10 $(( SECONDS_PER_RUN + 60 + n )) \
        "$FLOOR" --url "rtsp://127.0.0.1:$PORT/file" --streams "$n" \
        --seconds "$SECONDS_PER_RUN" --mode "$MODE" >"$WORK/floor.$n" 2>"$WORK/floor.$n.err" &
    PIDS=($!)
    wait "${PIDS[0]}" ||
        echo "floor_reader N=$n: exit $? ($(head -c 300 "$WORK/floor.$n.err"))" >&2
    PIDS=()
    stop_camera
}

# N ffmpeg processes at once, each for the same time; their CPU summed, and their PSS summed at
# each sample (the full-length run only). The first one has the shared media prepared alone and
# the others follow a little apart, as stream_bench's streams connect one after another.
# -copyinkf: without it `-c copy` drops what comes before the first key frame, and FFmpeg would
# handle fewer frames than we do. A second, 1-s run of the same N gives FFmpeg's fixed cost
# (process start, libraries, probe): its steady CPU is (run - 1-s run) / (SECONDS - 1).
run_ffmpeg() {
    local n=$1 secs=$2 tag=$3 i
    start_camera
    PIDS=()
    if (( secs > 1 )); then
        start_sampler "$WORK/$tag.$n.pss" ffmpeg $$
    fi
    for i in $(seq "$n"); do
        if [[ $i -eq 2 ]]; then
            sleep 1
        elif [[ $i -gt 2 ]]; then
            sleep 0.02
        fi
        timeout -s INT -k 10 $(( secs + 60 )) \
            "$TIME" -f "%U %S" -o "$WORK/$tag.$n.$i.time" \
            ffmpeg -nostdin -loglevel error -stats -rtsp_transport "$FFMPEG_TRANSPORT" \
            -i "rtsp://127.0.0.1:$PORT/file" -c copy -copyinkf -t "$secs" -f null - \
            2>"$WORK/$tag.$n.$i.err" &
        PIDS+=($!)
    done
    for pid in "${PIDS[@]}"; do
        wait "$pid" || echo "ffmpeg (N=$n): exit $?" >&2
    done
    [[ -n $SAMPLER ]] && stop_sampler
    PIDS=()
    stop_camera
}

(( SECONDS_PER_RUN >= 2 )) || { echo "seconds: 2 or more (a 1-s run is FFmpeg's start-up)" >&2; exit 2; }

ff_cpu_of() {
    cat "$WORK"/"$1"."$2".*.time | awk '
        NF == 2 && $1 ~ /^[0-9.]+$/ {u += $1; s += $2}
        END {printf "%.3f", u + s}'
}

printf "mode=%s (ffmpeg: -rtsp_transport %s -c copy -copyinkf) seconds=%s file=%s\n\n" "$MODE" \
    "$FFMPEG_TRANSPORT" "$SECONDS_PER_RUN" "$(basename "$FILE")"
ROW="%4s %10s %12s %6s %9s %8s %8s %11s %10s %8s %10s %11s %10s %9s %9s %13s %10s %5s %12s %8s %7s %7s %7s %7s %9s %9s %9s %8s %7s %9s %7s\n"
# shellcheck disable=SC2059
printf "$ROW" \
    N ours_cpu_s ffmpeg_cpu_s ratio ours_ss/s ff_ss/s ss_ratio floor_cpu_s ours/floor \
    ss/floor ours_ms/ss floor_ms/ss floor_MBps ours_pss ours_hwm pss_per_extra ffmpeg_pss lost \
    missed_first held_end stalled fps_min max_lag end_lag lag_p50 lag_p99 lag_p99_1s ctx_sw \
    frames ff_frames ff_fail
BASE_PSS=
for n in $COUNTS; do
    run_ours "$n"
    run_ffmpeg "$n" "$SECONDS_PER_RUN" ff
    run_ffmpeg "$n" 1 ff1
    run_floor "$n"
    out=$WORK/ours.$n
    floor_cpu=$(field cpu_s "$WORK/floor.$n")
    floor_window_cpu=$(field window_cpu_s "$WORK/floor.$n")
    floor_window=$(field window_s "$WORK/floor.$n")
    window_cpu=$(field window_cpu_s "$out")
    window=$(field window_s "$out")
    frames=$(field frames "$out")
    floor_rate=$(field mbytes_per_s_per_stream_min "$WORK/floor.$n")
    cpu=$(field cpu_s "$out")
    rss=$(field peak_rss_kb "$out")
    pss=$(cat "$WORK/ours.$n.pss" 2>/dev/null || true)
    ff_pss=$(cat "$WORK/ff.$n.pss" 2>/dev/null || true)
    lost=$(field frames_lost "$out")
    missed=$(field frames_missed_first "$out")
    paced=$(field frames_paced "$out")
    stalled=$(field stalled_streams "$out")
    fps_min=$(field window_fps_per_stream_min "$out")
    max_lag=$(field max_lag_ms "$out")
    end_lag=$(field end_lag_ms "$out")
    lag_p50=$(field send_lag_p50_ms "$out")
    lag_p99=$(field send_lag_p99_ms "$out")
    lag_p99_steady=$(field send_lag_steady_p99_ms "$out")
    switches=$(field window_context_switches "$out")
    [[ $n -eq 1 ]] && BASE_PSS=$pss
    ff_cpu=$(ff_cpu_of ff "$n")
    ff1_cpu=$(ff_cpu_of ff1 "$n")
    ff_fail=$(cat "$WORK"/ff."$n".*.time "$WORK"/ff1."$n".*.time | grep -c '^Command' || true)
    ff_frames=$(for f in "$WORK"/ff."$n".*.err; do
        tr '\r' '\n' <"$f" | grep -o 'frame= *[0-9]*' | tail -1 | tr -dc '0-9'; echo
    done | awk '{t += $1} END {print t}')
    awk -v n="$n" -v secs="$SECONDS_PER_RUN" -v cpu="${cpu:-nan}" -v ff="$ff_cpu" \
        -v floor="${floor_cpu:-}" -v floorrate="${floor_rate:--}" -v rss="${rss:-0}" \
        -v pss="${pss:-}" -v base="$BASE_PSS" -v row="$ROW" -v ffpss="${ff_pss:-}" \
        -v lost="${lost:-?}" -v missed="${missed:-?}" -v paced="${paced:-}" -v stalled="${stalled:-?}" \
        -v fpsmin="${fps_min:-?}" -v maxlag="${max_lag:-?}" -v endlag="${end_lag:-?}" \
        -v ffframes="$ff_frames" -v fffail="$ff_fail" -v ff1="${ff1_cpu:-0}" \
        -v wcpu="${window_cpu:-0}" -v wsecs="${window:-0}" -v fwcpu="${floor_window_cpu:-0}" \
        -v fwsecs="${floor_window:-0}" -v frames="${frames:-?}" -v lagp50="${lag_p50:-?}" \
        -v lagp99="${lag_p99:-?}" -v lagsteady="${lag_p99_steady:-?}" -v switches="${switches:-?}" 'BEGIN {
        mb = "%.1f MB";
        per = (base != "" && pss != "" && n > 1) ? sprintf("%.2f MB", (pss - base) / 1024 / (n - 1)) : "-";
        ourspss = pss != "" ? sprintf(mb, pss / 1024) : "-";
        ffpssmb = ffpss != "" ? sprintf(mb, ffpss / 1024) : "-";
        counted = paced != "" && frames ~ /^[0-9]+$/ && lost ~ /^[0-9]+$/ && missed ~ /^[0-9]+$/;
        held = counted ? sprintf("%d", paced - frames - lost - missed) : "?";
        ratio = ff > 0 ? sprintf("%.2f", cpu / ff) : "-";
        floorcpu = floor != "" ? sprintf("%.3f", floor) : "-";
        overfloor = floor > 0 ? sprintf("%.1f", cpu / floor) : "-";
        ours_rate = wsecs > 0 ? wcpu / wsecs : 0;
        ff_rate = (ff - ff1) / (secs - 1);
        floor_rate_cpu = fwsecs > 0 ? fwcpu / fwsecs : 0;
        ss_ratio = ff_rate > 0 ? sprintf("%.3f", ours_rate / ff_rate) : "-";
        ss_floor = floor_rate_cpu > 0 ? sprintf("%.1f", ours_rate / floor_rate_cpu) : "-";
        ours_ss = sprintf("%.2f", cpu * 1000 / (n * secs));
        floor_ss = floor != "" ? sprintf("%.2f", floor * 1000 / (n * secs)) : "-";
        printf row, n, sprintf("%.3f", cpu), sprintf("%.3f", ff), ratio,
            sprintf("%.3f", ours_rate), sprintf("%.3f", ff_rate), ss_ratio, floorcpu, overfloor,
            ss_floor, ours_ss, floor_ss, floorrate, ourspss, sprintf(mb, rss / 1024), per,
            ffpssmb, lost, missed, held, stalled, fpsmin, maxlag " ms", endlag " ms",
            lagp50 " ms", lagp99 " ms", lagsteady " ms", switches, frames, ffframes, fffail
    }'
done
cat <<'EOF'

ours_cpu_s: stream_bench's own user+sys CPU (getrusage), connect to close.
ffmpeg_cpu_s: user+sys summed over the N ffmpeg processes (GNU time), start-up included.
ratio = ours / ffmpeg over the whole run: it charges FFmpeg N process starts and probes.
ours_ss/s: our CPU seconds per second once every stream is connected (window_cpu_s / window_s).
ff_ss/s: FFmpeg's per second with its start-up taken out: (its run - a 1-s run of the same N) /
(seconds - 1). ss_ratio = ours_ss/s / ff_ss/s: the steady state, like with like.
floor_cpu_s: floor_reader's user+sys (getrusage), connect to close: the same streams set up by a
minimal hand-made handshake and read by one epoll thread that empties each ready socket (64 KiB
recv() calls, or recvmmsg() of 32 datagrams, again while a call fills its room), the bytes dropped (no RTP parsed, no
frame built): what receiving alone costs. ours/floor = ours_cpu_s / floor_cpu_s; ss/floor: the
same over both windows. ours_ms/ss, floor_ms/ss: CPU milliseconds per stream-second, cpu_s / (N x seconds).
floor_MBps: the floor's slowest stream, MB/s over its window (about 0.9 at 8 Mbit/s; far less
means a stream stalled and its floor_cpu_s is too low).
Memory is PSS for both sides (/proc/PID/smaps_rollup every 0.5 s, the largest figure kept): a
process's private pages plus its share of the pages it maps with others, so the N ffmpeg
processes' PSS added up count their shared libraries once, where their RSS added up counted
them N times. ours_pss: stream_bench's; ours_hwm: its own peak RSS (VmHWM) beside it;
pss_per_extra: (ours_pss at N - ours_pss at 1) / (N - 1); ffmpeg_pss: the N processes' PSS
summed at each sample, the largest sum.
lost: our frames lost, from video timestamp steps over 1.5 frame intervals after the first
delivered frame. missed_first: frames missing before each stream's first delivered one, from
where the server started the stream at its PLAY (the reply's RTP-Info rtptime) to the earliest
frame delivered: a stream that joins the shared media while a frame is on its way gets only its
tail (a later stream connecting while the first key frame is still being sent misses it).
held_end: frames_paced - frames - lost - missed_first, frames_paced being what a camera sends
at its own pace from our PLAY to our CLOSE (fps x that time, per stream): sent but not delivered
by the close, to within a frame a stream. Over UDP a frame that came whole and in order goes at
once; only a stream's first frame and one after a gap wait for late packets (at most 0.3 s).
stalled: streams silent at the end; fps_min: the slowest stream's frames per second;
max_lag/end_lag: the largest and the last delay of a frame's delivery behind the stream's own
clock (from its first frame; a few frame intervals are decoding order, a growing figure is a
backlog); lag_p50/lag_p99: each frame's delay from the camera's send of it (from the PLAY
reply's rtptime and when CONNECT returned) to our callback, median and 99th percentile over all
streams' frames (with B-frames a frame may be sent a few intervals before its stamp: use -B);
lag_p99_1s: the 99th percentile of the frames sent from 1 s after PLAY on (a stream's start
over);
ctx_sw: stream_bench's voluntary context switches over the window, its threads' wake-ups
(getrusage, all its threads; the involuntary ones, which grow with the machine's load, are in its
output);
frames: ours, connect to close; ff_frames: ffmpeg's summed (N x (seconds x 30 + 2)
when all ran: -t counts its output's duration; with -copyinkf it counts the frames before the
first key frame, as we do); ff_fail: ffmpeg processes that did not exit 0.
EOF
