#!/usr/bin/env bash
# Installs what is missing, builds the project twice (plain, and with
# AddressSanitizer + UndefinedBehaviorSanitizer) and runs every test in both:
# the window-free ones, then the windows' tests (named "ui."), each of which
# starts an X server of its own on a free display, so they run side by side
# too.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
for flavour in release sanitize; do
  echo "== $flavour build =="
  scripts/build.sh "$flavour"
  dir=build; [ "$flavour" = sanitize ] && dir=build-sanitize
  # Leaks that system libraries keep for themselves are named in
  # tests/lsan.supp; the launcher's own code stays fully checked.
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  # Two tests a core: most of them wait for their windows and programs; the
  # sweeps, which keep a core busy with each of their workers, count twice
  # (tests/CMakeLists.txt).
  jobs=$((2 * $(nproc)))
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" -E '^ui\.'
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" -R '^ui\.'
done
