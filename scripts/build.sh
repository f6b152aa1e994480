#!/usr/bin/env bash
# Builds the program (preset "release" unless another is named).
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-release}"
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
