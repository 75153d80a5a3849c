#!/usr/bin/env bash
# Installs what is missing, builds the updater against Qt 6 and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZORBEL_BUILD_TESTS=OFF >/dev/null
cmake --build build --target zorbel-updater
exec build/app/zorbel-updater "$@"
