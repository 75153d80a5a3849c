#!/usr/bin/env bash
# Compiles the USB HID transport for Windows against the real Windows headers
# of mingw-w64 (syntax only). This shows that usbhid/ speaks the Windows API
# itself and that platform/ only stands in for it on Linux.
set -euo pipefail
cd "$(dirname "$0")/.."
cxx=x86_64-w64-mingw32-g++-posix
qt=/usr/include/x86_64-linux-gnu/qt6
shopt -s nullglob
sources=(usbhid/*.cpp)
if [ ${#sources[@]} -eq 0 ]; then
  echo "windows: no transport sources yet"
  exit 0
fi
for src in "${sources[@]}"; do
  "$cxx" -std=c++17 -fsyntax-only -Wall -Wextra -Werror -DWIN32_LEAN_AND_MEAN \
    -I. -Iusbhid -I"$qt" -I"$qt/QtCore" "$src"
done
echo "windows: ${#sources[@]} transport sources compile against the mingw-w64 headers"

# The device protocol sits on the transport's Windows headers (and must survive
# <windows.h>'s DeleteFile macro). Qt's widget headers are taken as system
# headers: their dllimport redeclarations warn under mingw.
protocol_sources=(protocol/*.cpp)
for src in "${protocol_sources[@]}"; do
  "$cxx" -std=c++17 -fsyntax-only -Wall -Wextra -Werror -DWIN32_LEAN_AND_MEAN \
    -I. -Iusbhid -Iprotocol -isystem "$qt" -isystem "$qt/QtCore" -isystem "$qt/QtGui" \
    -isystem "$qt/QtWidgets" "$src"
done
echo "windows: ${#protocol_sources[@]} protocol sources compile against the mingw-w64 headers"

# The update engine and the application sit on the layers above. The forms'
# headers come from Qt's uic, generated into a scratch directory.
uic=/usr/lib/qt6/libexec/uic
forms=$(mktemp -d)
trap 'rm -rf "$forms"' EXIT
for form in app/*.ui; do
  "$uic" -o "$forms/ui_$(basename "${form%.ui}").h" "$form"
done
upper_sources=(engine/*.cpp app/*.cpp)
for src in "${upper_sources[@]}"; do
  "$cxx" -std=c++17 -fsyntax-only -Wall -Wextra -Werror -DWIN32_LEAN_AND_MEAN \
    -DZORBEL_REPOSITORY='"updates.example.com/zorbel"' \
    -I. -Iusbhid -Iprotocol -Irepository -Ilanguages -Ires -Iengine -Iapp -I"$forms" \
    -isystem "$qt" -isystem "$qt/QtCore" -isystem "$qt/QtGui" -isystem "$qt/QtWidgets" \
    -isystem "$qt/QtNetwork" "$src"
done
echo "windows: ${#upper_sources[@]} engine and application sources compile against the mingw-w64 headers"
