#!/usr/bin/env bash
# Builds everything of the release preset (the program, its tests, the
# benchmarks) and runs the tests: what to wait for before a commit (about
# 12 minutes on 2 cores from a fresh clone, far less with ccache). CI
# (.ci/run) runs it first, then the sanitizer builds, clang-tidy, the fuzz
# targets, the package and the kernel harnesses.
set -euo pipefail
cd "$(dirname "$0")/.."
export QT_QPA_PLATFORM=offscreen

cmake --preset release >/dev/null
cmake --build --preset release
ctest --preset release -j2
