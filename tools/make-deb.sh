#!/usr/bin/env bash
# Usage: tools/make-deb.sh <release-build-dir> <output-dir>
# Builds the Debian package of a built release build: installs it (stripped, prefix /usr) into a
# staging tree, adds the control file CMake wrote, and packs it with dpkg-deb as
# <output-dir>/<package>_<version>_amd64.deb. Prints the package's path.
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 <release-build-dir> <output-dir>" >&2; exit 2; }
build=$(realpath "$1")
out=$(realpath -m "$2")
template=$build/packaging/control.template
[ -f "$template" ] || { echo "$build is not a configured build" >&2; exit 1; }
if ! grep -q 'TEST_CERT_FILE = ""' "$build/generated/config.hpp"; then
  echo "$build is a test build (it trusts a test certificate): it is never packaged" >&2
  exit 1
fi

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
DESTDIR=$stage/root cmake --install "$build" --prefix /usr --strip >/dev/null
mkdir -p "$stage/root/DEBIAN"
size=$(du -sk --exclude=DEBIAN "$stage/root" | cut -f1)
sed "s/{{INSTALLED_SIZE}}/$size/" "$template" >"$stage/root/DEBIAN/control"
package=$(sed -n 's/^Package: //p' "$stage/root/DEBIAN/control")
version=$(sed -n 's/^Version: //p' "$stage/root/DEBIAN/control")
mkdir -p "$out"
deb=$out/${package}_${version}_amd64.deb
dpkg-deb --root-owner-group -Zxz --build "$stage/root" "$deb" >/dev/null
echo "$deb"
