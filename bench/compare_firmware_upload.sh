#!/usr/bin/env bash
# Firmware upload throughput to one simulated camera on 127.0.0.11: the finder's upload worker
# beside `curl` posting the same multipart body to the same page, ROUNDS times each.
#   bench/compare_firmware_upload.sh [BUILD_DIR] [MIB] [ROUNDS]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../build/release}"
mib="${2:-64}"
rounds="${3:-5}"
work="$(mktemp -d)"
fleet_pid=""
cleanup() {
  [ -n "$fleet_pid" ] && kill "$fleet_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

boundary="---------------------------7d13a23b368"
head -c $((mib * 1024 * 1024)) /dev/urandom > "$work/fw.dat"
{
  printf '\r\n--%s\r\nContent-Disposition: form-data; name="filenm"; filename="fw.dat"\r\n' "$boundary"
  printf 'Content-Type: application/octet-stream\r\n\r\n'
  cat "$work/fw.dat"
  printf '\r\n--%s--\r\n' "$boundary"
} > "$work/body"
echo '{"cameras": [{"ip": "127.0.0.11", "kind": 3}]}' > "$work/fleet.json"

mkfifo "$work/ready"
python3 "$here/../tools/camsim/camfw.py" --config "$work/fleet.json" --lifetime 600 \
  > "$work/ready" 2>/dev/null < /dev/zero &
fleet_pid=$!
read -r _ port < "$work/ready"

"$build/bench/firmware_upload_bench" 127.0.0.11 "$port" "$work/body" "$rounds"

begun=$(date +%s.%N)
for _ in $(seq "$rounds"); do
  curl -sS --noproxy '*' -o /dev/null -H 'Expect:' \
    -H "Content-Type: multipart/form-data; boundary=$boundary" \
    --data-binary @"$work/body" \
    "http://127.0.0.11:$port/cgi-bin/product/fw_update.cgi?id=admin&passwd=brelk"
done
ended=$(date +%s.%N)
size=$(stat -c %s "$work/body")
awk -v r="$rounds" -v s="$size" -v b="$begun" -v e="$ended" \
  'BEGIN { t = e - b; printf "curl: %d x %d bytes in %.3f s: %.1f MB/s\n", r, s, t, r * s / t / 1e6 }'
