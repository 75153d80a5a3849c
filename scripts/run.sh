#!/usr/bin/env bash
# Installs what is missing, builds the updater against Qt 6 and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run.sh: no display here, so the updater's window cannot open; scripts/demo.sh shows a whole update run without one." >&2
  exit 1
fi
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZORBEL_BUILD_BENCH=OFF >/dev/null
cmake --build build --target zorbel-updater
exec build/app/zorbel-updater "$@"
