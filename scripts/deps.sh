#!/usr/bin/env bash
# Installs the Debian packages the launcher and its tests need; quick when
# they are already there. Run as root (or with sudo available).
set -euo pipefail

# Every library the build links against is named here, not left to another
# package's dependencies or recommendations (apt runs without the latter):
# CMakeLists.txt names the package of any library it cannot find.
packages=(
  cmake g++ make pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev libssl-dev
  locales curl tar gzip python3 tmux xvfb xauth zenity desktop-file-utils dolphin-emu iproute2
  dbus-x11 libglib2.0-bin python3-gi gir1.2-glib-2.0 strace patchelf libc6-dbg
  libsdl2-dev libimgui-dev libstb-dev libfreetype-dev libgl-dev libopengl-dev libx11-dev libx11-xcb-dev libxcb1-dev libxext-dev libgl1-mesa-dri
  xfonts-base xdotool openbox imagemagick x11-apps x11-utils python3-vdf
  dosfstools fusefat exfatprogs exfat-fuse libfuse3-dev fuse3 ntfs-3g btrfs-progs xfsprogs
)

# npm fetches the hub's typeface; a machine whose Node.js came with its own npm
# keeps it (Debian's npm package would conflict with it).
command -v npm >/dev/null 2>&1 || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  echo "Installing: ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The hub's typeface comes from the npm registry.
"$(dirname "$0")/fetch_font.sh"
