#!/usr/bin/env bash
# Fuzzing: builds the libFuzzer targets with clang 14 and AddressSanitizer and
# UndefinedBehaviorSanitizer in build/fuzz, writes their seed corpora, and runs
# each target for a bounded time (both at once). Fails on any crash, leak, timeout
# or sanitizer report; prints executions per second and total executions.
#   FUZZ_SECONDS   time per target (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."

. .ci/packages.sh
need_packages cmake make clang-14 libclang-rt-14-dev

seconds=${FUZZ_SECONDS:-60}
build=$(pwd)/build/fuzz
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_CXX_FLAGS="$flags" \
    -DKELVANE_FUZZ=ON -DKELVANE_TESTS=OFF -DKELVANE_WERROR=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target fuzz_demo fuzz_console make_seeds sample_demo

rm -rf "$build/seeds" "$build/logs"
mkdir -p "$build/logs" "$build/artifacts" "$build/corpus/fuzz_demo" "$build/corpus/fuzz_console"
"$build/fuzz/make_seeds" "$build/seeds" "$build/sample.dem"

# A declared length reaches 2 GiB and each payload is allocated whole. An
# allocation that fails is the program's own "out of mem" case, not a finding, so
# the allocator returns null; allocations above 64 MiB fail that way, because
# AddressSanitizer poisons the shadow of a freed 2 GiB payload (256 MiB) and such
# inputs would take most of the time. libFuzzer's own limits stand above 2 GiB.
export ASAN_OPTIONS=allocator_may_return_null=1:max_allocation_size_mb=64:detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
run_target() {
    local target=$1 seeds=$2
    "$build/fuzz/$target" "$build/corpus/$target" "$seeds" \
        -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -malloc_limit_mb=4096 \
        -print_final_stats=1 -artifact_prefix="$build/artifacts/$target-" \
        >"$build/logs/$target.log" 2>&1
}

start=$SECONDS
pids=()
run_target fuzz_demo "$build/seeds/demo" & pids+=($!)
run_target fuzz_console "$build/seeds/console" & pids+=($!)
status=0
results=()
for i in 0 1; do
    if wait "${pids[$i]}"; then results+=(passed); else results+=(FAILED); status=1; fi
done

i=0
for target in fuzz_demo fuzz_console; do
    log="$build/logs/$target.log"
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
    units=$(find "$build/corpus/$target" -type f | wc -l)
    echo "fuzz: $target ${results[$i]}: ${execs:-?} executions, ${rate:-?} per second, corpus $units inputs"
    if [ "${results[$i]}" != passed ]; then
        grep -E 'ERROR|SUMMARY|runtime error|Test unit written|leak' "$log" | head -40 || true
        echo "fuzz: full log: $log"
    fi
    i=$((i + 1))
done
echo "fuzz: took $((SECONDS - start)) s of fuzzing"
exit "$status"
