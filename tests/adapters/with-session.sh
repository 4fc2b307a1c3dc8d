#!/bin/sh
# Runs a command in a private D-Bus session of its own, with temporary HOME and XDG_RUNTIME_DIR and
# no display (so nothing can open a prompt window or autolaunch another bus).
#
#   with-session.sh [--notifications] [--keyring] -- command [args...]
#
#   --notifications  a notification server on the bus (python3-dbusmock's notification_daemon
#                    template; read its calls back with org.freedesktop.DBus.Mock.GetCalls)
#   --keyring        gnome-keyring's Secret Service, its default collection unlocked
#
# The bus activates nothing on demand: a service not started here is absent from the session.
set -eu

notifications=0
keyring=0
while [ $# -gt 0 ]; do
  case "$1" in
    --notifications) notifications=1 ;;
    --keyring) keyring=1 ;;
    --) shift; break ;;
    *) break ;;
  esac
  shift
done

wait_for_name() {
  tries=0
  until gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus \
      -m org.freedesktop.DBus.NameHasOwner "$1" 2>/dev/null | grep -q true; do
    tries=$((tries + 1))
    if [ "$tries" -gt 100 ]; then
      echo "with-session: $1 did not appear on the bus" >&2
      return 1
    fi
    sleep 0.1
  done
}

if [ -z "${ZEL_SESSION_DIR:-}" ]; then
  dir=$(mktemp -d)
  trap 'rm -rf "$dir"' EXIT
  mkdir -m 0700 "$dir/home" "$dir/run"
  cat >"$dir/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$dir/run</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
  flags=""
  [ "$notifications" = 1 ] && flags="$flags --notifications"
  [ "$keyring" = 1 ] && flags="$flags --keyring"
  status=0
  # shellcheck disable=SC2086
  env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS \
    HOME="$dir/home" XDG_RUNTIME_DIR="$dir/run" ZEL_SESSION_DIR="$dir" \
    dbus-run-session --config-file="$dir/bus.conf" -- "$0" $flags -- "$@" || status=$?
  exit "$status"
fi

# Inside the session.
pids=""
cleanup() {
  for pid in $pids; do kill "$pid" 2>/dev/null || true; done
  for pid in $pids; do wait "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

if [ "$keyring" = 1 ]; then
  printf '%s' test-login | gnome-keyring-daemon --foreground --unlock --components=secrets \
    >/dev/null 2>&1 &
  pids="$pids $!"
  wait_for_name org.freedesktop.secrets
fi
if [ "$notifications" = 1 ]; then
  /usr/bin/python3 -m dbusmock --template notification_daemon >/dev/null 2>&1 &
  pids="$pids $!"
  wait_for_name org.freedesktop.Notifications
fi

status=0
"$@" || status=$?
exit "$status"
