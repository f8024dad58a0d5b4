#!/usr/bin/env bash
# GET /api/job: orrelin-service against a minimal Go net/http server that answers the same
# bytes (bench/go_job_server), with wrk at 1, 16 and 128 connections, side by side; plus the
# service's resident memory and thread count at idle, right after each burst and once it
# has been quiet for a moment.
#
# Usage: bench/job_vs_go.sh [build-dir[,build-dir...]] [seconds-per-run] [pinned|shared] [rounds]
#   (needs wrk and go)
#   Several build dirs (comma-separated, an older build first, say) are measured in the same
#   run: for each round and connection count, every build's service and then the Go server
#   in turn, so that all meet the same load. With more than one round, the medians of the
#   rounds and each service's ratio to the Go server's median follow.
#   pinned (the default with two or more processors): the servers on the last processor, wrk
#          on the others, so each server has the same one processor and never competes with the
#          load generator; shared: everything on every processor, as the scheduler likes.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
IFS=, read -r -a builds <<< "${1:-$here/../build}"
seconds="${2:-5}"
cpus="$(nproc)"
mode="${3:-$([ "$cpus" -ge 2 ] && echo pinned || echo shared)}"
rounds="${4:-1}"
server_cpu=() load_cpu=()
if [ "$mode" = pinned ]; then
  command -v taskset >/dev/null || { echo "taskset is missing (util-linux)" >&2; exit 1; }
  server_cpu=(taskset -c "$((cpus - 1))")
  load_cpu=(taskset -c "0-$((cpus - 2))")
fi
for b in "${builds[@]}"; do
  [ -x "$b/orrelin-service" ] || { echo "no $b/orrelin-service: build first" >&2; exit 1; }
done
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

service_pids=() service_urls=()
for i in "${!builds[@]}"; do
  mkdir -p "$tmp/home$i" "$tmp/cache$i"
  start "service$i" "${server_cpu[@]}" env HOME="$tmp/home$i" XDG_CACHE_HOME="$tmp/cache$i" \
    "${builds[$i]}/orrelin-service" -native
  service_pids+=("${pids[-1]}")
  service_urls+=("$(head -1 "$tmp/service$i.out")")
done
start go "${server_cpu[@]}" "$tmp/go_job_server"
go_url="$(head -1 "$tmp/go.out")"
go_pid="${pids[-1]}"

status_of() { awk -v k="$2:" '$1 == k {print $2}' "/proc/$1/status"; }
mem() {
  local kib; kib="$(status_of "$1" VmRSS)"
  echo "$((kib / 1024)).$((kib % 1024 * 10 / 1024)) MiB, $(status_of "$1" Threads) threads"
}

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
curl -s -D - "${service_urls[0]}/api/job" | tr -d '\r' | sort > "$tmp/a"
curl -s -D - "$go_url/api/job" | tr -d '\r' | sort > "$tmp/b"
if ! diff -u "$tmp/a" "$tmp/b" >/dev/null; then
  echo "note: the two answers differ:"; diff -u "$tmp/a" "$tmp/b" || true
fi

echo "mode: $mode ($cpus processors), $rounds round(s) of ${seconds}s per server"
for i in "${!builds[@]}"; do
  echo "service $((i + 1)): ${builds[$i]}; idle: $(mem "${service_pids[$i]}")"
done
printf '%5s %6s | %-10s %12s %9s %9s %8s | %6s\n' round conns server "r/s" p50 p99 cpu/req \
  "to go"
: > "$tmp/results"
for r in $(seq 1 "$rounds"); do
  for c in 1 16 128; do
    lines=()
    for i in "${!builds[@]}"; do
      read -r rps p50 p99 cpu < <(run_wrk "${service_urls[$i]}" "$c" "${service_pids[$i]}")
      lines+=("$((i + 1)) $rps $p50 $p99 $cpu $(mem "${service_pids[$i]}" | tr ' ' _)")
    done
    read -r g_rps g_p50 g_p99 g_cpu < <(run_wrk "$go_url" "$c" "$go_pid")
    for line in "${lines[@]}"; do
      read -r i rps p50 p99 cpu after <<< "$line"
      ratio="$(awk -v a="$rps" -v b="$g_rps" 'BEGIN {printf "%.2f", a / b}')"
      printf '%5s %6s | %-10s %12s %9s %9s %8s | %5sx  (right after: %s)\n' "$r" "$c" \
        "service $i" "$rps" "$p50" "$p99" "$cpu" "$ratio" "${after//_/ }"
      echo "$c service$i $rps $p99 $cpu" >> "$tmp/results"
    done
    printf '%5s %6s | %-10s %12s %9s %9s %8s |\n' "$r" "$c" go "$g_rps" "$g_p50" "$g_p99" "$g_cpu"
    echo "$c go $g_rps $g_p99 $g_cpu" >> "$tmp/results"
  done
done

if [ "$rounds" -gt 1 ]; then
  echo
  echo "medians of $rounds rounds (p99 in ms; processor time per request in us, and Go's over"
  echo "the service's: what the requests per second would be where both had the processor alone)"
  # p99 as wrk prints it (us, ms or s) in milliseconds.
  python3 - "$tmp/results" <<'EOF'
import statistics, sys
rows = {}
for line in open(sys.argv[1]):
    c, who, rps, p99, cpu = line.split()
    unit = 1e-3 if p99.endswith("us") else 1e3 if p99.endswith("s") and not p99.endswith("ms") else 1
    rows.setdefault((int(c), who), []).append(
        (float(rps), float(p99.rstrip("mus")) * unit, float(cpu.rstrip("us"))))
median = lambda c, who, i: statistics.median(r[i] for r in rows[(c, who)])
for c in sorted({k[0] for k in rows}):
    for who in sorted(w for k, w in rows if k == c):
        rps, p99, cpu = (median(c, who, i) for i in range(3))
        tail = "" if who == "go" else (f"  {rps / median(c, 'go', 0):.2f}x go,"
                                       f" cpu {median(c, 'go', 2) / cpu:.2f}x")
        print(f"  {c:4d} conns  {who:9s} {rps:10.0f} r/s  p99 {p99:7.3f} ms  "
              f"{cpu:6.1f} us/req{tail}")
EOF
fi
sleep 2  # the service hands memory back after one quiet second
for i in "${!builds[@]}"; do
  echo "service $((i + 1)) after the bursts, quiet: $(mem "${service_pids[$i]}")"
done
