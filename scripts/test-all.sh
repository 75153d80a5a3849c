#!/usr/bin/env bash
# Installs what is missing, then builds and runs the whole test suite:
# against Qt 6 and Qt 5 with warnings as errors, under AddressSanitizer with
# UndefinedBehaviorSanitizer, under ThreadSanitizer, and compiles the USB HID
# transport against the real Windows headers of mingw-w64, and runs the demo
# (a whole update run in the real window) under Xvfb.
#
#   scripts/test-all.sh            every stage
#   scripts/test-all.sh qt6 tsan   only the stages named
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
scripts/install-deps.sh

jobs=$(nproc)
stages=("$@")
[ ${#stages[@]} -gt 0 ] || stages=(qt6 qt5 release asan tsan windows demo)

build_and_test() {
  local name=$1; shift
  local dir="$root/build-ci/$name"
  echo "=== $name: configure and build"
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZORBEL_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  echo "=== $name: test"
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 300)
}

for stage in "${stages[@]}"; do
  case "$stage" in
    qt6)  build_and_test qt6 -DQT_MAJOR=6 ;;
    qt5)  build_and_test qt5 -DQT_MAJOR=5 ;;
    release) build_and_test release -DQT_MAJOR=6 -DCMAKE_BUILD_TYPE=Release ;;
    asan) ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
          UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
          build_and_test asan -DQT_MAJOR=6 -DZORBEL_SANITIZE=address,undefined ;;
    tsan) TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/tests/tsan.supp" \
          setarch "$(uname -m)" -R bash -c "$(declare -f build_and_test); root='$root' jobs=$jobs build_and_test tsan -DQT_MAJOR=6 -DZORBEL_SANITIZE=thread" ;;
    windows) scripts/check-windows-build.sh ;;
    demo) env -u DISPLAY -u WAYLAND_DISPLAY scripts/demo.sh ;;
    *) echo "unknown stage: $stage" >&2; exit 2 ;;
  esac
done
echo "=== all stages passed: ${stages[*]}"
