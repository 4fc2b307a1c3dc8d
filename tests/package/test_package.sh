#!/usr/bin/env bash
# Usage: tests/package/test_package.sh <release-build-dir>
#
# The Debian package as a user meets it, on this machine (as root): builds it from the release
# build, installs it with apt-get, checks what it installed (the program, the desktop entry and the
# metadata, which must validate, and the icons), starts the installed program under Xvfb and a
# private session bus until it shows a window with the program's class and icon, then removes the
# package and checks that nothing of it is left. The installed program is a release build: it runs
# in a network namespace of its own with loopback only, so it reaches nothing outside.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(realpath "$1")
app_id=io.tolvarine.console
package=zel-desktop
fail() { echo "package test: $*" >&2; exit 1; }

[ "$(id -u)" -eq 0 ] || fail "needs root (it installs the package)"
# The test installs and removes its own build of the package: a user's installed copy is left
# alone, and the test is skipped, saying how to run it.
if dpkg -s "$package" >/dev/null 2>&1; then
  echo "package test SKIPPED: $package is installed on this machine, and this test would replace"
  echo "and then remove it. To run it: apt-get purge $package, make test, then install it again."
  exit 0
fi
work=$(mktemp -d /tmp/zel-package.XXXXXX)
cleanup() {
  dpkg -s "$package" >/dev/null 2>&1 && apt-get purge -y -qq "$package" >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT

deb=$("$root/tools/make-deb.sh" "$build" "$work")
echo "built $(basename "$deb") ($(stat -c %s "$deb") bytes)"
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$deb" >/dev/null \
  || fail "apt-get could not install $deb"

listed=$(dpkg -L "$package")
for path in /usr/bin/zel-desktop /usr/share/applications/$app_id.desktop \
  /usr/share/metainfo/$app_id.metainfo.xml; do
  grep -qx "$path" <<<"$listed" || fail "the package does not install $path"
done
for size in 32x32 128x128 256x256; do
  for name in $app_id $package; do
    path=/usr/share/icons/hicolor/$size/apps/$name.png
    grep -qx "$path" <<<"$listed" || fail "the package does not install $path"
  done
done
desktop-file-validate /usr/share/applications/$app_id.desktop || fail "the desktop entry is invalid"
appstreamcli validate --no-net /usr/share/metainfo/$app_id.metainfo.xml >/dev/null \
  || fail "the AppStream metadata is invalid"
wm_class=$(sed -n 's/^StartupWMClass=//p' /usr/share/applications/$app_id.desktop)
echo "installed: $(wc -l <<<"$listed") paths; desktop entry and metadata valid"

# The installed program, started as a desktop would start it.
cat >"$work/start.sh" <<INNER
set -euo pipefail
ip link set lo up
zel-desktop >$work/program.out 2>&1 &
program=\$!
window=\$(timeout 30 xdotool search --sync --class '^$wm_class\$' | head -1)
xprop -id "\$window" _NET_WM_ICON >$work/icon.txt
kill "\$program"; wait "\$program" || true
sizes=\$(grep -o 'Icon ([0-9]* x [0-9]*)' $work/icon.txt | tr '\\n' ' ')
[ -n "\$sizes" ] || { echo "window \$window has no icon" >&2; exit 1; }
echo "the installed program showed window \$window with class $wm_class and its icon: \$sizes"
INNER
mkdir -p "$work/home" && mkdir -m 0700 "$work/runtime"
# A home and session of its own: the services the bus starts (the keyring) keep their files there.
env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" \
  XDG_DATA_DIRS=/usr/local/share:/usr/share LANG=C.UTF-8 NO_AT_BRIDGE=1 \
  unshare --net -- dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24" \
  bash "$work/start.sh" 2>"$work/session.err" \
  || { cat "$work/session.err" "$work/program.out" >&2; fail "the installed program did not show its window"; }
# With the package's dependencies in place its web pages run in the engine's sandbox.
! grep -F "without the sandbox" "$work/program.out" || fail "the installed program has no web sandbox"

DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq "$package" >/dev/null || fail "purge failed"
! dpkg -s "$package" >/dev/null 2>&1 || fail "$package is still installed"
while read -r path; do
  [ -f "$path" ] && fail "$path is left after the package was removed"
done <<<"$listed"
echo "removed cleanly"
