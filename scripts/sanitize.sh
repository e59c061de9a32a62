#!/usr/bin/env bash
# Runs the test suite under sanitizers, each in a build tree of its own:
#   build-asan/  AddressSanitizer (with LeakSanitizer) and UndefinedBehaviorSanitizer, Debug, so
#                JUCE's leak detector is on as well: every test binary, the stress test for
#                QIM_STRESS_SECONDS (30 here unless set)
#   build-tsan/  ThreadSanitizer: the concurrency test and the stress test
# Any sanitizer report, or a JUCE "Leaked objects detected", fails the run.
#
#   scripts/sanitize.sh            both
#   scripts/sanitize.sh asan       or tsan: one of them
set -euo pipefail
cd "$(dirname "$0")/.."
which=${1:-all}
export QIM_STRESS_SECONDS=${QIM_STRESS_SECONDS:-30}
suppressions=$PWD/scripts/sanitizers

lock=(flock /tmp/qim-build.lock)
command -v flock >/dev/null || lock=()

# Builds the named test binaries (or every qim_*_tests target) of a sanitized tree.
build_tree() {
    local dir=$1 sanitizers=$2
    shift 2
    "${lock[@]}" cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
        -DQIM_SANITIZE="$sanitizers" >/dev/null
    local targets=("$@")
    if [ ${#targets[@]} -eq 0 ]; then
        mapfile -t targets < <(cmake --build "$dir" --target help | grep -o 'qim_[a-z0-9_]*_tests' | sort -u)
    fi
    "${lock[@]}" cmake --build "$dir" --parallel "$(nproc)" --target "${targets[@]}"
    built=("${targets[@]}")
}

# Runs one test binary on a virtual display; fails on its exit status or a leak report.
run_binary() {
    local binary=$1 log
    log=$(mktemp)
    echo "== $binary"
    if ! xvfb-run -a "$binary" --gtest_brief=1 >"$log" 2>&1; then
        tail -n 80 "$log"
        echo "$binary failed under sanitizers" >&2
        exit 1
    fi
    if grep -q "Leaked objects detected" "$log"; then
        grep -A3 "Leaked objects detected" "$log"
        echo "$binary: JUCE's leak detector found objects alive at exit" >&2
        exit 1
    fi
    grep -E '^(stress|non-finite: longest|\[  PASSED)' "$log" || true
    rm -f "$log"
}

if [ "$which" = all ] || [ "$which" = asan ]; then
    build_tree build-asan address,undefined
    export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:suppressions=$suppressions/ubsan.supp
    export LSAN_OPTIONS=suppressions=$suppressions/lsan.supp:print_suppressions=0
    for target in "${built[@]}"; do
        # It interposes the allocator to count allocations, which AddressSanitizer owns.
        [ "$target" = qim_realtime_tests ] && continue
        # The Standalone app it drives loads X11 with dlopen and unloads it at exit, after which
        # LeakSanitizer reports X11's own allocations as leaks of an unknown module, which no
        # suppression can name.
        [ "$target" = qim_standalone_tests ] && continue
        run_binary "build-asan/tests/$target"
    done
fi

if [ "$which" = all ] || [ "$which" = tsan ]; then
    build_tree build-tsan thread qim_concurrency_tests qim_stress_tests
    export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$suppressions/tsan.supp
    for target in "${built[@]}"; do
        run_binary "build-tsan/tests/$target"
    done
fi
