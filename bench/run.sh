#!/usr/bin/env bash
# shellcheck disable=SC2317 # the session functions are called through side_by_side
# Whole-process figures of the kelvane binary, each beside a floor that does the
# same input/output and nothing else, the two run alternately in one run:
#   start-up (launch to the first prompt, -1 piped in)
#                              vs  cat FILE - through the same printf pipe  target <= 2.5x on
#                                  the demo of real blocks, <= 2x on each recording, <= 3x on
#                                  the generated demo
#   trace of every block of a recording to a file, in the dialogue and with the
#   trace command              vs  cat of that trace text to a file         target <= 3x
#   one write of every block   vs  minimal_writer (one write() per block)   target <= 1.2x
#   peak memory of a start-up  vs  its blocks                  target <= 8 MiB + 64 bytes a block
#   an edit with cuts, removals and continuous time (generated demo)
#                              vs  a plain edit (a write) of it             target <= 2x
#                              and its peak memory vs file size             target <= size + 8 MiB
#   dump of every recording to a file vs  the trace command to a file       target <= 1.5x
#   build of that text               vs  its dump                           target <= 2x
#   info of every recording at once       vs  cat of the same files          (figure only)
#   split of a 120000-block demo, then join of its parts
#                              vs  cat of the demo, then cat of the parts      (figure only)
# over the generated 120000-block demo, the demo of real blocks (the blocks of every
# recording in KELVANE_DEMOS, default ../shared/demos, cycled to 130000 blocks, made
# here and removed after) and every recording. First comes the speed table, each job
# beside its floor:
#   dialogue start-up (load, quit) on the demo of real blocks  vs  cat FILE -   <= 1.5x
#   info of the demo of real blocks                             vs  cat FILE     <= 2x
#   edit IN -o OUT (a copy)                                     vs  dd bs=1M conv=fsync
#                                                                                <= 1.5x
#   the README's one-line cleaning                              vs  a plain edit <= 1.3x
#   start-up on 30000 real blocks each behind 2 KiB of nops     vs  cat FILE -   <= 2x
#   trace of lq-demo2-666 (every block, the trace command)      vs  cat of its text <= 3x
#   peak memory of info                         <= 8 MiB + 40 bytes a block
# Last figures (median of 9, a virtual machine of 15 cores): start-up 2.71x,
# info 4.42x, copy 1.51x, cleaning 1.38x, nop-padded start-up 1.66x, trace 2.33x,
# info peak 11.1 MiB of 13.0 MiB; the README's speed table has them beside the
# builds before.
# KELVANE_BENCH_TABLE=only runs the speed table alone. Times are the median of
# KELVANE_BENCH_RUNS runs (default 5). KELVANE_BENCH_PROGRAM names another kelvane
# binary to measure. Peak memory is read with GNU time (/usr/bin/time, Debian's
# package time); without it those rows are left out, with a note. KELVANE_BENCH_BEFORE names an older build to run beside it in
# the same run: each row then also shows its time (or peak memory) and ratio.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

runs=${KELVANE_BENCH_RUNS:-5}
demos=${KELVANE_DEMOS:-$root/../shared/demos}

cmake --preset bench >/dev/null
cmake --build --preset bench >/dev/null
build=$root/build/bench
kelvane=${KELVANE_BENCH_PROGRAM:-$build/kelvane}
before=${KELVANE_BENCH_BEFORE:-}
writer=$build/bench/minimal_writer
gnu_time=/usr/bin/time
if [ ! -x "$gnu_time" ]; then
    echo "bench: $gnu_time is missing (Debian package time): no peak memory rows"
    gnu_time=
fi

