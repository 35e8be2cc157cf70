#!/usr/bin/env bash
# shellcheck disable=SC2317 # the session functions are called through median
# Whole-process figures of the kelvane binary, each beside a floor that does the
# same input/output and nothing else:
#   start-up (launch to the first prompt)  vs  cat FILE > /dev/null   target <= 3x
#   one write of every block               vs  cp FILE, minimal_writer target <= 1.5x
#   peak memory of a start-up              vs  file size               target <= size + 8 MiB
#   tracing every block to a file          as bytes of trace per second
# over the generated 120000-block demo and every recording in KELVANE_DEMOS (default
# ../shared/demos). Times are the median of KELVANE_BENCH_RUNS runs (default 5).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

runs=${KELVANE_BENCH_RUNS:-5}
demos=${KELVANE_DEMOS:-$root/../shared/demos}

cmake --preset bench >/dev/null
cmake --build --preset bench >/dev/null
build=$root/build/bench
kelvane=$build/kelvane
writer=$build/bench/minimal_writer

work=$(mktemp -d "$build/run.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$build/bench/make_bench_demo" "$work/generated.dem"

# Wall time of one run of "$@" in seconds, with microsecond resolution.
seconds() {
    local start=$EPOCHREALTIME
    "$@"
    local end=$EPOCHREALTIME
    echo "$start $end" | awk '{ printf "%.6f\n", $2 - $1 }'
}

# Median wall time of $runs runs of "$@". Before each run, untimed, the files that
# the runs write are removed, so every run writes a new file as the writer does.
median() {
    local i
    for ((i = 0; i < runs; i++)); do
        rm -f out.dem minimal.dem copy.dem trace.out
        seconds "$@"
    done | sort -g | awk '{ t[NR] = $1 } END { print t[int((NR + 1) / 2)] }'
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
verdict() { awk -v v="$1" -v t="$2" 'BEGIN { print (v <= t ? "ok" : "MISSED") }'; }
mib() { awk -v b="$1" 'BEGIN { printf "%.1f", b / 1048576 }'; }

# The sessions, run in $work with the demo named by its full path.
startup() { printf '%s\n-1\n' "$1" | "$kelvane" >/dev/null; }
write_session() { printf '%s\n-2\n-1\nout.dem\n0\n-1\n' "$1" | "$kelvane" >/dev/null; }
cat_file() { cat "$1" >/dev/null; }
cp_file() { cp "$1" "$work/copy.dem"; }
minimal() { "$writer" "$1" "$work/minimal.dem" -1; }
trace_all() { "$kelvane" <"$work/trace.in" >"$work/trace.out"; }

cd "$work"
files=("$work/generated.dem")
if [ -d "$demos" ]; then
    for f in "$demos"/*.dem; do
        [ -e "$f" ] && files+=("$f")
    done
fi
[ "${#files[@]}" -gt 1 ] || echo "bench: no recordings in $demos (set KELVANE_DEMOS); generated demo only"

missed=0
void=0
printf '\n%-12s %-30s %12s %12s %9s %8s\n' demo figure kelvane floor ratio target
for f in "${files[@]}"; do
    name=$(basename "$f" .dem)
    size=$(stat -c %s "$f")

    t_start=$(median startup "$f")
    t_cat=$(median cat_file "$f")
    r=$(ratio "$t_start" "$t_cat")
    v=$(verdict "$r" 3)
    printf '%-12s %-30s %11ss %11ss %8sx %8s %s\n' "$name" "start-up vs cat" "$t_start" "$t_cat" "$r" "<=3x" "$v"
    [ "$v" = ok ] || missed=$((missed + 1))

    t_write=$(median write_session "$f")
    cp out.dem kelvane.dem
    t_cp=$(median cp_file "$f")
    t_min=$(median minimal "$f")
    if ! cmp -s kelvane.dem minimal.dem; then
        echo "bench: $name: minimal_writer's bytes differ from kelvane's; the comparison is void" >&2
        void=1
    fi
    r=$(ratio "$t_write" "$t_min")
    v=$(verdict "$r" 1.5)
    printf '%-12s %-30s %11ss %11ss %8sx %8s %s\n' "$name" "write vs minimal_writer" "$t_write" "$t_min" "$r" "<=1.5x" "$v"
    [ "$v" = ok ] || missed=$((missed + 1))
    printf '%-12s %-30s %11ss %11ss %8sx\n' "$name" "write vs cp" "$t_write" "$t_cp" "$(ratio "$t_write" "$t_cp")"

    peak_kib=$(printf '%s\n-1\n' "$f" | /usr/bin/time -f %M "$kelvane" 2>&1 >/dev/null | tail -1)
    peak=$((peak_kib * 1024))
    limit=$((size + 8 * 1048576))
    v=$( [ "$peak" -le "$limit" ] && echo ok || echo MISSED)
    printf '%-12s %-30s %10sMi %10sMi %9s %8s %s\n' "$name" "peak memory vs file size" "$(mib "$peak")" "$(mib "$size")" "+$(mib $((peak - size)))Mi" "+8Mi" "$v"
    [ "$v" = ok ] || missed=$((missed + 1))

    blocks=$(printf '%s\n-1\n' "$f" | "$kelvane" | sed -n 's/^Total blocks: \([0-9]*\)\.$/\1/p')
    { echo "$f"; seq 0 $((blocks - 1)); echo -1; } >trace.in
    t_trace=$(median trace_all)
    out_bytes=$(stat -c %s trace.out)
    printf '%-12s %-30s %10sMi %11ss %9s\n' "$name" "trace of all $blocks blocks" "$(mib "$out_bytes")" "$t_trace" "$(awk -v b="$out_bytes" -v t="$t_trace" 'BEGIN { printf "%.0f", b / t / 1048576 }')Mi/s"
    rm -f trace.out out.dem minimal.dem copy.dem kelvane.dem
done
echo
echo "bench: median of $runs runs; $missed target(s) missed; in-process figures: $build/bench/kelvane_bench"
# Missed targets are figures to report, not failures; a void comparison is one.
exit "$void"
