#!/usr/bin/env bash
# Checks what scripts/link-device-tools says about old and new device tools and where it
# takes them from, with stand-ins on PATH and in a private prefix that answer as the real
# versions do.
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
# No private prefix unless a case makes one (the machine may have the real one).
export ORRELIN_DEVICE_TOOLS="$work/no-prefix"

old="$work/old"
stand_in "$old" irecovery 'case "$1" in -V) echo "irecovery 1.0.0";; --devices) echo "irecovery: unrecognized option" >&2; exit 255;; esac'
stand_in "$old" idevicerestore 'case "$1" in -v) echo "idevicerestore 1.0.0";; *) echo "Usage: idevicerestore [OPTIONS] PATH" >&2; exit 255;; esac'
stand_in "$old" idevice_id 'exit 0'
out=$(PATH="$old:$sys" bash "$script" "$work/bin-old")
expect "$out" '^irecovery: linked to [^ ]*/old/irecovery; too old for a watch restore \(version 1\.0\.0\)' "old irecovery"
expect "$out" '^idevicerestore: linked to [^ ]*/old/idevicerestore; too old .*--ipsw-info' "old idevicerestore"
expect "$out" "^idevice_id: linked to $old/idevice_id\$" "idevice_id"
expect "$out" '^ideviceinfo: not installed, not linked$' "missing ideviceinfo"
[ -L "$work/bin-old/irecovery" ] || { echo "FAIL: old irecovery not linked"; failures=$((failures + 1)); }

mid="$work/mid"
stand_in "$mid" irecovery 'case "$1" in -V) echo "irecovery 1.1.0";; --devices) echo "Watch6,1 n157sap 0x08 0x8301 Apple Watch Series 6 (40mm)";; esac'
out=$(PATH="$mid:$sys" bash "$script" "$work/bin-mid")
expect "$out" '^irecovery: linked to [^ ]*; usable \(version 1\.1\.0\), but too old for watches in Port DFU' "1.1 irecovery"

new="$work/new"
stand_in "$new" irecovery 'case "$1" in -V) echo "irecovery 1.3.0";; --devices) echo "iPhone1,1 m68ap 0x00 0x8900 iPhone 2G"; echo "Watch6,1 n157sap 0x08 0x8301 Apple Watch Series 6 (40mm)";; esac'
stand_in "$new" idevicerestore 'case "$1" in -v) echo "idevicerestore 1.0.0-270-g0123abc";; --help) echo "  -I, --ipsw-info       print information about the IPSW at PATH and exit";; esac'
out=$(PATH="$new:$sys" bash "$script" "$work/bin-new")
expect "$out" '^irecovery: linked to [^ ]*; new enough for a watch restore \(version 1\.3\.0\)' "new irecovery"
expect "$out" '^idevicerestore: linked to [^ ]*; new enough for a watch restore' "new idevicerestore"

# Tools that print much more after the line that proves them: a reader that stops at the
# match would end them with SIGPIPE, and a working tool would be called too old.
chatty="$work/chatty"
stand_in "$chatty" irecovery 'case "$1" in -V) echo "irecovery 1.2.1";; --devices)
  echo "Watch6,1 n157sap 0x08 0x8301 Apple Watch Series 6 (40mm)"
  i=0; while [ $i -lt 4000 ]; do echo "iPhone1,1 m68ap 0x00 0x8900 iPhone 2G"; i=$((i + 1)); done;; esac'
stand_in "$chatty" idevicerestore 'case "$1" in -v) echo "idevicerestore 1.0.1";; --help)
  echo "  -I, --ipsw-info       print information about the IPSW at PATH and exit"
  i=0; while [ $i -lt 4000 ]; do echo "  -x, --something       more help"; i=$((i + 1)); done;; esac'
out=$(PATH="$chatty:$sys" bash "$script" "$work/bin-chatty")
expect "$out" '^irecovery: linked to [^ ]*; new enough for a watch restore \(version 1\.2\.1\)' \
  "irecovery that writes on after the match"
expect "$out" '^idevicerestore: linked to [^ ]*; new enough for a watch restore \(version 1\.0\.1\)' \
  "idevicerestore that writes on after the match"

# The private prefix comes first; what it lacks comes from PATH.
prefix="$work/prefix"
stand_in "$prefix/bin" irecovery 'case "$1" in -V) echo "irecovery 1.2.1";; --devices) echo "Watch6,1 n157sap 0x08 0x8301 Apple Watch Series 6 (40mm)";; esac'
stand_in "$prefix/bin" idevicerestore 'case "$1" in -v) echo "idevicerestore 1.0.1";; --help) echo "  -I, --ipsw-info";; esac'
out=$(ORRELIN_DEVICE_TOOLS="$prefix" PATH="$old:$sys" bash "$script" "$work/bin-prefix")
expect "$out" "^irecovery: linked to $prefix/bin/irecovery; new enough" "irecovery of the prefix"
expect "$out" "^idevicerestore: linked to $prefix/bin/idevicerestore; new enough" \
  "idevicerestore of the prefix"
expect "$out" "^idevice_id: linked to $old/idevice_id\$" "idevice_id from PATH"
[ "$(readlink "$work/bin-prefix/irecovery")" = "$prefix/bin/irecovery" ] ||
  { echo "FAIL: irecovery not linked to the prefix"; failures=$((failures + 1)); }

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "link-device-tools: all checks passed"
