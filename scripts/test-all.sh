#!/usr/bin/env bash
# Installs what is missing, then builds and runs the whole test suite:
# against Qt 6 and Qt 5 with warnings as errors, under AddressSanitizer with
# UndefinedBehaviorSanitizer, under ThreadSanitizer, and compiles the USB HID
# transport against the real Windows headers of mingw-w64, runs every fuzz
# target of tests/fuzz for a bounded time, and runs the demo (a whole update
# run in the real window) under Xvfb.
#
#   scripts/test-all.sh            every stage
#   scripts/test-all.sh qt6 tsan   only the stages named
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
scripts/install-deps.sh

jobs=$(nproc)
stages=("$@")
[ ${#stages[@]} -gt 0 ] || stages=(qt6 qt5 release asan tsan windows demo fuzz)

build_and_test() {
  local name=$1; shift
  local dir="$root/build-ci/$name"
  echo "=== $name: configure and build"
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZORBEL_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  echo "=== $name: test"
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 300)
}

# Builds the libFuzzer targets with clang and runs each for FUZZ_SECONDS
# (30 by default). A crash, a leak, an input that runs longer than 1 s or a
# single allocation above 256 MiB is a finding: the stage fails and leaves the
# input in build-ci/fuzz/findings/. The RSS bound is wider, as Qt with ASan
# alone takes about 100 MiB.
fuzz_all() {
  local dir="$root/build-ci/fuzz"
  echo "=== fuzz: configure and build"
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ \
    -DZORBEL_FUZZ=ON -DZORBEL_BUILD_BENCH=OFF -DQT_MAJOR=6 >/dev/null
  cmake --build "$dir" -j "$jobs" --target fuzz_targets
  local fuzz_dir="$dir/tests/fuzz" failed=()
  mkdir -p "$dir/findings"
  for program in "$fuzz_dir"/fuzz_*; do
    [ -f "$program" ] && [ -x "$program" ] || continue
    local name; name=$(basename "$program"); name=${name#fuzz_}
    local corpus="$dir/corpus/$name" regressions="$root/tests/fuzz/regressions/$name"
    mkdir -p "$corpus"
    local inputs=("$corpus" "$fuzz_dir/seeds/$name") options=()
    [ -d "$regressions" ] && inputs+=("$regressions")
    [ -f "$root/tests/fuzz/$name.dict" ] && options+=(-dict="$root/tests/fuzz/$name.dict")
    echo "=== fuzz: $name for ${FUZZ_SECONDS:-30} s"
    if ! (cd "$dir/findings" &&
          ASAN_OPTIONS=quarantine_size_mb=32:detect_leaks=1 QT_QPA_PLATFORM=offscreen \
          LSAN_OPTIONS=suppressions="$root/tests/fuzz/lsan.supp" \
          "$program" -max_total_time="${FUZZ_SECONDS:-30}" -timeout=1 -malloc_limit_mb=256 \
            -rss_limit_mb=1024 -print_final_stats=1 -artifact_prefix="$dir/findings/$name-" \
            "${options[@]}" "${inputs[@]}" 2>"$dir/findings/$name.log"); then
      failed+=("$name")
      tail -n 40 "$dir/findings/$name.log"
    fi
    grep -E "^stat::number_of_executed_units|^stat::average_exec_per_sec" \
      "$dir/findings/$name.log" | sed "s/^/  $name /" || true
  done
  if [ ${#failed[@]} -gt 0 ]; then
    echo "=== fuzz: findings in ${failed[*]} (inputs in $dir/findings)" >&2
    return 1
  fi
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
    fuzz) fuzz_all ;;
    *) echo "unknown stage: $stage" >&2; exit 2 ;;
  esac
done
echo "=== all stages passed: ${stages[*]}"
