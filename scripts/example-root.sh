#!/usr/bin/env bash
# Makes a device root from examples/device-root: every "@BUILD@" in its files becomes the absolute
# path of a build directory, every "@ROOT@" the absolute path of the device root, and the
# entitlement table gets the owner and modes the services demand (only its administrator can
# write it).
#   scripts/example-root.sh <device root> [build directory, default build/release]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
root=${1:?usage: example-root.sh <device root> [build directory]}
build=$(cd "${2:-$here/build/release}" && pwd)
mkdir -p "$root"
root=$(cd "$root" && pwd)
cp -R "$here/examples/device-root/." "$root/"
grep -rlE '@(BUILD|ROOT)@' "$root" | while read -r f; do
  sed -i "s#@BUILD@#$build#g; s#@ROOT@#$root#g" "$f"
done
chmod 755 "$root/etc" "$root/etc/relm"
chmod 644 "$root/etc/relm/entitlements.json"
echo "device root ready: export NERITH_ROOT=$root"
