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
fail() {
  echo "Could not fetch the hub's typeface (Fredoka $version, npm package @expo-google-fonts/fredoka) from the npm registry; the build embeds it into the launcher, so it cannot go on without it ($1)." >&2
  exit 1
}
# npm's own errors (network, proxy, certificates) reach the terminal; only the
# packed file's name, which it prints on standard output, is dropped.
(cd "$work" && npm pack --loglevel=error "@expo-google-fonts/fredoka@$version" >/dev/null) ||
  fail "npm's error is above"
tar -xzf "$work"/expo-google-fonts-fredoka-*.tgz -C "$work" || fail "the downloaded package did not unpack"
mkdir -p "$dest"
cp "$work/package/500Medium/Fredoka_500Medium.ttf" "$work/package/LICENSE_FONT" "$dest/" ||
  fail "the package did not hold the expected font files"
