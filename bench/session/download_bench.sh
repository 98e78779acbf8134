#!/usr/bin/env bash
# Download throughput of CHttpDownload against curl: one file (256 MiB by default) served by
# nginx on 127.0.0.1, fetched RUNS times by each in turn, timed as whole processes with
# /usr/bin/time. Reports median wall time, MiB/s, peak resident memory and the ratios; it
# never fails on a figure. The download worker runs at idle priority, so on a busy machine it
# yields to everything else; curl is timed both as it is and at the same idle priority
# (chrt --idle), which is the like-for-like figure.
#   bench/session/download_bench.sh [BUILD_DIR]      (RUNS=5 SIZE_MIB=256 to change)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
driver="$build/bin/download_bench"
runs="${RUNS:-5}"
size_mib="${SIZE_MIB:-256}"
[ -x "$driver" ] || { echo "build $driver first (cmake --build $build --target download_bench)" >&2; exit 2; }

work="$(mktemp -d /tmp/lanyx-dlbench-XXXXXX)"
nginx_pid=""
cleanup() {
    if [ -n "$nginx_pid" ]; then kill -QUIT "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/www" "$work/tmp"
head -c "$((size_mib * 1024 * 1024))" /dev/urandom >"$work/www/file.bin"
port=$((20000 + RANDOM % 30000))
while (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; do port=$((20000 + RANDOM % 30000)); done
cat >"$work/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
error_log $work/error.log;
pid $work/nginx.pid;
events { worker_connections 64; }
http {
  access_log off;
  sendfile on;
  client_body_temp_path $work/tmp/body;
  proxy_temp_path $work/tmp/proxy;
  fastcgi_temp_path $work/tmp/fastcgi;
  uwsgi_temp_path $work/tmp/uwsgi;
  scgi_temp_path $work/tmp/scgi;
  default_type application/octet-stream;
  server { listen 127.0.0.1:$port; root $work/www; }
}
CONF
/usr/sbin/nginx -p "$work/" -c "$work/nginx.conf" -e "$work/error.log" &
nginx_pid=$!
for _ in $(seq 100); do
    curl -s -o /dev/null "http://127.0.0.1:$port/" 2>/dev/null && break
    sleep 0.05
done

url="http://127.0.0.1:$port/file.bin"
# One line per run: wall seconds, peak RSS in KiB.
measure() {
    local out="$1"; shift
    /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null 2>&1 || echo "run failed: $*" >&2
    cmp -s "$work/www/file.bin" "$out" || echo "downloaded file differs: $*" >&2
    rm -f "$out"
    cat "$work/time"
}
: >"$work/lanyx.txt"
: >"$work/curl.txt"
: >"$work/curlidle.txt"
: >"$work/normal.txt"
measure "$work/warm.bin" "$driver" "$url" "$work/warm.bin" >/dev/null  # warm the page cache
for _ in $(seq "$runs"); do
    measure "$work/a.bin" "$driver" "$url" "$work/a.bin" >>"$work/lanyx.txt"
    measure "$work/b.bin" curl -s --noproxy '*' -o "$work/b.bin" "$url" >>"$work/curl.txt"
    measure "$work/c.bin" chrt --idle 0 curl -s --noproxy '*' -o "$work/c.bin" "$url" >>"$work/curlidle.txt"
    measure "$work/d.bin" "$driver" --normal-priority "$url" "$work/d.bin" >>"$work/normal.txt"
done

median() { sort -n | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
lt="$(cut -d' ' -f1 "$work/lanyx.txt" | median)"
ct="$(cut -d' ' -f1 "$work/curl.txt" | median)"
it="$(cut -d' ' -f1 "$work/curlidle.txt" | median)"
nt="$(cut -d' ' -f1 "$work/normal.txt" | median)"
lm="$(cut -d' ' -f2 "$work/lanyx.txt" | median)"
cm="$(cut -d' ' -f2 "$work/curl.txt" | median)"
awk -v lt="$lt" -v ct="$ct" -v it="$it" -v nt="$nt" -v lm="$lm" -v cm="$cm" -v mib="$size_mib" -v n="$runs" 'BEGIN {
    printf "%d MiB over loopback from nginx, median of %d runs\n", mib, n
    printf "  CHttpDownload (idle priority): %.2f s  %.0f MiB/s  peak RSS %.1f MiB\n", lt, (lt > 0 ? mib / lt : 0), lm / 1024
    printf "  curl -o:                       %.2f s  %.0f MiB/s  peak RSS %.1f MiB\n", ct, (ct > 0 ? mib / ct : 0), cm / 1024
    printf "  curl -o at idle priority:      %.2f s  %.0f MiB/s\n", it, (it > 0 ? mib / it : 0)
    printf "  CHttpDownload, worker at normal priority: %.2f s  %.0f MiB/s\n", nt, (nt > 0 ? mib / nt : 0)
    printf "  throughput CHttpDownload / curl: %.2fx; / curl at idle priority: %.2fx; both at normal priority: %.2fx\n",
           (lt > 0 ? ct / lt : 0), (lt > 0 ? it / lt : 0), (nt > 0 ? ct / nt : 0)
}'
