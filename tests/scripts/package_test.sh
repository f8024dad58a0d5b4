#!/usr/bin/env bash
# Makes the package of a build (cpack: a .deb on Linux, a .zip in the Windows cross-build) and
# tries it as a person would.
#
# Linux: installs the .deb with dpkg into a temporary root and checks what it holds (the HTTPS
# module byte for byte as the build made it, /usr/bin/orrelin a link of the package itself, no
# Recommends); runs the installed `orrelin status`, `orrelin catalog` and `orrelin download`
# (twice: the second finds the checked file and fetches nothing) against FIRMWARE_SERVER, a
# local HTTPS server; links stand-ins of the device tools into its bin/ with the installed
# link-device-tools; removes the package and checks that nothing of it is left. It also checks
# that `cmake --install --strip` installs the module as built. Windows: unpacks the .zip and
# runs `orrelin status` under Wine.
#
# Every run has a private HOME and cache folder, and whatever service the runs leave is ended.
# Usage: package_test.sh BUILD_DIR [FIRMWARE_SERVER]
set -euo pipefail
build=$(cd "${1:?usage: package_test.sh BUILD_DIR [FIRMWARE_SERVER]}" && pwd)
firmware_server=${2:-}
root="$(cd "$(dirname "$0")/../.." && pwd)"
work=$(mktemp -d)
# cpack's and cmake --install's install step write install_manifest.txt into the build
# folder; a test leaves nothing behind there.
manifest="$build/install_manifest.txt"
keep_manifest=false
[ -e "$manifest" ] && keep_manifest=true
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# The services that programs under the temporary folder started and left running (a service
# may outlive the front-end that started it): each is asked to end and waited for.
end_services() {
  local p exe
  for p in /proc/[0-9]*; do
    exe=$(readlink "$p/exe" 2>/dev/null) || continue
    case "$exe" in
      "$work"/*orrelin-service*)
        kill "${p#/proc/}" 2>/dev/null || continue
        timeout 10 tail --pid="${p#/proc/}" -f /dev/null || fail "service ${p#/proc/} did not end"
        ;;
    esac
  done
}
cleanup() {
  end_services
  # The server ends when its standard input does.
  if [ -n "${server_PID:-}" ]; then
    if [ -n "${server[1]:-}" ]; then eval "exec ${server[1]}>&-"; fi
    wait "$server_PID" 2>/dev/null || true
  fi
  rm -rf "$work"
  $keep_manifest || rm -f "$manifest"
}
trap cleanup EXIT

cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; exit 1; }

mkdir -p "$work/home" "$work/cache"
if ! deb=$(ls "$work"/out/orrelin_*_amd64.deb 2>/dev/null); then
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
  set +e
  out=$(env USERPROFILE="Z:$work/home" LOCALAPPDATA="Z:$work/cache" \
    "$root/scripts/wine-run" "$dir/orrelin.exe" status 2>"$work/err")
  status=$?
  set -e
  [ "$status" -eq 0 ] || fail "orrelin status ended with $status: $(cat "$work/err")"
  grep -q '^Часы: *не найдены' <<<"$out" || fail "orrelin status said: $out"
  grep -q 'часы не обнаружены' <<<"$out" || fail "no hint in: $out"
  [ "$failures" -eq 0 ] || { echo "$failures failures"; exit 1; }
  echo "the archive holds one folder with the front-end, the service and an empty bin/"
  exit 0
fi

[ -x "$firmware_server" ] || { echo "usage: package_test.sh BUILD_DIR FIRMWARE_SERVER"; exit 1; }
# dpkg installs into a root of its own (its database inside it) and runs the package's
# scripts outside it, telling them the root in DPKG_ROOT.
as_root=()
if [ "$(id -u)" -ne 0 ]; then
  command -v fakeroot >/dev/null ||
    { echo "SKIP: installing the package with dpkg needs root or fakeroot"; exit 77; }
  as_root=(fakeroot)
fi
root_dir="$work/root"
mkdir -p "$root_dir/var/lib/dpkg/info" "$root_dir/var/lib/dpkg/updates"
touch "$root_dir/var/lib/dpkg/status"
dpkg_in_root() {
  PATH=/usr/sbin:/usr/bin:/sbin:/bin "${as_root[@]}" dpkg --root="$root_dir" \
    --force-script-chrootless --force-not-root "$@"
}
dpkg_in_root --force-depends -i "$deb" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; exit 1; }

dir="$root_dir/opt/orrelin"
for f in orrelin orrelin-service liborrelin_https.so link-device-tools; do
  [ -f "$dir/$f" ] || fail "no $f in /opt/orrelin"
done
for f in orrelin orrelin-service link-device-tools; do
  [ -x "$dir/$f" ] || fail "$f is not executable"
done
cmp -s "$dir/liborrelin_https.so" "$build/liborrelin_https.so" ||
  fail "the installed HTTPS module is not the one the build checked"
[ -d "$dir/bin" ] || fail "no bin/ for the device tools"
[ -z "$(ls -A "$dir/bin")" ] || fail "bin/ is not empty"
[ "$(readlink "$root_dir/usr/bin/orrelin")" = /opt/orrelin/orrelin ] ||
  fail "/usr/bin/orrelin is not a link to /opt/orrelin/orrelin"
dpkg_in_root -S /usr/bin/orrelin >/dev/null 2>&1 || fail "the package does not own /usr/bin/orrelin"
extra=$(cd "$root_dir" && find . -mindepth 1 -not -path './opt' -not -path './opt/orrelin*' \
  -not -path ./usr -not -path ./usr/bin -not -path ./usr/bin/orrelin -not -path './var*')
[ -z "$extra" ] || fail "files outside /opt/orrelin and /usr/bin/orrelin: $extra"
control=$(dpkg-deb -I "$deb")
grep -q '^ Depends: .*libcurl4' <<<"$control" || fail "the package does not depend on libcurl4"
grep -q '^ Depends: .*libboost-json1.81' <<<"$control" ||
  fail "the package does not depend on Boost.JSON"
! grep -q '^ Recommends:' <<<"$control" || fail "the package recommends: $control"
# The list is read whole first: grep -q would stop reading at the first match and end tar
# (and, under pipefail, the check) with SIGPIPE.
control_files=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t)
! grep -q postinst <<<"$control_files" || fail "a postinst script (the link is in the package)"

# --- The installed front-end, against a local HTTPS server ---------------------------------
coproc server { exec "$firmware_server"; }
read -r -u "${server[0]}" _ ca_file
read -r -u "${server[0]}" _ catalog_url
read -r -u "${server[0]}" _ file_sha256
read -r -u "${server[0]}" _ file_size
requests_for() {
  echo "count $1" >&"${server[1]}"
  local n
  read -r -u "${server[0]}" n
  echo "$n"
}
environment=(HOME="$work/home" XDG_CACHE_HOME="$work/cache" PATH=/usr/bin:/bin
  ORRELIN_CATALOG_URL="$catalog_url" ORRELIN_CA_BUNDLE="$ca_file" ORRELIN_FIRMWARE_HOSTS=localhost)
# orrelin COMMAND...: the installed front-end; sets out, err and status.
orrelin() {
  set +e
  out=$(env -i "${environment[@]}" "$dir/orrelin" "$@" 2>"$work/err")
  status=$?
  set -e
  err=$(cat "$work/err")
}

orrelin status
[ "$status" -eq 0 ] || fail "orrelin status ended with $status: $err"
grep -q '^Часы: *не найдены' <<<"$out" || fail "orrelin status said: $out"
grep -q 'часы не обнаружены' <<<"$out" || fail "no hint in: $out"

orrelin catalog
[ "$status" -eq 0 ] || fail "orrelin catalog ended with $status: $err"
grep -q 'Watch6,1 .*21U580' <<<"$out" || fail "orrelin catalog said: $out $err"

firmware="$work/home/Downloads/Orrelin Firmware/Watch6_Restore.ipsw"
orrelin download Watch6,1
[ "$status" -eq 0 ] || fail "orrelin download ended with $status: $err"
[ "$(tail -n 1 <<<"$out")" = "$firmware" ] || fail "orrelin download said: $out"
if [ -f "$firmware" ]; then
  [ "$(sha256sum <"$firmware" | cut -d' ' -f1)" = "$file_sha256" ] ||
    fail "the downloaded file is not the served one"
  [ "$(stat -c %s "$firmware")" = "$file_size" ] || fail "the downloaded file has another size"
fi
[ "$(requests_for /fw/Watch6_Restore.ipsw)" = 1 ] || fail "the file was not fetched once"
# The checked file is there: the second download completes without fetching it.
orrelin download Watch6,1
[ "$status" -eq 0 ] || fail "the second orrelin download ended with $status: $err"
[ "$(requests_for /fw/Watch6_Restore.ipsw)" = 1 ] || fail "the second download fetched the file"

# --- Device tools linked in, then the package removed --------------------------------------
for tool in irecovery idevice_id ideviceinfo idevicerestore; do
  mkdir -p "$work/tools/bin"
  printf '#!/bin/sh\nexit 0\n' >"$work/tools/bin/$tool"
  chmod +x "$work/tools/bin/$tool"
done
env -i PATH=/usr/bin:/bin ORRELIN_DEVICE_TOOLS="$work/tools" "$dir/link-device-tools" \
  "$dir/bin" >"$work/link.log" 2>&1 || fail "link-device-tools failed: $(cat "$work/link.log")"
[ "$(ls "$dir/bin" | wc -l)" -eq 4 ] || fail "link-device-tools linked: $(ls "$dir/bin")"

end_services
dpkg_in_root -r orrelin >"$work/remove.log" 2>&1 || fail "dpkg -r failed: $(cat "$work/remove.log")"
! grep -q "/opt/orrelin[^']*' not empty" "$work/remove.log" ||
  fail "dpkg -r left folders: $(cat "$work/remove.log")"
[ ! -e "$root_dir/opt/orrelin" ] || fail "left under /opt/orrelin: $(find "$root_dir/opt/orrelin")"
[ ! -e "$root_dir/usr/bin/orrelin" ] && [ ! -L "$root_dir/usr/bin/orrelin" ] ||
  fail "/usr/bin/orrelin is left"

# --- cmake --install --strip leaves the module as built too ------------------------------
cmake --install "$build" --prefix "$work/stripped" --strip >"$work/strip.log" 2>&1 ||
  { cat "$work/strip.log"; fail "cmake --install --strip failed"; }
cmp -s "$work/stripped/liborrelin_https.so" "$build/liborrelin_https.so" ||
  fail "cmake --install --strip changed the HTTPS module"

if [ "$failures" -gt 0 ]; then
  echo "$failures failures"
  exit 1
fi
echo "the package installs one folder and the link /usr/bin/orrelin; its orrelin fetches the" \
  "catalogue and a firmware file; removed, it leaves nothing"