work=$(mktemp -d "$build/run.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$build/bench/make_bench_demo" "$work/generated.dem"
recordings=()
if [ -d "$demos" ]; then
    for f in "$demos"/*.dem; do
        [ -e "$f" ] && recordings+=("$f")
    done
fi
files=("$work/generated.dem")
if [ "${#recordings[@]}" -gt 0 ]; then
    "$build/bench/make_real_demo" "$work/real-blocks.dem" 130000 "${recordings[@]}"
    "$build/bench/make_real_demo" "$work/nop-padded.dem" 30000 --nops 2048 "${recordings[@]}"
    files+=("$work/real-blocks.dem" "${recordings[@]}")
else
    echo "bench: no recordings in $demos (set KELVANE_DEMOS); generated demo only"
fi

# Wall time of one run of "$@" in seconds, with microsecond resolution.
seconds() {
    local start=$EPOCHREALTIME
    "$@"
    local end=$EPOCHREALTIME
    echo "$start $end" | awk '{ printf "%.6f\n", $2 - $1 }'
}

median_of() { printf '%s\n' "$@" | sort -g | awk '{ t[NR] = $1 } END { print t[int((NR + 1) / 2)] }'; }

# Runs the sessions "$1" and "$2" on the arguments behind them alternately, $runs
# times each, and prints their two median times, then the median time of "$1" run by
# the older build (alternately too) when one is named, else "-". Before each run,
# untimed, the files that the runs write are removed, so every run writes a new file.
side_by_side() {
    local first=$1 second=$2 i
    shift 2
    local a=() b=() c=()
    for ((i = 0; i < runs; i++)); do
        rm -f out.dem minimal.dem trace.out trace.copy
        a+=("$(seconds "$first" "$@")")
        rm -f out.dem minimal.dem trace.out trace.copy
        b+=("$(seconds "$second" "$@")")
        if [ -n "$before" ]; then
            rm -f out.dem minimal.dem trace.out trace.copy
            c+=("$(kelvane=$before seconds "$first" "$@")")
        fi
    done
    echo "$(median_of "${a[@]}") $(median_of "${b[@]}") $([ -n "$before" ] && median_of "${c[@]}" || echo -)"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
verdict() { awk -v v="$1" -v t="$2" 'BEGIN { print (v <= t ? "ok" : "MISSED") }'; }
mib() { awk -v b="$1" 'BEGIN { printf "%.1f", b / 1048576 }'; }

# The sessions, run in $work with the demo named by its full path.
startup() { printf '%s\n-1\n' "$1" | "$kelvane" >/dev/null; }
cat_startup() { printf '%s\n-1\n' "$1" | cat "$1" - >/dev/null; }
write_session() { printf '%s\n-2\n-1\nout.dem\n0\n-1\n' "$1" | "$kelvane" >/dev/null; }
minimal() { "$writer" "$1" "$work/minimal.dem" -1; }
# Cuts by blocks and by time, two removals and continuous time, beside a plain write.
cut_edit() {
    "$kelvane" edit "$1" -o out.dem -d 1000-2000 -d 50000-60000 -t 1500-1600 \
        --remove sound --remove print:nailgun -C 2>/dev/null
}
plain_edit() { "$kelvane" edit "$1" -o out.dem 2>/dev/null; }
trace_all() { "$kelvane" <trace.in >trace.out; }
trace_command() { "$kelvane" trace "$1" >trace.out; }
cat_trace() { cat trace.text >trace.copy; }
dump_command() { "$kelvane" dump "$1" -o dump.txt 2>/dev/null; }
build_command() { "$kelvane" build dump.txt -o built.dem; }
info_all() { "$kelvane" info "$@" >/dev/null 2>&1; }
cat_all() { cat "$@" >/dev/null; }
split_join() {
    rm -f part-*.dem joined.dem
    # Warnings about undecodable protocols of the demo of real blocks are not timed output.
    "$kelvane" split "$1" -o part >/dev/null 2>&1
    "$kelvane" join part-*.dem -o joined.dem 2>/dev/null
}
cat_split_join() {
    rm -f joined.dem
    cat "$1" >copy.dem
    cat part-*.dem >joined.dem
}

missed=0
void=0
# The older build's figure and ratio for a row ("" without one): its time $1 beside
# the floor $2.
before_columns() {
    [ -n "$before" ] && [ "$1" != - ] && printf '   before %11ss %8sx' "$1" "$(ratio "$1" "$2")"
    return 0
}

# Prints one row of two times (and the older build's) and counts a missed target.
row() {
    local name=$1 figure=$2 mine=$3 floor=$4 target=$5 old=${6:--} r v
    r=$(ratio "$mine" "$floor")
    v=$(verdict "$r" "$target")
    printf '%-16s %-28s %11ss %11ss %8sx %8s %-6s%s\n' "$name" "$figure" "$mine" "$floor" "$r" "<=${target}x" "$v" "$(before_columns "$old" "$floor")"
    [ "$v" = ok ] || missed=$((missed + 1))
}

# Peak resident memory in bytes of the edit with cuts on "$1" with the kelvane binary
# "$2".
edit_peak() {
    local kib
    kib=$("$gnu_time" -f %M "$2" edit "$1" -o out.dem -d 1000-2000 -d 50000-60000 \
        -t 1500-1600 --remove sound --remove print:nailgun -C 2>&1 >/dev/null | tail -1)
    echo $((kib * 1024))
}

# Peak resident memory in bytes of the dialogue's start-up on "$1" with the kelvane
# binary "$2".
startup_peak() {
    local kib
    kib=$(printf '%s\n-1\n' "$1" | "$gnu_time" -f %M "$2" 2>&1 >/dev/null | tail -1)
    echo $((kib * 1024))
}

# Prints one row of two times (and the older build's) that has no target.
figure() {
    printf '%-16s %-28s %11ss %11ss %8sx %8s %-6s%s\n' "$1" "$2" "$3" "$4" "$(ratio "$3" "$4")" "" "" "$(before_columns "${5:--}" "$4")"
}

# The speed table's sessions.
info_one() { "$kelvane" info "$1" >/dev/null 2>&1; }
cat_one() { cat "$1" >/dev/null; }
copy_edit() { "$kelvane" edit "$1" -o out.dem 2>/dev/null; }
dd_copy() { dd if="$1" of=out.dem bs=1M conv=fsync status=none; }
cleaning() {
    "$kelvane" edit "$1" -o out.dem --remove-pauses --trim-intermission 2 \
        --remove centerprint:Grenade --continuous-time 2>/dev/null
}
startup_quiet() { printf '%s\n-1\n' "$1" | "$kelvane" >/dev/null 2>&1; }

# Peak resident memory in bytes of info of "$1" with the kelvane binary "$2".
info_peak() {
    local kib
    kib=$(/usr/bin/time -f %M "$2" info "$1" 2>&1 >/dev/null | tail -1)
    echo $((kib * 1024))
}

cd "$work"
if [ "${#recordings[@]}" -gt 0 ]; then
    real=$work/real-blocks.dem
    nops=$work/nop-padded.dem
    demo2=$demos/lq-demo2-666.dem
    printf '\n%-16s %-28s %12s %12s %9s %8s\n' "speed table" job kelvane floor ratio target
    read -r a b old < <(side_by_side startup_quiet cat_startup "$real")
    row real-blocks "dialogue start-up vs cat -" "$a" "$b" 1.5 "$old"
    read -r a b old < <(side_by_side info_one cat_one "$real")
    row real-blocks "info vs cat" "$a" "$b" 2 "$old"
    read -r a b old < <(side_by_side copy_edit dd_copy "$real")
    row real-blocks "edit -o (copy) vs dd fsync" "$a" "$b" 1.5 "$old"
    read -r a b old < <(side_by_side cleaning plain_edit "$real")
    row real-blocks "one-line cleaning vs edit" "$a" "$b" 1.3 "$old"
    read -r a b old < <(side_by_side startup_quiet cat_startup "$nops")
    row nop-padded "start-up vs cat FILE -" "$a" "$b" 2 "$old"
    if [ -e "$demo2" ]; then
        trace_command "$demo2"
        mv trace.out trace.text
        read -r a b old < <(side_by_side trace_command cat_trace "$demo2")
        row lq-demo2-666 "trace vs cat of its text" "$a" "$b" 3 "$old"
        rm -f trace.text
    fi
    blocks=$("$kelvane" info "$real" 2>/dev/null | sed -n 's/^blocks: *\([0-9]*\)$/\1/p')
    peak=$(info_peak "$real" "$kelvane")
    limit=$((8 * 1048576 + 40 * blocks))
    v=$([ "$peak" -le "$limit" ] && echo ok || echo MISSED)
    old=""
    [ -n "$before" ] && old="   before $(mib "$(info_peak "$real" "$before")")Mi"
    printf '%-16s %-28s %10sMi %10sMi %9s %8s %-6s%s\n' real-blocks "info peak, $blocks blocks" "$(mib "$peak")" "$(mib "$(stat -c %s "$real")")" "(file)" "<=$(mib "$limit")Mi" "$v" "$old"
    [ "$v" = ok ] || missed=$((missed + 1))
    rm -f out.dem
fi
if [ "${KELVANE_BENCH_TABLE:-}" = only ]; then
    echo
    echo "bench: $kelvane; median of $runs runs; $missed target(s) missed"
    exit "$void"
fi

printf '\n%-16s %-28s %12s %12s %9s %8s\n' demo figure kelvane floor ratio target
for f in "${files[@]}"; do
    name=$(basename "$f" .dem)
    size=$(stat -c %s "$f")

    read -r t_start t_cat t_old < <(side_by_side startup cat_startup "$f")
    case $f in
    "$work/generated.dem") target=3 ;;
    "$work/real-blocks.dem") target=2.5 ;;
    *) target=2 ;;
    esac
    row "$name" "start-up vs cat FILE -" "$t_start" "$t_cat" "$target" "$t_old"

    if [ "$f" != "$work/generated.dem" ] && [ "$f" != "$work/real-blocks.dem" ]; then
        blocks=$(printf '%s\n-1\n' "$f" | "$kelvane" | sed -n 's/^Total blocks: \([0-9]*\)\.$/\1/p')
        { echo "$f"; seq 0 $((blocks - 1)); echo -1; } >trace.in
        trace_all
        mv trace.out trace.text
        read -r t_trace t_cat_trace t_old < <(side_by_side trace_all cat_trace)
        row "$name" "trace $(mib "$(stat -c %s trace.text)")Mi vs cat of it" "$t_trace" "$t_cat_trace" 3 "$t_old"
        # The same traces through the command line, which prompts for nothing.
        trace_command "$f"
        mv trace.out trace.text
        read -r t_trace t_cat_trace t_old < <(side_by_side trace_command cat_trace "$f")
        row "$name" "trace cmd $(mib "$(stat -c %s trace.text)")Mi vs cat" "$t_trace" "$t_cat_trace" 3 "$t_old"
        rm -f trace.text
        # The text form: the dump beside the trace, the build beside the dump; the
        # build gives the recording back or the comparison is void.
        read -r t_dump t_trace t_old < <(side_by_side dump_command trace_command "$f")
        row "$name" "dump vs trace cmd" "$t_dump" "$t_trace" 1.5 "$t_old"
        dump_command "$f"
        build_command
        if ! cmp -s built.dem "$f"; then
            echo "bench: $name: the build of its dump differs from it; the comparison is void" >&2
            void=1
        fi
        read -r t_build t_dump t_old < <(side_by_side build_command dump_command "$f")
        row "$name" "build vs dump" "$t_build" "$t_dump" 2 "$t_old"
        rm -f dump.txt built.dem trace.out
    fi

    write_session "$f"
    minimal "$f"
    if ! cmp -s out.dem minimal.dem; then
        echo "bench: $name: minimal_writer's bytes differ from kelvane's; the comparison is void" >&2
        void=1
    fi
    read -r t_write t_min t_old < <(side_by_side write_session minimal "$f")
    row "$name" "write vs minimal_writer" "$t_write" "$t_min" 1.2 "$t_old"

    if [ "$f" = "$work/generated.dem" ]; then
        read -r t_cut t_plain t_old < <(side_by_side cut_edit plain_edit "$f")
        row "$name" "edit cuts+removals vs write" "$t_cut" "$t_plain" 2 "$t_old"
    fi
    if [ "$f" = "$work/generated.dem" ] && [ -n "$gnu_time" ]; then
        peak=$(edit_peak "$f" "$kelvane")
        limit=$((size + 8 * 1048576))
        v=$([ "$peak" -le "$limit" ] && echo ok || echo MISSED)
        old=""
        [ -n "$before" ] && old="   before +$(mib $(($(edit_peak "$f" "$before") - size)))Mi"
        printf '%-16s %-28s %10sMi %10sMi %9s %8s %-6s%s\n' "$name" "edit peak memory vs size" "$(mib "$peak")" "$(mib "$size")" "+$(mib $((peak - size)))Mi" "+8Mi" "$v" "$old"
        [ "$v" = ok ] || missed=$((missed + 1))
        rm -f out.dem
    fi

    # Start-up holds a fixed amount and a record per block, whatever the file's size.
    if [ -n "$gnu_time" ]; then
        blocks=$(printf '%s\n-1\n' "$f" | "$kelvane" 2>/dev/null | sed -n 's/^Total blocks: \([0-9]*\)\.$/\1/p')
        peak=$(startup_peak "$f" "$kelvane")
        limit=$((8 * 1048576 + 64 * blocks))
        v=$([ "$peak" -le "$limit" ] && echo ok || echo MISSED)
        old=""
        [ -n "$before" ] && old="   before $(mib "$(startup_peak "$f" "$before")")Mi"
        printf '%-16s %-28s %10sMi %10sMi %9s %8s %-6s%s\n' "$name" "peak memory, $blocks blocks" "$(mib "$peak")" "$(mib "$size")" "(file)" "<=$(mib "$limit")Mi" "$v" "$old"
        [ "$v" = ok ] || missed=$((missed + 1))
    fi
    rm -f out.dem minimal.dem trace.in
done
if [ "${#recordings[@]}" -gt 0 ]; then
    read -r t_info t_cat_info t_old < <(side_by_side info_all cat_all "${recordings[@]}")
    figure "recordings" "info of all vs cat of all" "$t_info" "$t_cat_info" "$t_old"
fi
for f in "$work/generated.dem" "$work/real-blocks.dem"; do
    [ -e "$f" ] || continue
    name=$(basename "$f" .dem)
    split_join "$f"
    parts=$(find . -maxdepth 1 -name 'part-*.dem' | wc -l)
    read -r t_split t_cat_split t_old < <(side_by_side split_join cat_split_join "$f")
    figure "$name" "split ($parts) + join vs cat" "$t_split" "$t_cat_split" "$t_old"
    rm -f part-*.dem joined.dem copy.dem
done

echo
echo "bench: $kelvane; median of $runs runs; $missed target(s) missed; in-process figures: $build/bench/kelvane_bench"
# Missed targets are figures to report, not failures; a void comparison is one.
exit "$void"
