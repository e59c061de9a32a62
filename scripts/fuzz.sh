#!/usr/bin/env bash
# Builds the three libFuzzer targets in build-fuzz/ (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each from the seeds in fuzz/corpus for a bounded time:
# the processor's saved state, the VST3 component's saved state, and every audio file reader of
# qim-pitch. Fails if any finds a crash, a sanitizer report or a broken invariant.
#
#   scripts/fuzz.sh                 60 s per target (what scripts/test.sh runs)
#   QIM_FUZZ_SECONDS=3600 scripts/fuzz.sh
#
# New inputs go to build-fuzz/corpus/<target>/ and are kept between runs; a failing input is
# written to build-fuzz/findings/. Replay one with: build-fuzz/fuzz/<target> FILE
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${QIM_FUZZ_SECONDS:-60}

lock=(flock /tmp/qim-build.lock)
command -v flock >/dev/null || lock=()

# Line tables are all a sanitizer report needs for its stack; full debug information would double
# the time JUCE takes to compile.
"${lock[@]}" env CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -gline-tables-only -DNDEBUG" \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -gline-tables-only -DNDEBUG" \
    -DQIM_FUZZ=ON -DQIM_SANITIZE=address,undefined -DBUILD_TESTING=OFF >/dev/null
"${lock[@]}" cmake --build build-fuzz --parallel "$(nproc)" \
    --target qim_fuzz_processor_state qim_fuzz_vst3_state qim_fuzz_audio_inputs qim_fuzz_seeds

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export LSAN_OPTIONS=suppressions=$PWD/scripts/sanitizers/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:suppressions=$PWD/scripts/sanitizers/ubsan.supp
mkdir -p build-fuzz/findings

for target in processor_state vst3_state audio_inputs; do
    corpus=build-fuzz/corpus/$target
    log=build-fuzz/findings/$target.log
    mkdir -p "$corpus"
    echo "== fuzzing $target for ${seconds} s"
    status=0
    # qim-pitch caps FFmpeg's allocations at 512 MB. One allocation of the readers beyond 1 GB
    # is a finding even if its memory is never touched (it then adds nothing to the resident
    # size, which is all the RSS limit sees).
    malloc_limit=2048
    if [ "$target" = audio_inputs ]; then malloc_limit=1024; fi
    build-fuzz/fuzz/qim_fuzz_$target -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -malloc_limit_mb="$malloc_limit" -print_final_stats=1 \
        -artifact_prefix="build-fuzz/findings/$target-" \
        "$corpus" "fuzz/corpus/${target//_/-}" >"$log" 2>&1 || status=$?
    grep -E '^(Done|stat::peak_rss_mb)' "$log" || true
    if [ "$status" -ne 0 ]; then
        tail -n 60 "$log" >&2
        echo "fuzz target $target failed (exit $status); see $log and build-fuzz/findings/" >&2
        exit 1
    fi
done
