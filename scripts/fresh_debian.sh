#!/usr/bin/env bash
# Tries the README's two commands as a new user would. Makes a fresh Debian 12
# root with debootstrap (git the only package added), clones this repository
# into it, and in a chroot (with /proc, /sys, /dev, /dev/pts and /dev/shm
# mounted) runs
#   bash scripts/run.sh   its window opened on an Xvfb server this script
#                         starts, timed from the command's start to the first
#                         window, photographed, then ended; run twice (fresh,
#                         then with everything set up and built)
#   bash scripts/test.sh  unless --no-tests; pinned to --cpus when given
# and prints the wall time of each. Everything it mounted is unmounted at the
# end; the root and the logs stay for a look (remove them with rm -rf).
# Run as root on a Debian machine with network access. Not part of CI.
#
#   scripts/fresh_debian.sh [--root DIR] [--source REPO] [--branch NAME]
#                           [--mirror URL] [--cpus LIST] [--no-tests]
#                           [--extra-ca FILE]
# --mirror: the Debian archive debootstrap fetches from; without it, the one
# this machine's own apt sources name for a release's main packages
# (/etc/apt/sources.list and sources.list.d, one-line and deb822 forms).
# --extra-ca: behind a proxy that re-signs TLS, its CA certificate (PEM), put
# into the root for npm (NODE_EXTRA_CA_CERTS); a fresh root trusts no such CA.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
root=/var/tmp/tarvex-fresh-root
source_repo=$here
branch=$(git -C "$here" rev-parse --abbrev-ref HEAD)
mirror=
cpus=
tests=1
extra_ca=
while [ $# -gt 0 ]; do
  case "$1" in
    --root) root=$2; shift 2 ;;
    --source) source_repo=$2; shift 2 ;;
    --branch) branch=$2; shift 2 ;;
    --mirror) mirror=$2; shift 2 ;;
    --cpus) cpus=$2; shift 2 ;;
    --no-tests) tests=0; shift ;;
    --extra-ca) extra_ca=$2; shift 2 ;;
    *) echo "unknown option: $1 (see the comment at the top of $0)" >&2; exit 2 ;;
  esac
done

