#!/usr/bin/env bash
# Configures and builds one flavour of the project: every target, or only the
# ones named.
#   scripts/build.sh [release|sanitize] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
flavour=${1:-release}
case "$flavour" in
  # Line tables and function names (-g1) are what a crash's backtrace needs;
  # full debugging information made the optimised build a sixth slower and
  # the launcher four times larger (the tests copy it into their installations).
  release)  dir=build;          extra=(-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
                                       -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG") ;;
  sanitize) dir=build-sanitize; extra=(-DTARVEX_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug) ;;
  *) echo "unknown flavour: $flavour" >&2; exit 2 ;;
esac
shift $(( $# > 0 ? 1 : 0 ))
targets=()
[ $# -eq 0 ] || targets=(--target "$@")
cmake -S . -B "$dir" "${extra[@]}" >/dev/null
cmake --build "$dir" -j "$(nproc)" "${targets[@]}"
