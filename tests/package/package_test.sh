#!/usr/bin/env bash
# Builds the Debian package from the build tree, unpacks it into a temporary
# root and checks what a site gets: the files, a working installed
# scenario-tool that finds its private library, and the distribution's own
# checkers where they are installed.
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "package test: $*" >&2; exit 1; }

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 \
  || { cat "$work/cpack.log" >&2; fail "cpack failed"; }
deb=$(ls "$work"/out/korvela-station_*.deb)
root=$work/root
dpkg-deb -x "$deb" "$root"

for file in \
  usr/bin/stationhost usr/bin/scenario-tool \
  usr/share/applications/com.korvela.scada.station.desktop \
  usr/share/metainfo/com.korvela.scada.station.metainfo.xml \
  usr/share/icons/hicolor/scalable/apps/com.korvela.scada.station.svg \
  usr/share/icons/hicolor/48x48/apps/com.korvela.scada.station.png \
  usr/share/man/man1/scenario-tool.1.gz \
  usr/share/man/man1/stationhost.1.gz \
  usr/lib/systemd/user/korvela-station-kiosk.service \
  usr/share/doc/korvela-station/copyright; do
  [ -f "$root/$file" ] || fail "missing $file"
done
libraries=$(find "$root" -name 'libApp.so')
[ "$(echo "$libraries" | wc -l)" -eq 1 ] || fail "libApp.so is not installed exactly once"

# The tests' loopback routes live in the build tree's library only; the one a
# site installs has none of them. The build tree's must have them, or this
# check looks for a name that no longer exists.
seam_symbols() { nm -D --defined-only "$1" | c++filt | grep -c 'HttpsLoopbackSeam::' || true; }
[ "$(seam_symbols "$build/lib/libApp.so")" -gt 0 ] || fail "the build tree's libApp.so has no loopback seam to look for"
[ "$(seam_symbols "$libraries")" -eq 0 ] || fail "the installed libApp.so exports the tests' loopback seam"

# The installed tool must load the installed library, not the build tree's.
tool=$root/usr/bin/scenario-tool
resolved=$(ldd "$tool" | awk '$1 == "libApp.so" {print $3}')
[ "$(realpath "$resolved")" = "$(realpath "$libraries")" ] || fail "scenario-tool loads $resolved"
"$tool" verify "$build/examples/demo.korvela" | grep -qx OK || fail "installed scenario-tool refuses the demo"
"$tool" --version | grep -q '^trust root: ' || fail "--version does not show the trust root"
QT_QPA_PLATFORM=offscreen "$root/usr/bin/stationhost" --version | grep -q '^trust root: ' \
  || fail "stationhost --version does not show the trust root"

for page in scenario-tool stationhost; do
  zcat "$root/usr/share/man/man1/$page.1.gz" | grep -q '^\.SH EXIT STATUS' || fail "$page(1) has no exit status"
done

# scripts/setup installs the checkers; a missing one fails rather than
# letting the package pass unchecked.
for checker in lintian appstreamcli desktop-file-validate; do
  command -v "$checker" >/dev/null || fail "$checker is missing (scripts/setup installs it)"
done
status=0
lintian --fail-on error "$deb" >"$work/lintian.log" 2>&1 || status=$?
# Root is how CI runs; lintian only warns about it.
grep -v 'running with root privileges' "$work/lintian.log" >&2 || true
[ "$status" -eq 0 ] || fail "lintian reports errors"
appstreamcli validate --no-net "$root/usr/share/metainfo/com.korvela.scada.station.metainfo.xml" \
  || fail "AppStream metadata does not validate"
desktop-file-validate "$root/usr/share/applications/com.korvela.scada.station.desktop" \
  || fail "desktop entry does not validate"
echo "package test: $(basename "$deb") checked"
