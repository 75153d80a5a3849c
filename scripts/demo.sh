#!/usr/bin/env bash
# Shows a whole update run without a keyboard or the internet: the updater's
# real window and engine against a simulated Kordalis ZORBEL (three languages
# installed) and a repository served on 127.0.0.1 with matching files.
#
# With a display the window opens for you to press Next (and Close at the
# end). Without one the demo runs under Xvfb, presses Next itself, saves
# screenshots under build/demo/ and prints the window's log. Either way it
# exits 0 exactly when the run ends with "YOUR KORDALIS ZORBEL IS NOW UP-TO-DATE !!!".
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZORBEL_BUILD_BENCH=OFF >/dev/null
cmake --build build --target zorbel-demo
demo=build/tests/support/demo/zorbel-demo

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$demo" "$@"
fi

shots=build/demo
mkdir -p "$shots"
rm -f "$shots"/*.png
echo "demo: no display here; running under Xvfb, pressing Next without you"
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x1024x24" "$demo" --auto --screenshots "$shots" "$@"
