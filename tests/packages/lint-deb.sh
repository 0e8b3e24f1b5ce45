#!/bin/sh
# lint-deb.sh <package.deb>: the desktop entry and the AppStream metainfo
# that the package installs pass their validators, and lintian finds no
# error in the package (its warnings are printed).
set -u
deb=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
dpkg-deb -x "$deb" "$work" || exit 1
entries=$(find "$work/usr/share/applications" -name '*.desktop')
metainfo=$(find "$work/usr/share/metainfo" -name '*.metainfo.xml')
[ "$(echo "$entries" | wc -w)" -eq 1 ] || { echo "lint-deb: not one desktop entry: $entries" >&2; status=1; }
[ "$(echo "$metainfo" | wc -w)" -eq 1 ] || { echo "lint-deb: not one metainfo file: $metainfo" >&2; status=1; }
for f in $entries; do
  desktop-file-validate "$f" || { echo "lint-deb: desktop-file-validate failed" >&2; status=1; }
done
for f in $metainfo; do
  # The launchable names the desktop entry that the package installs.
  id=$(sed -n 's:.*<launchable type="desktop-id">\(.*\)</launchable>.*:\1:p' "$f")
  [ -f "$work/usr/share/applications/$id" ] || { echo "lint-deb: the launchable $id is not installed" >&2; status=1; }
  report=$(appstreamcli validate --no-net --no-color "$f" 2>&1) || { echo "lint-deb: appstreamcli validate failed" >&2; status=1; }
  printf '%s\n' "$report" | grep -v 'running with root privileges'
done
report=$(lintian --fail-on error "$deb" 2>&1) || { echo "lint-deb: lintian reports errors" >&2; status=1; }
printf '%s\n' "$report" | grep -v 'running with root privileges'
echo "lint-deb: $(basename "$deb"): $(stat -c %s "$deb") bytes, installed size $(dpkg-deb -f "$deb" Installed-Size) KiB"
exit $status
