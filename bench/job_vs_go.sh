#!/usr/bin/env bash
# GET /api/job: orrelin-service against a minimal Go net/http server that answers the same
# bytes (bench/go_job_server), with wrk at 1, 16 and 128 connections, side by side; plus the
# service's resident memory and thread count at idle, right after each burst and once it
# has been quiet for a moment.
#
# Usage: bench/job_vs_go.sh [build-dir] [seconds-per-run] [pinned|shared]   (needs wrk and go)
#   pinned (the default with two or more processors): both servers on the last processor, wrk
#          on the others, so each server has the same one processor and never competes with the
#          load generator; shared: everything on every processor, as the scheduler likes.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../build}"
seconds="${2:-5}"
cpus="$(nproc)"
mode="${3:-$([ "$cpus" -ge 2 ] && echo pinned || echo shared)}"
server_cpu=() load_cpu=()
if [ "$mode" = pinned ]; then
  command -v taskset >/dev/null || { echo "taskset is missing (util-linux)" >&2; exit 1; }
  server_cpu=(taskset -c "$((cpus - 1))")
  load_cpu=(taskset -c "0-$((cpus - 2))")
fi
service="$build/orrelin-service"
[ -x "$service" ] || { echo "no $service: build first" >&2; exit 1; }
command -v wrk >/dev/null || { echo "wrk is missing (apt-get install wrk)" >&2; exit 1; }
command -v go >/dev/null || { echo "go is missing (apt-get install golang-go)" >&2; exit 1; }

tmp="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT

# Starts "$@" with standard output into $tmp/$name.out and waits for its base URL line.
start() {
  local name="$1"; shift
  "$@" >"$tmp/$name.out" 2>"$tmp/$name.err" &
  pids+=("$!")
  for _ in $(seq 1 200); do
    if grep -q '^http://' "$tmp/$name.out" 2>/dev/null; then return 0; fi
    sleep 0.05
  done
  echo "$name did not start:" >&2; cat "$tmp/$name.err" >&2; exit 1
}

(cd "$here/go_job_server" && GOCACHE="$tmp/gocache" GOPATH="$tmp/gopath" GOFLAGS=-mod=mod \
  go build -o "$tmp/go_job_server" .)

mkdir -p "$tmp/home" "$tmp/cache"
start service "${server_cpu[@]}" env HOME="$tmp/home" XDG_CACHE_HOME="$tmp/cache" "$service" -native
service_pid="${pids[-1]}"
service_url="$(head -1 "$tmp/service.out")"
start go "${server_cpu[@]}" "$tmp/go_job_server"
go_url="$(head -1 "$tmp/go.out")"
go_pid="${pids[-1]}"

status_of() { awk -v k="$1:" '$1 == k {print $2}' "/proc/$service_pid/status"; }
mem() { echo "$(( $(status_of VmRSS) / 1024 )).$(( $(status_of VmRSS) % 1024 * 10 / 1024 )) MiB, $(status_of Threads) threads"; }

# Processor time (user + system, clock ticks) the process has used so far.
ticks_of() { awk '{print $14 + $15}' "/proc/$1/stat"; }

# Prints "requests/s p50 p99 cpu-us-per-request" of one wrk run against the server $3.
run_wrk() {
  local url="$1" conns="$2" pid="$3" threads=1 before
  [ "$conns" -gt 1 ] && [ "$mode" = shared ] && threads=2
  before="$(ticks_of "$pid")"
  "${load_cpu[@]}" wrk -t"$threads" -c"$conns" -d"${seconds}s" --latency "$url/api/job" >"$tmp/wrk"
  awk -v ticks="$(( $(ticks_of "$pid") - before ))" -v hz="$(getconf CLK_TCK)" \
    '/^ +50%/ {p50=$2} /^ +99%/ {p99=$2} /^Requests\/sec:/ {rps=$2}
     / requests in / {n=$1}
     END {printf "%s %s %s %.1fus\n", rps, p50, p99, ticks / hz * 1e6 / n}' "$tmp/wrk"
}

# Both answer the same status, headers (in any order) and body.
curl -s -D - "$service_url/api/job" | tr -d '\r' | sort > "$tmp/a"
curl -s -D - "$go_url/api/job" | tr -d '\r' | sort > "$tmp/b"
if ! diff -u "$tmp/a" "$tmp/b" >/dev/null; then
  echo "note: the two answers differ:"; diff -u "$tmp/a" "$tmp/b" || true
fi

echo "mode: $mode ($cpus processors); service idle: $(mem)"
printf '%6s | %12s %9s %9s %8s | %12s %9s %9s %8s | %6s\n' conns \
  "service r/s" p50 p99 cpu/req "go r/s" p50 p99 cpu/req ratio
for c in 1 16 128; do
  read -r s_rps s_p50 s_p99 s_cpu < <(run_wrk "$service_url" "$c" "$service_pid")
  after="$(mem)"
  read -r g_rps g_p50 g_p99 g_cpu < <(run_wrk "$go_url" "$c" "$go_pid")
  ratio="$(awk -v a="$s_rps" -v b="$g_rps" 'BEGIN {printf "%.2f", a / b}')"
  printf '%6s | %12s %9s %9s %8s | %12s %9s %9s %8s | %6sx   (service right after: %s)\n' \
    "$c" "$s_rps" "$s_p50" "$s_p99" "$s_cpu" "$g_rps" "$g_p50" "$g_p99" "$g_cpu" "$ratio" "$after"
done
sleep 2  # the service hands memory back after one quiet second
echo "service after the bursts, quiet: $(mem)"
