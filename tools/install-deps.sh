#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing need, skipping those present.
set -euo pipefail
build_pkgs=(build-essential cmake ninja-build pkg-config libgtk-3-dev libwebkit2gtk-4.1-dev
  libsoup-3.0-dev libsecret-1-dev libayatana-appindicator3-dev nlohmann-json3-dev
  libwayland-dev wayland-protocols glib-networking fonts-noto-cjk fonts-noto-color-emoji
  libglib2.0-bin openssl curl xclip)
test_pkgs=(libgtest-dev libgmock-dev xvfb xauth dbus dbus-x11 gnome-keyring python3-dbusmock
  python3-gi gir1.2-glib-2.0 gir1.2-secret-1 xdotool x11-utils wmctrl libsecret-tools imagemagick openbox
  nodejs node-jsdom python3-pyatspi clang clang-tidy libclang-rt-14-dev trayer locales desktop-file-utils appstream
  sway xwayland x11-xserver-utils grim wtype wl-clipboard)
# curl and xclip: the steps `make run` prints for the sandbox use them.
want=("${build_pkgs[@]}")
[ "${1:-}" = "--test" ] && want+=("${test_pkgs[@]}")
# The sandbox of the web engine's processes, which running the program needs.
want+=(bubblewrap xdg-dbus-proxy)
missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
# The tests start the program in Korean and English locales, as users have them.
if [ "${1:-}" = "--test" ]; then
  for l in ko_KR en_US; do
    locale -a | grep -qx "$l.utf8" && continue
    $SUDO sed -i "s/^# *\($l.UTF-8 UTF-8\)/\1/" /etc/locale.gen
    grep -qx "$l.UTF-8 UTF-8" /etc/locale.gen || echo "$l.UTF-8 UTF-8" | $SUDO tee -a /etc/locale.gen >/dev/null
    generate=1
  done
  [ -z "${generate:-}" ] || $SUDO locale-gen >/dev/null
fi
