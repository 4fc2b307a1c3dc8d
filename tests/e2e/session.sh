#!/usr/bin/env bash
# Usage: tests/e2e/session.sh <build-dir> <test-file.py> [unittest arguments…]
#
# Runs one end-to-end test file in a private headless desktop session: a temporary HOME and XDG
# directories, Xvfb on a free display, openbox, a private session bus, gnome-keyring unlocked
# without a prompt, a notification daemon (python3-dbusmock), a recording default web browser that
# can also complete a sign-in (browser.py), the sandbox (state directory: the directory of the
# build's test certificate), and a status-notifier watcher (tools/sni-watcher.py) for tray icons.
# ZEL_E2E_NO_NOTIFICATIONS=1 or ZEL_E2E_NO_SNI_WATCHER=1 leaves the notification daemon or the
# watcher out.
# ZEL_E2E_WAYLAND=xwayland or =wayland runs the session on a Wayland compositor instead of Xvfb
# and openbox: headless sway, with Xwayland (DISPLAY set as well) or without it. sway refuses to run
# as root, so it runs as nobody with a runtime directory of its own, which its clients (root) reach
# by the socket's absolute path in WAYLAND_DISPLAY; SWAYSOCK is its IPC socket for swaymsg. Such
# a session also has a desktop portal's settings (tools/portal-settings.py), as Wayland desktops do.
# ZEL_E2E_NO_SECRET_SERVICE=1 leaves gnome-keyring out and runs the bus with no service directories,
# so that nothing can be started for org.freedesktop.secrets either. ZEL_E2E_OWN_NETWORK=1 runs the
# session in a network namespace of its own (needs root): loopback only and no default route, so
# that the network counts as unavailable until a test adds a route (see zel_e2e.network_up). The
# whole session
# holds /tmp/zel-e2e.lock, since the sandbox's addresses are fixed.
# ZEL_TEST_NO_WEB_SANDBOX=1 reaches the programs of the session: a sandbox build then runs its web
# processes without the engine's sandbox (to measure the program with and without it).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
tests=$(dirname "$here")

