#!/usr/bin/env bash
# Valgrind memcheck: builds a Debug tree without sanitizers in build/memcheck and
# runs the end-to-end tests (CTest label e2e) with the kelvane binary under
# memcheck. Fails on any invalid read or write, use of uninitialised memory or
# definite leak: memcheck's exit code fails the test that ran it, and every log is
# read afterwards, so an error in a run whose exit status no test checks fails too.
set -euo pipefail
cd "$(dirname "$0")/.."

. .ci/packages.sh
need_packages cmake g++ make libgtest-dev valgrind

build=$(pwd)/build/memcheck
logs=$build/valgrind
# A run killed by SIGKILL leaves a log without memcheck's summary, which is read as
# a failure; the killed-writer test runs in the other builds.
skip='TargetsTest.AFreshFileThatAKilledWriterLeftIsRemovedByTheNextWrite'
runner="valgrind --tool=memcheck --error-exitcode=99 --leak-check=full"
runner+=" --errors-for-leak-kinds=definite --show-leak-kinds=definite --track-origins=yes"
runner+=" --log-file=$logs/%p.log"

# The round trips of every recording take minutes under memcheck: each test may
# take twice the usual time (20 minutes with the runner's factor).
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DKELVANE_SANITIZE=OFF -DKELVANE_WERROR=ON \
    -DKELVANE_TEST_TIMEOUT=120 -DKELVANE_E2E_RUNNER="$runner" >/dev/null
cmake --build "$build" -j "$(nproc)" --target kelvane kelvane_e2e_tests

rm -rf "$logs"
mkdir -p "$logs"
# Some tests run the program as the user nobody: its memcheck logs go here too.
chmod 1777 "$logs"
start=$SECONDS
status=0
ctest --test-dir "$build" -L e2e -E "$skip" -j "$(nproc)" --output-on-failure || status=1

runs=$(find "$logs" -name '*.log' | wc -l)
bad=$(grep -L 'ERROR SUMMARY: 0 errors' "$logs"/*.log 2>/dev/null || true)
if [ "$runs" -eq 0 ]; then
    echo "memcheck: no run of kelvane was checked"
    status=1
elif [ -n "$bad" ]; then
    echo "memcheck: errors in $(echo "$bad" | wc -l) of $runs runs:"
    for log in $bad; do
        echo "== $log"
        head -60 "$log"
    done
    status=1
else
    echo "memcheck: $runs runs of kelvane, no errors and no definite leaks"
fi
echo "memcheck: took $((SECONDS - start)) s (skipped: $skip)"
exit "$status"
