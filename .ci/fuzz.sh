#!/usr/bin/env bash
# Fuzzing: builds the libFuzzer targets with clang 14 and AddressSanitizer and
# UndefinedBehaviorSanitizer in build/fuzz and runs every target for a bounded time
# (all at once), from the seed corpora committed in fuzz/corpus. Fails on any crash,
# leak, timeout or sanitizer report. Then replays each target's corpus through a
# coverage build (build/fuzz-cov) and prints, per target, the executions, the
# executions per second per worker and the line coverage of each folder of src/.
#   FUZZ_SECONDS   time per target (default 60); 0 only reports on the corpora
#   FUZZ_WORKERS   processes per target (default 1)
#   FUZZ_TARGETS   targets to run (default all six)
#   FUZZ_COVERAGE  0 skips the coverage build and report (default 1)
#   FUZZ_BUILD     build folder of the fuzz build (default build/fuzz)
set -euo pipefail
cd "$(dirname "$0")/.."

. .ci/packages.sh
need_packages cmake make clang-14 libclang-rt-14-dev llvm-14

seconds=${FUZZ_SECONDS:-60}
workers=${FUZZ_WORKERS:-1}
coverage=${FUZZ_COVERAGE:-1}
read -r -a targets <<<"${FUZZ_TARGETS:-fuzz_payload fuzz_session fuzz_cli fuzz_edit fuzz_demo fuzz_console}"
root=$(pwd)
build=${FUZZ_BUILD:-$root/build/fuzz}
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_CXX_FLAGS="$flags" \
    -DKELVANE_FUZZ=ON -DKELVANE_TESTS=OFF -DKELVANE_WERROR=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"

if [ "$seconds" -gt 0 ]; then
    rm -rf "$build/logs" "$build/artifacts"
fi
mkdir -p "$build/logs" "$build/artifacts"

# A declared length reaches 2 GiB and each payload is allocated whole. An
# allocation that fails is the program's own "out of mem" case, not a finding, so
# the allocator returns null; allocations above 64 MiB fail that way, because
# AddressSanitizer poisons the shadow of a freed 2 GiB payload (256 MiB) and such
# inputs would take most of the time. libFuzzer's own limits stand above 2 GiB.
export ASAN_OPTIONS=allocator_may_return_null=1:max_allocation_size_mb=64:detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# Options of each target beside the common ones. A payload's cost grows with its
# trace, and beyond 2 KiB (the longest string read, and more) longer payloads reach
# no new code. The session target's inputs differ
# a thousandfold in cost (a demo of the store's size against a few blocks), so slow
# inputs are mutated less often; the dialogue and the command line print to
# standard error, which is closed (sanitizer reports still appear).
target_options() {
    case $1 in
    fuzz_payload) echo "-max_len=2100" ;;
    fuzz_session) echo "-entropic_scale_per_exec_time=1 -close_fd_mask=2" ;;
    fuzz_cli | fuzz_edit) echo "-close_fd_mask=2" ;;
    *) echo "" ;;
    esac
}

run_target() {
    local target=$1 logs=$build/logs/$1
    mkdir -p "$logs" "$build/corpus/$target"
    # shellcheck disable=SC2046
    (cd "$logs" && "$build/fuzz/$target" "$build/corpus/$target" "$root/fuzz/corpus/$target" \
        -jobs="$workers" -workers="$workers" \
        -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -malloc_limit_mb=4096 \
        -print_final_stats=1 -artifact_prefix="$build/artifacts/$target-" \
        $(target_options "$target") >"$logs/main.log" 2>&1)
}

start=$SECONDS
pids=()
for target in "${targets[@]}"; do
    [ "$seconds" -gt 0 ] || break
    run_target "$target" &
    pids+=($!)
done
for pid in "${pids[@]}"; do
    wait "$pid" || true
done
took=$((SECONDS - start))

