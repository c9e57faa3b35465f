#!/usr/bin/env bash
# Fetches the hub's typeface (Fredoka, SIL Open Font License 1.1) from the npm
# registry into .deps/fredoka; quick when it is already there. The build embeds
# the TrueType file into the launcher.
set -euo pipefail
cd "$(dirname "$0")/.."
version=0.4.1
dest=.deps/fredoka
if [ -f "$dest/Fredoka_500Medium.ttf" ] && [ -f "$dest/LICENSE_FONT" ]; then exit 0; fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && npm pack --silent "@expo-google-fonts/fredoka@$version" >/dev/null)
tar -xzf "$work"/expo-google-fonts-fredoka-*.tgz -C "$work"
mkdir -p "$dest"
cp "$work/package/500Medium/Fredoka_500Medium.ttf" "$work/package/LICENSE_FONT" "$dest/"
