#!/usr/bin/env bash
# Installs what is missing, builds the launcher and the stand-in game (not the
# tests), lays out a package folder (the launcher beside the stand-in game) and
# starts the launcher from it.
set -euo pipefail
cd "$(dirname "$0")/.."
# Without options the launcher opens its window; say so before minutes of
# set-up and building rather than after.
if [ $# -eq 0 ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "There is no display to open the launcher's window on (DISPLAY and WAYLAND_DISPLAY are unset): run this from a desktop session, or without a screen under a virtual X server with \`xvfb-run -a bash scripts/run.sh\` (Debian's xvfb package; scripts/deps.sh installs it)." >&2
  exit 1
fi
scripts/deps.sh
scripts/build.sh release tarvex-launcher tarvex
pkg=build/package
mkdir -p "$pkg"
cp -f build/tarvex-launcher "$pkg/tarvex-launcher"
cp -f build/tarvex "$pkg/tarvex"
exec "$pkg/tarvex-launcher" "$@"