# Line coverage of each folder of src/ when the corpus of one target is replayed.
cov=$root/build/fuzz-cov
if [ "$coverage" = 1 ]; then
    cmake -S . -B "$cov" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=clang++-14 \
        -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link -fprofile-instr-generate -fcoverage-mapping" \
        -DCMAKE_EXE_LINKER_FLAGS="-fprofile-instr-generate" \
        -DKELVANE_FUZZ=ON -DKELVANE_TESTS=OFF -DKELVANE_WERROR=ON >/dev/null
    cmake --build "$cov" -j "$(nproc)" --target "${targets[@]}" >/dev/null
fi
folder_coverage() {
    local target=$1 dir=$cov/profiles/$1
    rm -rf "$dir"
    mkdir -p "$dir"
    (cd "$dir" && LLVM_PROFILE_FILE="$dir/%p.profraw" "$cov/fuzz/$target" -runs=0 \
        -close_fd_mask=3 "$build/corpus/$target" "$root/fuzz/corpus/$target" >/dev/null 2>&1) || true
    llvm-profdata-14 merge -sparse "$dir"/*.profraw -o "$dir/merged.profdata"
    report_folders "$dir/merged.profdata" "$cov/fuzz/$target"
}

# Line coverage per folder of src/ from profile $1 of the programs named after it.
report_folders() {
    local profile=$1 first=$2 objects=()
    shift 2
    for program in "$@"; do objects+=(-object="$program"); done
    # Report lines name each file from the folders' common root; column 8 counts
    # its lines, column 9 the lines missed.
    llvm-cov-14 report "$first" "${objects[@]}" -instr-profile="$profile" "$root/src" |
        awk '$1 ~ /\// && $8 ~ /^[0-9]+$/ {
                folder = $1; sub(/^.*src\//, "", folder); sub(/\/.*/, "", folder)
                lines[folder] += $8; missed[folder] += $9; all += $8; all_missed += $9
            }
            END {
                for (f in lines)
                    printf "%s %.0f%%\n", f, 100 * (lines[f] - missed[f]) / lines[f]
                if (all > 0)
                    printf "~all %.0f%%\n", 100 * (all - all_missed) / all
            }' | sort | sed 's/^~//' | paste -s -d ' ' -
}

status=0
for target in "${targets[@]}"; do
    logs=$build/logs/$target
    execs=$({ cat "$logs"/fuzz-*.log 2>/dev/null || true; } | sed -n 's/^stat::number_of_executed_units: *//p' |
        awk '{s += $1} END {print s + 0}')
    rate=$({ cat "$logs"/fuzz-*.log 2>/dev/null || true; } | sed -n 's/^stat::average_exec_per_sec: *//p' |
        awk '{s += $1; n++} END {print n ? int(s / n) : 0}')
    units=$(find "$build/corpus/$target" -type f | wc -l)
    result=passed
    if ls "$build/artifacts/$target-"* >/dev/null 2>&1 ||
        grep -qE '^==[0-9]+==ERROR|runtime error|deadly signal|SUMMARY: ' "$logs"/*.log; then
        result=FAILED
        status=1
    fi
    echo "fuzz: $target $result: $execs executions, $rate per second per worker ($workers), corpus $units inputs"
    if [ "$coverage" = 1 ]; then
        echo "fuzz: $target line coverage of src/: $(folder_coverage "$target")"
    fi
    if [ "$result" != passed ]; then
        grep -hE 'ERROR|SUMMARY|runtime error|Test unit written|leak|fuzz_[a-z]+: ' "$logs"/*.log | head -40 || true
        echo "fuzz: logs in $logs"
    fi
done
if [ "$coverage" = 1 ]; then
    programs=() profiles=()
    for target in "${targets[@]}"; do
        programs+=("$cov/fuzz/$target")
        profiles+=("$cov/profiles/$target/merged.profdata")
    done
    llvm-profdata-14 merge -sparse "${profiles[@]}" -o "$cov/profiles/all.profdata"
    echo "fuzz: all targets line coverage of src/: $(report_folders "$cov/profiles/all.profdata" "${programs[@]}")"
fi
echo "fuzz: took $took s of fuzzing"
exit "$status"
