#!/usr/bin/env bash
# Builds the station's program, build/<preset>/ostrelix.
#   scripts/build.sh                 the program, preset "release"
#   scripts/build.sh PRESET          the program with another preset (asan, tsan)
#   scripts/build.sh PRESET all      everything: the program, tests, benchmarks
#   scripts/build.sh PRESET T1 T2    the targets named (e.g. app_tests)
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-release}"
shift || true
targets=("${@:-ostrelix}")
cmake --preset "$preset" >/dev/null
if [[ "${targets[*]}" == "all" ]]; then
  cmake --build --preset "$preset" --target all  # the tsan preset alone builds only its tests
else
  cmake --build --preset "$preset" --target "${targets[@]}"
fi
