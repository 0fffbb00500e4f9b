#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for a bounded time in all (make fuzz): each
# target gets its share of SECONDS (at least one second), from its own corpus under
# BUILD/fuzz-corpus/, started from its seeds. Findings are written under
# BUILD/fuzz-findings/; the script fails when any target found something.
#   scripts/run-fuzz.sh [BUILD] [SECONDS]
set -euo pipefail
build=${1:-build/fuzz}
seconds=${2:-60}
list="$build/fuzz-targets.txt"
if [[ ! -f $list ]]; then
    echo "run-fuzz: $list is missing; configure $build with -DMIMLET_FUZZ=ON" >&2
    exit 2
fi
mapfile -t targets < "$list"
count=${#targets[@]}
failed=()
for i in "${!targets[@]}"; do
    IFS=$'\t' read -r name seeds max_len <<< "${targets[$i]}"
    # An equal share; the first (seconds mod count) targets take the remaining seconds.
    share=$(( seconds / count + (i < seconds % count ? 1 : 0) ))
    (( share >= 1 )) || share=1
    corpus="$build/fuzz-corpus/$name"
    findings="$build/fuzz-findings"
    mkdir -p "$corpus" "$findings"
    cp -n "$seeds"/* "$corpus"/ 2>/dev/null || true
    echo "run-fuzz: $name for ${share} s"
    if ! "$build/bin/$name" -max_total_time="$share" -max_len="$max_len" \
            -artifact_prefix="$findings/$name-" "$corpus"; then
        failed+=("$name")
    fi
done
if (( ${#failed[@]} > 0 )); then
    echo "run-fuzz: findings from ${failed[*]} (in $build/fuzz-findings)" >&2
    exit 1
fi
echo "run-fuzz: ${count} targets, ${seconds} s, no findings"
