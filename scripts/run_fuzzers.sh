#!/bin/sh
# Runs every fuzz target for a while and keeps what it found.
#
#   scripts/run_fuzzers.sh [SECONDS] [PARALLEL] [TARGET...]
#
# Needs the clang tree from `make fuzz` (build-fuzz/fuzz/). Each target starts
# from a copy of its seeds (fuzz/corpus/<target>/); afterwards the inputs that
# reach new code are merged back into the seed folder (libFuzzer -merge=1), so
# the corpus grows only by what adds coverage. A crash, leak or time-out leaves
# its input in $WORK/<target>/ and is listed at the end; copy it to
# fuzz/regressions/<target>/ once fixed, so the test suite replays it.
set -u
secs=${1:-600}
par=${2:-4}
shift 2 2>/dev/null || shift $#
root=$(cd "$(dirname "$0")/.." && pwd)
bin=${FUZZ_BIN:-$root/build-fuzz/fuzz}
work=${WORK:-${TMPDIR:-/tmp}/tb-fuzz-run}
mkdir -p "$work"

if [ $# -gt 0 ]; then
    targets="$*"
else
    targets=$(sed -n 's/^ *"\(fuzz_[a-z_]*\)|.*/\1/p' "$root/fuzz/targets.cmake")
fi

run_one() {
    t=$1
    d=$work/$t
    rm -rf "$d"; mkdir -p "$d/in"
    if [ -d "$root/fuzz/corpus/$t" ]; then cp "$root/fuzz/corpus/$t"/* "$d/in/" 2>/dev/null; fi
    timeout $((secs + 300)) "$bin/$t" -max_total_time="$secs" -timeout=30 -rss_limit_mb=2560 \
        -artifact_prefix="$d/" -print_final_stats=1 "$d/in" >"$d/log" 2>&1
    rc=$?
    mkdir -p "$root/fuzz/corpus/$t"
    "$bin/$t" -merge=1 "$root/fuzz/corpus/$t" "$d/in" >"$d/merge.log" 2>&1
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$d/log")
    echo "$t rc=$rc runs=${runs:-?} corpus=$(ls "$root/fuzz/corpus/$t" | wc -l)" >>"$work/summary"
}

: >"$work/summary"
n=0
for t in $targets; do
    run_one "$t" &
    n=$((n + 1))
    if [ $n -ge "$par" ]; then wait; n=0; fi
done
wait
cat "$work/summary"
ls "$work"/*/crash-* "$work"/*/leak-* "$work"/*/timeout-* "$work"/*/oom-* 2>/dev/null && exit 1
exit 0
