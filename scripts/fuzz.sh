#!/usr/bin/env bash
# Fuzzes both entry points, and then the vector lanes on long repeated
# series, against the reference walk for a bounded time:
#   scripts/fuzz.sh [SECONDS]      (default 120: two thirds entries, one third lanes)
# Builds the native-asan-ubsan preset, starts from the seed corpus in
# fuzz/corpus (plus what earlier local runs found, in build/fuzz-corpus) and
# stops at the first difference. The failing input is kept in
# fuzz/regressions/, where the ordinary tests replay it: commit it with the fix.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-120}

scripts/install-packages.sh cmake ninja-build clang libclang-rt-14-dev googletest

cmake --preset native-asan-ubsan >/dev/null
cmake --build --preset native-asan-ubsan --target entries_fuzzer lanes_fuzzer

mkdir -p fuzz/regressions
kept_before=$(ls fuzz/regressions)
status=0
# fuzz TARGET SECONDS: one target from the seed corpus (plus what earlier
# local runs of it found), stopping at the first difference.
fuzz() {
    local work=build/fuzz-corpus/$1
    mkdir -p "$work"
    build/native-asan-ubsan/bin/"$1" \
        -max_total_time="$2" -max_len=4097 -timeout=10 \
        -dict=fuzz/entries.dict -artifact_prefix=fuzz/regressions/ \
        -print_final_stats=1 "$work" fuzz/corpus || status=$?
}
fuzz entries_fuzzer $((seconds * 2 / 3))
[ "$status" -ne 0 ] || fuzz lanes_fuzzer $((seconds - seconds * 2 / 3))

new=$(comm -13 <(echo "$kept_before") <(ls fuzz/regressions))
if [ "$status" -ne 0 ] || [ -n "$new" ]; then
    # Printed in full, so the input survives a CI machine that is thrown away.
    for input in $new; do
        echo "kept fuzz/regressions/$input (base64): $(base64 -w0 "fuzz/regressions/$input")"
    done
    echo "the fuzzer found a difference; replay it with: build/native-asan-ubsan/bin/entries_fuzzer <file> (or lanes_fuzzer)" >&2
    exit 1
fi
