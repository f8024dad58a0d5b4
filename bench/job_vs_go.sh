#!/usr/bin/env bash
# GET /api/job: orrelin-service against a minimal Go net/http server that answers the same
# bytes (bench/go_job_server), with wrk at 1, 16 and 128 connections, side by side; plus the
# service's resident memory and thread count at idle, right after each burst and once it
# has been quiet for a moment.
#
# Usage: bench/job_vs_go.sh [build-dir] [seconds-per-run]   (needs wrk and go on PATH)
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../build}"
seconds="${2:-5}"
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
start service env HOME="$tmp/home" XDG_CACHE_HOME="$tmp/cache" "$service" -native
service_pid="${pids[-1]}"
service_url="$(head -1 "$tmp/service.out")"
start go "$tmp/go_job_server"
go_url="$(head -1 "$tmp/go.out")"

status_of() { awk -v k="$1:" '$1 == k {print $2}' "/proc/$service_pid/status"; }
mem() { echo "$(( $(status_of VmRSS) / 1024 )).$(( $(status_of VmRSS) % 1024 * 10 / 1024 )) MiB, $(status_of Threads) threads"; }

# Prints "requests/s p50 p99" of one wrk run.
run_wrk() {
  local url="$1" conns="$2" threads=1
  [ "$conns" -gt 1 ] && threads=2
  wrk -t"$threads" -c"$conns" -d"${seconds}s" --latency "$url/api/job" |
    awk '/^ +50%/ {p50=$2} /^ +99%/ {p99=$2} /^Requests\/sec:/ {rps=$2}
         END {printf "%s %s %s\n", rps, p50, p99}'
}

# Both answer the same status, headers (in any order) and body.
curl -s -D - "$service_url/api/job" | tr -d '\r' | sort > "$tmp/a"
curl -s -D - "$go_url/api/job" | tr -d '\r' | sort > "$tmp/b"
if ! diff -u "$tmp/a" "$tmp/b" >/dev/null; then
  echo "note: the two answers differ:"; diff -u "$tmp/a" "$tmp/b" || true
fi

echo "service idle: $(mem)"
printf '%6s | %12s %9s %9s | %12s %9s %9s | %6s\n' conns "service r/s" p50 p99 "go r/s" p50 p99 ratio
for c in 1 16 128; do
  read -r s_rps s_p50 s_p99 < <(run_wrk "$service_url" "$c")
  after="$(mem)"
  read -r g_rps g_p50 g_p99 < <(run_wrk "$go_url" "$c")
  ratio="$(awk -v a="$s_rps" -v b="$g_rps" 'BEGIN {printf "%.2f", a / b}')"
  printf '%6s | %12s %9s %9s | %12s %9s %9s | %6sx   (service right after: %s)\n' \
    "$c" "$s_rps" "$s_p50" "$s_p99" "$g_rps" "$g_p50" "$g_p99" "$ratio" "$after"
done
sleep 2  # the service hands memory back after one quiet second
echo "service after the bursts, quiet: $(mem)"