# The archive of the first enabled "deb" source of this machine that serves
# the main packages of the machine's own Debian release (not its -security or
# -updates suites, nor another maker's archive), as apt reads them; it serves
# bookworm as well.
machine_mirror() {
  local files=() release
  release=$(. /etc/os-release 2>/dev/null && echo "${VERSION_CODENAME:-}")
  [ -n "$release" ] || return 0
  [ ! -f /etc/apt/sources.list ] || files+=(/etc/apt/sources.list)
  shopt -s nullglob
  files+=(/etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources)
  shopt -u nullglob
  [ ${#files[@]} -eq 0 ] || first_release_archive "$release" "${files[@]}"
}
first_release_archive() {  # first_release_archive RELEASE FILE...
  local wanted=$1
  shift
  awk -v wanted="$wanted" '
    function release(s) { return s == wanted }
    function stanza_end() {
      if (!found && types ~ /(^| )deb( |$)/ && enabled != "no" && comps ~ /(^| )main( |$)/) {
        n = split(suites, list, " ")
        for (i = 1; i <= n; i++) if (release(list[i])) { split(uris, u, " "); print u[1]; found = 1; break }
      }
      types = uris = suites = comps = enabled = ""
    }
    FNR == 1 { if (deb822) stanza_end(); deb822 = FILENAME ~ /\.sources$/ }
    /^[ \t]*#/ { next }
    { sub(/#.*/, ""); sub(/[ \t]+$/, "") }
    deb822 && /^$/ { stanza_end(); next }
    deb822 && /^[A-Za-z-]+:/ {
      key = tolower(substr($0, 1, index($0, ":") - 1)); value = substr($0, index($0, ":") + 1)
      gsub(/[ \t]+/, " ", value); sub(/^ /, "", value)
      if (key == "types") types = value; else if (key == "uris") uris = value
      else if (key == "suites") suites = value; else if (key == "components") comps = value
      else if (key == "enabled") enabled = tolower(value)
      next
    }
    !deb822 && $1 == "deb" && !found {
      f = 2
      if ($f ~ /^\[/) { while (f <= NF && $f !~ /\]$/) f++; f++ }
      uri = $f; suite = $(f + 1); line_comps = ""
      for (i = f + 2; i <= NF; i++) line_comps = line_comps " " $i
      if (release(suite) && line_comps ~ / main( |$)/) { print uri; found = 1 }
    }
    END { if (deb822) stanza_end() }
  ' "$@"
}
[ -n "$mirror" ] || mirror=$(machine_mirror)
if [ -z "$mirror" ]; then
  echo "This machine's apt sources name no archive of its own Debian release's main packages; give the archive to fetch from with --mirror URL." >&2
  exit 2
fi

[ "$(id -u)" -eq 0 ] || { echo "$0 makes and enters a chroot, which needs root." >&2; exit 1; }
if [ -e "$root" ]; then
  echo "$root already exists; remove it (rm -rf, after checking nothing is mounted under it) or give --root." >&2
  exit 1
fi
logs=$root.logs
mkdir -p "$logs"

# The host's own tools: debootstrap makes the root, Xvfb shows the window,
# xdotool finds it, xwd and convert photograph it.
host_packages=(debootstrap xvfb xdotool x11-apps imagemagick)
missing=()
for p in "${host_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }'; }
report() { echo "== $*" | tee -a "$logs/figures.txt"; }

mounted=()
xvfb_pid=
run_pid=
cleanup() {
  set +e
  [ -z "$run_pid" ] || kill -KILL "$run_pid" 2>/dev/null
  [ -z "$xvfb_pid" ] || { kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null; }
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount "${mounted[i]}" 2>/dev/null || umount -l "${mounted[i]}"
  done
}
trap cleanup EXIT
mount_in() {  # mount_in TARGET MOUNT-ARGS...
  local target=$root$1
  shift
  mkdir -p "$target"
  mount "$@" "$target"
  mounted+=("$target")
}

start=$(now)
debootstrap --include=git bookworm "$root" "$mirror" >"$logs/debootstrap.log" 2>&1 ||
  { tail -20 "$logs/debootstrap.log" >&2; echo "debootstrap failed; its log is $logs/debootstrap.log." >&2; exit 1; }
report "debootstrap (bookworm, git added): $(since "$start") s"
cp /etc/resolv.conf "$root/etc/resolv.conf"

mount_in /proc -t proc proc
mount_in /sys -t sysfs sysfs
mount_in /dev --bind /dev
mount_in /dev/pts --bind /dev/pts
mount_in /dev/shm -t tmpfs -o mode=1777,nosuid,nodev shm

clone=/root/tarvex-launcher
git clone --quiet --no-hardlinks --branch "$branch" "$source_repo" "$root$clone"
report "cloned $source_repo ($branch, $(git -C "$root$clone" rev-parse --short HEAD)) into $root$clone"

# A clean login-like environment: nothing of the caller's leaks in.
in_root=(chroot "$root" /usr/bin/env -i HOME=/root TERM=dumb LANG=C.UTF-8
         PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin)
if [ -n "$extra_ca" ]; then
  cp "$extra_ca" "$root/etc/extra-ca.crt"
  in_root+=(NODE_EXTRA_CA_CERTS=/etc/extra-ca.crt)
fi

# The X server runs outside the root; its socket is mounted in.
display_file=$logs/xvfb.display
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$display_file" >"$logs/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$display_file" ] && break; sleep 0.1; done
[ -s "$display_file" ] || { echo "Xvfb did not start; its log is $logs/xvfb.log." >&2; exit 1; }
display=:$(tr -d '\n' <"$display_file")
mount_in /tmp/.X11-unix --bind /tmp/.X11-unix

# run_sh NAME: `bash scripts/run.sh` until its first window shows.
run_sh() {
  local name=$1 t0 window=
  t0=$(now)
  # Every step execs the next, so this process ends up the launcher itself.
  "${in_root[@]}" DISPLAY="$display" bash -c "cd $clone && exec bash scripts/run.sh" >"$logs/$name.log" 2>&1 &
  run_pid=$!
  while kill -0 "$run_pid" 2>/dev/null; do
    window=$(DISPLAY=$display xdotool search --onlyvisible --name . 2>/dev/null | head -1) || true
    [ -n "$window" ] && break
    sleep 0.2
  done
  if [ -z "$window" ]; then
    wait "$run_pid"
    local status=$?
    run_pid=
    tail -30 "$logs/$name.log" >&2
    echo "run.sh ($name) ended with status $status before any window showed; its log is $logs/$name.log." >&2
    exit 1
  fi
  report "run.sh ($name): first window \"$(DISPLAY=$display xdotool getwindowname "$window")\" after $(since "$t0") s"
  sleep 3
  xwd -root -silent -display "$display" | convert xwd:- "$logs/$name-window.png"
  kill "$run_pid"
  wait "$run_pid" || true
  run_pid=
}

run_sh run-fresh
run_sh run-again
umount "$root/tmp/.X11-unix" && unset 'mounted[${#mounted[@]}-1]'
kill "$xvfb_pid"
wait "$xvfb_pid" || true
xvfb_pid=

if [ "$tests" -eq 1 ]; then
  pin=()
  [ -z "$cpus" ] || pin=(taskset -c "$cpus")
  t0=$(now)
  status=0
  "${in_root[@]}" "${pin[@]}" bash -c "cd $clone && bash scripts/test.sh" >"$logs/test.log" 2>&1 || status=$?
  report "test.sh${cpus:+ on cpus $cpus}: status $status after $(since "$t0") s (log: $logs/test.log)"
  grep -E "tests passed|tests failed|Total Test time" "$logs/test.log" | tee -a "$logs/figures.txt" || true
fi
report "figures in $logs/figures.txt, pictures of the windows beside them"
