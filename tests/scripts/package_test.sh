#!/usr/bin/env bash
# Makes the package of a build (cpack: a .deb on Linux, a .zip in the Windows cross-build),
# unpacks it into a temporary root and checks its layout, then runs the installed front-end:
# `orrelin status` starts the installed service, which finds no device tools in its empty
# bin/ and says that no watch is attached. Usage: package_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:?usage: package_test.sh BUILD_DIR}" && pwd)
root="$(cd "$(dirname "$0")/../.." && pwd)"
work=$(mktemp -d)
# cpack's install step writes install_manifest.txt into the build folder; a test leaves
# nothing behind there.
manifest="$build/install_manifest.txt"
keep_manifest=false
[ -e "$manifest" ] && keep_manifest=true
trap 'rm -rf "$work"; $keep_manifest || rm -f "$manifest"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; exit 1; }

mkdir -p "$work/home" "$work/cache"
if deb=$(ls "$work"/out/orrelin_*_amd64.deb 2>/dev/null); then
  dpkg-deb -x "$deb" "$work/root"
  dir="$work/root/opt/orrelin"
  for f in orrelin orrelin-service liborrelin_https.so link-device-tools; do
    [ -f "$dir/$f" ] || fail "no $f in /opt/orrelin"
  done
  for f in orrelin orrelin-service link-device-tools; do
    [ -x "$dir/$f" ] || fail "$f is not executable"
  done
  [ -d "$dir/bin" ] || fail "no bin/ for the device tools"
  [ -z "$(ls -A "$dir/bin")" ] || fail "bin/ is not empty"
  extra=$(cd "$work/root" && find . -mindepth 1 -not -path './opt' -not -path './opt/orrelin*')
  [ -z "$extra" ] || fail "files outside /opt/orrelin: $extra"
  control=$(dpkg-deb -I "$deb")
  grep -q '^ Depends: .*libcurl4' <<<"$control" || fail "the package does not depend on libcurl4"
  grep -q '^ Depends: .*libboost-json1.81' <<<"$control" ||
    fail "the package does not depend on Boost.JSON"
  # The list is read whole first: grep -q would stop reading at the first match and end
  # tar (and, under pipefail, the check) with SIGPIPE.
  control_files=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t)
  grep -q postinst <<<"$control_files" || fail "no postinst"
  run=("$dir/orrelin")
  environment=(HOME="$work/home" XDG_CACHE_HOME="$work/cache" PATH=/usr/bin:/bin)
else
  zip=$(ls "$work"/out/orrelin-*-windows-x86_64.zip) || { fail "no package made"; exit 1; }
  mkdir -p "$work/root"
  (cd "$work/root" && unzip -q "$zip")
  dir=$(ls -d "$work"/root/orrelin-*-windows-x86_64)
  for f in orrelin.exe orrelin-service.exe; do
    [ -f "$dir/$f" ] || fail "no $f in the archive"
  done
  [ -d "$dir/bin" ] || fail "no bin/ for the device tools"
  [ -z "$(ls -A "$dir/bin")" ] || fail "bin/ is not empty"
  [ "$(ls "$dir" | sort | tr '\n' ' ')" = "bin orrelin-service.exe orrelin.exe " ] ||
    fail "other files in the archive: $(ls "$dir")"
  run=("$root/scripts/wine-run" "$dir/orrelin.exe")
  environment=(USERPROFILE="Z:$work/home" LOCALAPPDATA="Z:$work/cache")
fi

set +e
out=$(env "${environment[@]}" "${run[@]}" status 2>"$work/err")
status=$?
set -e
[ "$status" -eq 0 ] || fail "orrelin status ended with $status: $(cat "$work/err")"
grep -q '^Часы: *не найдены' <<<"$out" || fail "orrelin status said: $out"
grep -q 'часы не обнаружены' <<<"$out" || fail "no hint in: $out"

if [ "$failures" -gt 0 ]; then
  echo "$failures failures"
  exit 1
fi
echo "the package holds one folder with the front-end, the service and an empty bin/"
