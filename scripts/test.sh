#!/usr/bin/env bash
# Installs what is missing, builds the project twice (plain, and with
# AddressSanitizer + UndefinedBehaviorSanitizer) and runs the tests in both:
# every test in both (the windows' tests, named "ui.", one at a time, since
# each drives a launcher on its own X server).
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
  ctest --test-dir "$dir" --output-on-failure -j "$(nproc)" -E '^ui\.'
  ctest --test-dir "$dir" --output-on-failure -j 1 -R '^ui\.'
done
