#!/usr/bin/env bash
# Portability: the whole suite as a 32-bit x86 program and as a big-endian s390x
# program under qemu, the end-to-end tests against a Windows kelvane.exe under wine,
# and the Debian package checked by lintian, installed and run.
set -euo pipefail
cd "$(dirname "$0")/.."

. .ci/packages.sh
need_packages g++-i686-linux-gnu g++-s390x-linux-gnu qemu-user mingw-w64 wine64 dpkg-dev man-db \
    lintian

stage() { echo "cross: $1 ($(date +%T))"; }

for target in i686 s390x; do
    stage "$target build and the whole test suite"
    cmake -S . -B "build/$target" -DCMAKE_TOOLCHAIN_FILE="cmake/toolchain-$target.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DKELVANE_GTEST_SOURCE=/usr/src/googletest >/dev/null
    cmake --build "build/$target" -j4
    ctest --test-dir "build/$target" --output-on-failure -j4 --no-tests=error
done

stage "Windows build (mingw-w64, static) and the end-to-end tests under wine"
cmake -S . -B build/mingw -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake \
    -DCMAKE_BUILD_TYPE=Release -DKELVANE_TESTS=OFF -DKELVANE_WERROR=ON >/dev/null
cmake --build build/mingw -j4 --target kelvane
wine=/usr/lib/wine/wine64
export WINEDEBUG=-all
WINEPREFIX="$(mktemp -d)"
export WINEPREFIX
# One persistent wine server for all runs; it must not hold the pipes of this script.
/usr/lib/wine/wineserver -p >/dev/null 2>&1 </dev/null
"$wine" build/mingw/kelvane.exe </dev/null >/dev/null 2>&1 || true
cmake -S . -B build/wine-e2e -DCMAKE_BUILD_TYPE=Release \
    -DKELVANE_E2E_BINARY="$PWD/build/mingw/kelvane.exe" -DKELVANE_E2E_RUNNER="$wine" >/dev/null
cmake --build build/wine-e2e -j4 --target kelvane_e2e_tests
status=0
ctest --test-dir build/wine-e2e -L e2e --output-on-failure -j4 --no-tests=error || status=$?
/usr/lib/wine/wineserver -k || true
rm -rf "$WINEPREFIX"
[ "$status" -eq 0 ] || exit "$status"

stage "Debian package: build, install, run"
cmake --preset release >/dev/null
cmake --build --preset release
(cd build/release && rm -f kelvane_*.deb && cpack -G DEB >/dev/null)
deb=$(ls build/release/kelvane_*.deb)
# Debian's checks of a package: any error or warning fails (informational tags pass).
lintian --fail-on error,warning "$deb"
root=$(mktemp -d)
if [ "$(id -u)" -eq 0 ]; then
    dpkg -i "$deb"
    bin=/usr/bin/kelvane
    man -w kelvane >/dev/null
    [ -f /usr/share/kelvane/sample.dem ]
else
    dpkg-deb -x "$deb" "$root"
    bin="$root/usr/bin/kelvane"
    [ -f "$root/usr/share/man/man1/kelvane.1.gz" ]
    [ -f "$root/usr/share/kelvane/sample.dem" ]
fi
out=$(cd build/release && printf 'sample\n-1\n' | "$bin")
case "$out" in
*"Total blocks: 522."*"ABORTING"*) echo "cross: the installed kelvane runs" ;;
*) echo "cross: the installed kelvane did not run as expected"; exit 1 ;;
esac
if [ "$(id -u)" -eq 0 ]; then
    dpkg -r kelvane >/dev/null
fi
rm -rf "$root"
stage "done"
