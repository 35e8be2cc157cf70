#!/usr/bin/env bash
# Rewrites the seed corpora in fuzz/corpus: the inputs that make_seeds builds with
# the demo builder, minimized with libFuzzer's merge to those that add coverage.
# (Paths are absolute: the targets change their working folder.) Run after `bash .ci/fuzz.sh` has built the targets in build/fuzz.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=$root/build/fuzz
cmake --build "$build" --target make_seeds sample_demo >/dev/null
rm -rf "$build/seeds"
"$build/fuzz/make_seeds" "$build/seeds" "$build/sample.dem"
for pair in fuzz_demo:demo fuzz_console:console fuzz_payload:payload fuzz_session:session fuzz_cli:cli fuzz_edit:edit; do
    target=${pair%%:*}
    rm -rf "$root/fuzz/corpus/$target"
    mkdir -p "$root/fuzz/corpus/$target"
    "$build/fuzz/$target" -merge=1 -close_fd_mask=3 "$root/fuzz/corpus/$target" "$build/seeds/${pair#*:}" \
        >/dev/null 2>&1
    echo "$target: $(ls "$root/fuzz/corpus/$target" | wc -l) inputs, $(du -sk "$root/fuzz/corpus/$target" | cut -f1) KiB"
done
