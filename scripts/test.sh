#!/usr/bin/env bash
# Builds and runs every test: the release build, then the address and
# undefined-behaviour sanitizer build, then the thread-sanitizer build of the
# threaded parts; then clang-tidy over the program's sources, with Clang's
# thread-safety analysis (members marked GUARDED_BY touched only under their
# lock). Stops at the first failure.
set -euo pipefail
cd "$(dirname "$0")/.."
export QT_QPA_PLATFORM=offscreen

for preset in release asan tsan; do
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset" -j2
done

echo "== clang-tidy and thread-safety analysis"
./scripts/tidy-check build/release
