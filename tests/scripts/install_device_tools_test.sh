#!/usr/bin/env bash
# Checks scripts/install-device-tools where it decides what to do, with stand-ins for the
# tools and for apt, dpkg and ldd (first on PATH) and a prefix in a temporary folder: nothing
# is installed and the network is never used.
# - A complete prefix whose tools all start: "nothing to do", and the scratch folders that
#   killed runs left beside it (and in the temporary folder, from earlier versions) are gone;
#   other folders stay.
# - A prefix whose idevicerestore lost a library: it says so and goes on to make the prefix
#   anew (here it stops where the stand-in apt cannot read the package lists), leaving the
#   prefix as it was and no scratch folder.
# - The system's own tools, new enough: "nothing to do" when they start; when one misses a
#   library, the packages and the library's package are reinstalled.
set -euo pipefail
script="$(cd "$(dirname "$0")/../.." && pwd)/scripts/install-device-tools"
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
expect_not() {  # OUTPUT PATTERN WHAT
  if grep -qE -- "$2" <<<"$1"; then
    echo "FAIL: $3: a line matches '$2' in:"
    echo "$1"
    failures=$((failures + 1))
  fi
}
check() {  # WHAT COMMAND...
  local what=$1
  shift
  "$@" || { echo "FAIL: $what"; failures=$((failures + 1)); }
}

# apt, dpkg and the rest as a machine whose candidates ($CANDIDATE) are Debian 12's or newer
# ones, with every package installed. apt-get records what it is asked; "update" with a
# private configuration fails (no network here); "--reinstall" puts $REPAIRED back into
# place (a library's package restored).
stubs="$work/stubs"
stand_in "$stubs" id 'echo 0'
stand_in "$stubs" apt-cache 'case "$1 $2" in
  "policy irecovery") echo "  Candidate: ${CANDIDATE_IRECOVERY:-1.0.0-2}";;
  "policy idevicerestore") echo "  Candidate: ${CANDIDATE_IDEVICERESTORE:-1.0.0+git20220101-1}";;
esac'
stand_in "$stubs" apt-get 'echo "apt-get $*" >>"$APT_LOG"
case " $* " in
  *" --reinstall "*) [ -n "${REPAIRED:-}" ] && cp "$REPAIRED" "${REPAIRED%.fixed}";;
  *" update "*) [ -z "${APT_CONFIG:-}" ] || { echo "no network" >&2; exit 100; };;
esac'
stand_in "$stubs" dpkg-query 'case "$*" in *Status*) printf "install ok installed";; *) echo 1.0;; esac'
stand_in "$stubs" dpkg 'case "$1" in
  -S) echo "libtatsu0:amd64: /usr/lib/x86_64-linux-gnu/libtatsu.so.0";;
  *) exec /usr/bin/dpkg "$@";;
esac'
stand_in "$stubs" ldd 'case "$(cat "$1")" in
  *libtatsu*) printf "\tlibc.so.6 => /lib/libc.so.6\n\tlibtatsu.so.0 => not found\n";;
  *) printf "\tlibc.so.6 => /lib/libc.so.6\n";;
esac'
working='case "$1" in --version|--help) echo "tool 1.0";; esac'
lost_library='echo "$0: error while loading shared libraries: libtatsu.so.0: cannot open shared object file" >&2; exit 127'

# run PREFIX [VAR=VALUE...]: the script as root (the stand-in id), with the stand-ins first
# on PATH; sets out and status.
run() {
  local prefix=$1
  shift
  : >"$work/apt.log"
  set +e
  out=$(env PATH="$stubs:$PATH" TMPDIR="$work/tmp" APT_LOG="$work/apt.log" "$@" \
    bash "$script" "$prefix" 2>&1)
  status=$?
  set -e
}

# A complete prefix of the current recipe, its tools stand-ins that start.
make_prefix() {  # PREFIX
  rm -rf "$1"
  for tool in irecovery idevice_id ideviceinfo idevicerestore; do
    stand_in "$1/bin" "$tool" "$working"
  done
  stand_in "$1/sbin" usbmuxd "$working"
  echo "trixie-1" >"$1/.orrelin-device-tools"
  echo "irecovery 1.2.1-1" >"$1/VERSIONS"
}

# --- A complete prefix; leftovers of killed runs ---------------------------------------------
opt="$work/opt"
prefix="$opt/orrelin-device-tools"
make_prefix "$prefix"
mkdir -p "$opt/.orrelin-device-tools.a1B2c3/work/debs" "$opt/.orrelin-device-tools.Zz9Yy8" \
  "$opt/.other-prefix.a1B2c3" "$work/tmp/tmp.AbCdEf1234/apt" "$work/tmp/tmp.Unrelated1"
