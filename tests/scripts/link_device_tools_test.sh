#!/usr/bin/env bash
# Checks what scripts/link-device-tools says about old and new device tools, with stand-ins
# on PATH that answer as the real versions do.
set -euo pipefail
script="$(cd "$(dirname "$0")/../.." && pwd)/scripts/link-device-tools"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

stand_in() {  # DIR NAME BODY
  mkdir -p "$1"
  printf '#!/bin/sh\n%s\n' "$3" >"$1/$2"
  chmod +x "$1/$2"
}
expect() {  # OUTPUT PATTERN WHAT
  if ! grep -qE -- "$2" <<<"$1"; then
    echo "FAIL: $3: no line matching '$2' in:"
    echo "$1"
    failures=$((failures + 1))
  fi
}

# Only the stand-ins and the commands the script needs: never the machine's own tools.
sys="$work/sys"
mkdir -p "$sys"
for cmd in bash sh grep head ln mkdir; do ln -s "$(command -v "$cmd")" "$sys/$cmd"; done

old="$work/old"
stand_in "$old" irecovery 'case "$1" in -V) echo "irecovery 1.0.0";; --devices) echo "irecovery: unrecognized option" >&2; exit 255;; esac'
stand_in "$old" idevicerestore 'case "$1" in -v) echo "idevicerestore 1.0.0";; *) echo "Usage: idevicerestore [OPTIONS] PATH" >&2; exit 255;; esac'
stand_in "$old" idevice_id 'exit 0'
out=$(PATH="$old:$sys" bash "$script" "$work/bin-old")
expect "$out" '^irecovery: linked; too old for a watch restore \(version 1\.0\.0\)' "old irecovery"
expect "$out" '^idevicerestore: linked; too old .*--ipsw-info' "old idevicerestore"
expect "$out" '^idevice_id: linked$' "idevice_id"
expect "$out" '^ideviceinfo: not installed, not linked$' "missing ideviceinfo"
[ -L "$work/bin-old/irecovery" ] || { echo "FAIL: old irecovery not linked"; failures=$((failures + 1)); }

mid="$work/mid"
stand_in "$mid" irecovery 'case "$1" in -V) echo "irecovery 1.1.0";; --devices) echo "Watch6,1 n157sap 0x08 0x8301 Apple Watch Series 6 (40mm)";; esac'
out=$(PATH="$mid:$sys" bash "$script" "$work/bin-mid")
expect "$out" '^irecovery: linked; usable \(version 1\.1\.0\), but too old for watches in Port DFU' "1.1 irecovery"

new="$work/new"
stand_in "$new" irecovery 'case "$1" in -V) echo "irecovery 1.3.0";; --devices) echo "iPhone1,1 m68ap 0x00 0x8900 iPhone 2G"; echo "Watch6,1 n157sap 0x08 0x8301 Apple Watch Series 6 (40mm)";; esac'
stand_in "$new" idevicerestore 'case "$1" in -v) echo "idevicerestore 1.0.0-270-g0123abc";; --help) echo "  -I, --ipsw-info       print information about the IPSW at PATH and exit";; esac'
out=$(PATH="$new:$sys" bash "$script" "$work/bin-new")
expect "$out" '^irecovery: linked; new enough for a watch restore \(version 1\.3\.0\)' "new irecovery"
expect "$out" '^idevicerestore: linked; new enough for a watch restore' "new idevicerestore"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "link-device-tools: all checks passed"
