#!/usr/bin/env bash
# Installs what is missing, builds the launcher, lays out a package folder
# (the launcher beside the stand-in game) and starts the launcher from it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh release
pkg=build/package
mkdir -p "$pkg"
cp -f build/tarvex-launcher "$pkg/tarvex-launcher"
cp -f build/tarvex "$pkg/tarvex"
exec "$pkg/tarvex-launcher" "$@"
