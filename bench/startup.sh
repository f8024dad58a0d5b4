#!/usr/bin/env bash
# Prints the time from start to the token line and the idle resident memory of the service.
# Usage: bench/startup.sh [path/to/orrelin-service] [runs]
set -euo pipefail
exe=${1:-build/orrelin-service}
runs=${2:-20}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_CACHE_HOME="$work/cache"

total_us=0
best_us=
for _ in $(seq "$runs"); do
  start=$(date +%s%N)
  coproc svc { exec "$exe" -native; }
  read -r url <&"${svc[0]}"
  read -r token <&"${svc[0]}"
  end=$(date +%s%N)
  us=$(( (end - start) / 1000 ))
  total_us=$((total_us + us))
  if [ -z "$best_us" ] || [ "$us" -lt "$best_us" ]; then best_us=$us; fi
  pid=$svc_PID
  # Let it settle, poll once, then read its resident set.
  sleep 0.2
  curl -s -o /dev/null "$url/api/job"
  rss_kb=$(awk '/VmRSS/ {print $2}' "/proc/$pid/status")
  kill "$pid"; wait "$pid" 2>/dev/null || true
done
echo "start to token line: mean $((total_us / runs)) us, best $best_us us over $runs runs"
echo "idle resident memory after one request: ${rss_kb} KiB"