head -c 100000 /dev/zero >"$opt/.orrelin-device-tools.a1B2c3/work/debs/irecovery.deb"
echo "Dir::State \"$work/tmp/tmp.AbCdEf1234/apt\";" >"$work/tmp/tmp.AbCdEf1234/apt/apt.conf"
touch -d '3 hours ago' "$work/tmp/tmp.AbCdEf1234"
# The same, made a moment ago: it may belong to a run of an earlier version that goes on.
mkdir -p "$work/tmp/tmp.RunningNow/apt"
echo "Dir::State \"$work/tmp/tmp.RunningNow/apt\";" >"$work/tmp/tmp.RunningNow/apt/apt.conf"
echo "Dir::State \"/elsewhere/apt\";" >"$work/tmp/tmp.Unrelated1/apt.conf"
run "$prefix"
check "a complete prefix: exit 0 ($out)" [ "$status" -eq 0 ]
expect "$out" "already installed in $prefix and each tool starts; nothing to do" "complete prefix"
expect "$out" "removing what earlier runs that were stopped left" "leftovers named"
check "a scratch folder beside the prefix removed" [ ! -e "$opt/.orrelin-device-tools.a1B2c3" ]
check "an empty one removed" [ ! -e "$opt/.orrelin-device-tools.Zz9Yy8" ]
check "an old run's temporary folder removed" [ ! -e "$work/tmp/tmp.AbCdEf1234" ]
check "another prefix's folder kept" [ -d "$opt/.other-prefix.a1B2c3" ]
check "an unrelated temporary folder kept" [ -d "$work/tmp/tmp.Unrelated1" ]
check "a fresh one of an earlier version kept" [ -d "$work/tmp/tmp.RunningNow" ]
check "apt untouched" [ ! -s "$work/apt.log" ]

# Nothing left over: nothing said about it.
run "$prefix"
expect_not "$out" "removing" "no leftovers"
expect "$out" "nothing to do" "second run"

# --- A prefix whose idevicerestore lost a library --------------------------------------------
stand_in "$prefix/bin" idevicerestore "$lost_library"
cp -a "$prefix" "$work/before"
run "$prefix"
expect_not "$out" "nothing to do" "a tool that does not start"
expect "$out" "a tool does not start \(idevicerestore: .*libtatsu\.so\.0.*\); making the prefix anew" \
  "the reason"
expect "$out" "reading the package lists of trixie and sid" "the prefix is made anew"
check "the failed repair ends with an error" [ "$status" -ne 0 ]
check "the prefix is as it was" diff -r "$work/before" "$prefix"
check "no scratch folder left" [ -z "$(find "$opt" -maxdepth 1 -name '.orrelin-device-tools.*')" ]

# A prefix made by an older recipe is made anew too, without looking at its tools.
make_prefix "$prefix"
echo "trixie-0" >"$prefix/.orrelin-device-tools"
run "$prefix"
expect_not "$out" "nothing to do" "an older recipe"
expect "$out" "reading the package lists of trixie and sid" "an older recipe is made anew"

# --- The system's own tools, new enough ------------------------------------------------------
system="$work/system"
for tool in irecovery idevice_id ideviceinfo idevicerestore usbmuxd; do
  stand_in "$system" "$tool" "$working"
done
new_enough=(CANDIDATE_IRECOVERY=1.2.1-1 CANDIDATE_IDEVICERESTORE=1.0.1-1)
run "$work/no-prefix" PATH="$stubs:$system:$PATH" "${new_enough[@]}"
check "the system's tools: exit 0 ($out)" [ "$status" -eq 0 ]
expect "$out" "the system's own tools are new enough, installed and each starts; nothing to do" \
  "the system's tools"
check "nothing reinstalled" [ ! -s "$work/apt.log" ]

cp "$system/idevicerestore" "$system/idevicerestore.fixed"
stand_in "$system" idevicerestore "$lost_library"
run "$work/no-prefix" PATH="$stubs:$system:$PATH" "${new_enough[@]}" \
  REPAIRED="$system/idevicerestore.fixed"
check "a repaired system: exit 0 ($out)" [ "$status" -eq 0 ]
expect_not "$out" "nothing to do" "a system tool that does not start"
expect "$out" "a tool of the system does not start \(idevicerestore: .*\); reinstalling" \
  "the system's reason"
expect "$out" "reinstalled the system's own tools; each starts" "the system repaired"
apt_calls=$(cat "$work/apt.log")
expect "$apt_calls" "install .*--reinstall.* irecovery idevicerestore libimobiledevice-utils usbmuxd libtatsu0" \
  "the tools' packages and the lost library's reinstalled"

if [ "$failures" -gt 0 ]; then
  echo "$failures failures"
  exit 1
fi
echo "install-device-tools removes what killed runs left and says 'nothing to do' only when" \
  "every tool starts"