if [ "${1:-}" != "--inner" ]; then
  [ $# -ge 2 ] || { echo "usage: $0 <build-dir> <test-file.py> [args…]" >&2; exit 2; }
  build=$(realpath "$1")
  root=$(mktemp -d /tmp/zel-e2e.XXXXXX)
  # A web process that is still going away may write its cache while the tree goes: one retry,
  # and a session's result never depends on its cleanup.
  trap 'rm -rf "$root" 2>/dev/null || { sleep 1; rm -rf "$root"; } || true' EXIT
  mkdir -p "$root/home" "$root/config" "$root/data" "$root/cache" "$root/state"
  mkdir -m 0700 "$root/runtime"
  bus=()
  if [ -n "${ZEL_E2E_NO_SECRET_SERVICE:-}" ]; then
    # The standard session configuration without <standard_session_servicedirs/>: no service
    # can be activated on this bus.
    sed '/<standard_session_servicedirs/d; /<servicedir/d' /usr/share/dbus-1/session.conf \
      >"$root/session-bus.conf"
    bus=(--config-file="$root/session-bus.conf")
  fi
  netns=()
  if [ -n "${ZEL_E2E_OWN_NETWORK:-}" ]; then
    netns=(unshare --net -- sh -c 'ip link set lo up && exec "$0" "$@"')
    export ZEL_E2E_OWN_NETWORK="host $(readlink /proc/self/ns/net)"
  fi
  # A session of its own: nothing of the caller's desktop may leak in.
  "${netns[@]}" env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    LANG=C.UTF-8 LC_ALL=C.UTF-8 \
    ZEL_TEST_NO_WEB_SANDBOX="${ZEL_TEST_NO_WEB_SANDBOX:-}" \
    HOME="$root/home" XDG_CONFIG_HOME="$root/config" XDG_DATA_HOME="$root/data" \
    XDG_CACHE_HOME="$root/cache" XDG_STATE_HOME="$root/state" XDG_RUNTIME_DIR="$root/runtime" \
    XDG_DATA_DIRS=/usr/local/share:/usr/share XDG_CONFIG_DIRS=/etc/xdg \
    NO_AT_BRIDGE=1 ZEL_E2E_ROOT="$root" ZEL_E2E_BUILD="$build" \
    ZEL_E2E_VERBOSE="${ZEL_E2E_VERBOSE:-}" ZEL_E2E_NO_SNI_WATCHER="${ZEL_E2E_NO_SNI_WATCHER:-}" \
    ZEL_E2E_NO_NOTIFICATIONS="${ZEL_E2E_NO_NOTIFICATIONS:-}" \
    ZEL_E2E_NO_SECRET_SERVICE="${ZEL_E2E_NO_SECRET_SERVICE:-}" \
    ZEL_E2E_OWN_NETWORK="${ZEL_E2E_OWN_NETWORK:-}" ZEL_E2E_WAYLAND="${ZEL_E2E_WAYLAND:-}" \
    flock /tmp/zel-e2e.lock dbus-run-session "${bus[@]}" -- "$0" --inner "${@:2}"
  exit $?
fi
shift

root=$ZEL_E2E_ROOT
build=$ZEL_E2E_BUILD
export PYTHONDONTWRITEBYTECODE=1
log=$root/session.log
pids=()
cleanup() {
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do wait "${pids[i]}" 2>/dev/null || true; done
}
trap cleanup EXIT
fail() {
  echo "e2e session: $*" >&2
  [ -s "$log" ] && sed 's/^/  | /' "$log" >&2
  exit 1
}
wait_until() {  # wait_until <tenths of a second> <command…>
  local n=$1
  shift
  for ((; n > 0; n--)); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  return 1
}

if [ -n "$ZEL_E2E_WAYLAND" ]; then
  # The compositor's own directory: its runtime directory (sockets), HOME and configuration, owned
  # by nobody, inside the session's directory, which nobody may only pass through.
  chmod 0711 "$root"
  sway_dir=$root/sway
  mkdir -m 0700 "$sway_dir"
  xwayland=disable
  [ "$ZEL_E2E_WAYLAND" = wayland ] || xwayland=enable
  cat >"$sway_dir/config" <<EOF
output HEADLESS-1 mode 1920x1080
xwayland $xwayland
# Activation requests (a program asking for the focus) give the focus.
focus_on_window_activation focus
# Tells the session where Xwayland is (empty without it).
exec sh -c 'echo "\$DISPLAY" >"$sway_dir/display.tmp" && mv "$sway_dir/display.tmp" "$sway_dir/display"'
EOF
  chown -R 65534:65534 "$sway_dir"
  setpriv --reuid=65534 --regid=65534 --clear-groups env -i PATH="$PATH" HOME="$sway_dir" \
    XDG_RUNTIME_DIR="$sway_dir" WLR_BACKENDS=headless WLR_RENDERER=pixman \
    WLR_LIBINPUT_NO_DEVICES=1 WLR_HEADLESS_OUTPUTS=1 sway -c "$sway_dir/config" >>"$log" 2>&1 &
  pids+=($!)
  wait_until 100 test -e "$sway_dir/display" || fail "sway did not start"
  WAYLAND_DISPLAY=$(ls "$sway_dir"/wayland-[0-9]* | grep -v '\.lock$' | head -n 1)
  SWAYSOCK=$(ls "$sway_dir"/sway-ipc.*.sock | head -n 1)
  export WAYLAND_DISPLAY SWAYSOCK
  # A keyboard, as every desktop has one: the headless seat has none, and without one no window
  # ever gets the keyboard focus, nor the clipboard that comes with it. wtype's virtual keyboard
  # stays plugged in while it sleeps (33 minutes, longer than any session).
  wtype -s 2000000 >>"$log" 2>&1 &
  pids+=($!)
  if [ "$xwayland" = enable ]; then
    DISPLAY=$(cat "$sway_dir/display")
    [ -n "$DISPLAY" ] || fail "sway started no Xwayland"
    export DISPLAY
    # Xwayland lets in only its own user (nobody): root, which runs the tests, is let in too. This
    # first connection also starts it.
    setpriv --reuid=65534 --regid=65534 --clear-groups env DISPLAY="$DISPLAY" \
      xhost +si:localuser:root >>"$log" 2>&1 || fail "Xwayland did not let root in"
  else
    unset DISPLAY
  fi
else
  # Xvfb on the first free display from 51 on: the display picker of tests/harness prints its name
  # once the server accepts connections, and keeps it until it is terminated.
  PYTHONPATH=$tests /usr/bin/python3 -m harness.display 51-99 --screen 1920x1080x24 \
    >"$root/display" 2>>"$log" &
  picker=$!
  pids+=("$picker")
  picked() { [ -s "$root/display" ] || ! kill -0 "$picker"; }
  wait_until 300 picked
  display=$(cat "$root/display")
  [ -n "$display" ] || fail "no free X display"
  export DISPLAY=$display

  # Openbox without its iconify animation: a restored window must not slide while a test clicks it.
  sed 's|<animateIconify>yes</animateIconify>|<animateIconify>no</animateIconify>|' \
    /etc/xdg/openbox/rc.xml >"$root/openbox-rc.xml"
  openbox --sm-disable --config-file "$root/openbox-rc.xml" >>"$log" 2>&1 &
  pids+=($!)
  wm_ready() { xprop -root -notype _NET_SUPPORTING_WM_CHECK | grep -q 'window id'; }
  wait_until 50 wm_ready || fail "openbox did not start"
fi

# The keychain: a fresh "login" collection, created and unlocked with a password on standard input.
if [ -z "$ZEL_E2E_NO_SECRET_SERVICE" ]; then
  printf '%s' e2e-keyring | gnome-keyring-daemon --foreground --unlock --components=secrets \
    >>"$log" 2>&1 &
  pids+=($!)
  wait_until 50 gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus \
    -m org.freedesktop.DBus.GetNameOwner org.freedesktop.secrets ||
    fail "gnome-keyring did not start"
elif gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus \
  -m org.freedesktop.DBus.ListActivatableNames | grep -q org.freedesktop.secrets; then
  fail "org.freedesktop.secrets can be activated on a bus meant to have no Secret Service"
fi

if [ -z "$ZEL_E2E_NO_NOTIFICATIONS" ]; then
  /usr/bin/python3 -m dbusmock --template notification_daemon >>"$log" 2>&1 &
  pids+=($!)
  wait_until 50 gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus \
    -m org.freedesktop.DBus.GetNameOwner org.freedesktop.Notifications ||
    fail "the notification daemon did not start"
fi

# A status-notifier watcher in the role of the desktop panel: tray icons register with it and
# export their menus over D-Bus (tests/harness/tray.py reads and clicks them).
if [ -z "$ZEL_E2E_NO_SNI_WATCHER" ]; then
  /usr/bin/python3 "$here/../../tools/sni-watcher.py" >>"$log" 2>&1 &
  pids+=($!)
  wait_until 50 gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus \
    -m org.freedesktop.DBus.GetNameOwner org.kde.StatusNotifierWatcher ||
    fail "the status-notifier watcher did not start"
fi

# On a Wayland desktop, its portal: the sandboxed web processes read the desktop's settings there.
if [ -n "$ZEL_E2E_WAYLAND" ]; then
  /usr/bin/python3 "$here/../../tools/portal-settings.py" >>"$log" 2>&1 &
  pids+=($!)
  wait_until 50 gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus \
    -m org.freedesktop.DBus.GetNameOwner org.freedesktop.portal.Desktop ||
    fail "the portal did not start"
fi

# The sandbox's certificate: the build trusts <state>/cert.pem, so <state> is where it lives.
cert=$(sed -n 's/^ZEL_TEST_CERT_FILE:[A-Z]*=//p' "$build/CMakeCache.txt")
[ -n "$cert" ] || fail "$build is not a sandbox build (ZEL_TEST_CERT_FILE is empty)"

# The default web browser (browser.py): records every URL it is asked to open, one per line, and
# completes a sign-in when the mode file ($ZEL_E2E_BROWSER_MODE) asks it to.
export ZEL_E2E_BROWSER_LOG=$root/browser.log
export ZEL_E2E_BROWSER_MODE=$root/browser-mode
export ZEL_E2E_BROWSER_VISITS=$root/browser-visits.jsonl
: >"$ZEL_E2E_BROWSER_LOG"
: >"$ZEL_E2E_BROWSER_VISITS"
mkdir -p "$XDG_DATA_HOME/applications"
cat >"$root/record-url" <<EOF
#!/bin/sh
exec /usr/bin/python3 '$here/browser.py' --log '$ZEL_E2E_BROWSER_LOG' \\
  --mode-file '$ZEL_E2E_BROWSER_MODE' --visits '$ZEL_E2E_BROWSER_VISITS' --cert '$cert' "\$@"
EOF
chmod +x "$root/record-url"
cat >"$XDG_DATA_HOME/applications/zel-e2e-browser.desktop" <<EOF
[Desktop Entry]
Type=Application
Name=E2E Browser
Exec=$root/record-url %u
MimeType=x-scheme-handler/http;x-scheme-handler/https;text/html;
NoDisplay=true
EOF
cat >"$XDG_CONFIG_HOME/mimeapps.list" <<EOF
[Default Applications]
x-scheme-handler/http=zel-e2e-browser.desktop
x-scheme-handler/https=zel-e2e-browser.desktop
text/html=zel-e2e-browser.desktop
EOF

# The sandbox, with the certificate's directory as its state directory.
"$build/tools/sandbox/zel-sandbox" --state-dir "$(dirname "$cert")" >"$root/sandbox.out" 2>>"$log" &
pids+=($!)
wait_until 300 grep -qx ready "$root/sandbox.out" || fail "the sandbox did not start"

export ZEL_E2E_ARTIFACTS=$build/e2e-artifacts
mkdir -p "$ZEL_E2E_ARTIFACTS"
[ -z "$ZEL_E2E_VERBOSE" ] || echo "e2e session: DISPLAY=$DISPLAY root=$root" >&2
export PYTHONPATH=$here:$tests  # $tests: the harness package
status=0
/usr/bin/python3 "$@" || status=$?
exit "$status"
