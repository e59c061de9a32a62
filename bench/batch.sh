#!/usr/bin/env bash
# Times build/tools/qim-pitch's batch mode on a generated folder of 200 five-second stereo 48 kHz
# float WAVs in nested folders, at +12 semitones: the batch with --jobs 1 and --jobs 2, a shell loop
# of plain sox copies of the same files (the I/O baseline), and a shell loop of one qim-pitch
# render per file. The commands alternate, round after round (REPS rounds, default 5), each into a
# freshly emptied folder, and the medians are compared. Before timing, the batch outputs are
# checked against single renders, bit for bit. Installs sox when it is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

renderer=$PWD/build/tools/qim-pitch
reps=${REPS:-5}
count=200

if [ ! -x "$renderer" ]; then
    echo "batch.sh: $renderer does not exist; build it first (scripts/build.sh)" >&2
    exit 1
fi
if ! "$renderer" render --help 2>&1 | grep -q -- --out-dir; then
    echo "batch.sh: $renderer has no batch mode ('render --out-dir')" >&2
    exit 1
fi

scripts/install-deps.sh --build sox

# A compiler sharing the two cores makes every figure below meaningless.
if pgrep -x cc1plus >/dev/null; then
    echo "batch.sh: warning: a compiler is running; the timings will be off" >&2
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
in=$work/in

# Nested folders, one with a space, so that the batch has to walk and mirror them.
folders=("" "strings" "take 2" "take 2/drums")
for folder in "${folders[@]}"; do mkdir -p "$in/$folder"; done

# File i: a different waveform, pitch and sweep per channel over a different noise at its own
# level, so that no two files are alike. 32-bit float, like every output below, so that the
# sox copy writes as many bytes as the renders.
make_input() {
    local i=$1 path=$2 waves=(sine square triangle sawtooth trapezium)
    local noises=(whitenoise pinknoise brownnoise)
    local wave=${waves[i % 5]} noise=${noises[i % 3]}
    local low=$((55 + (i * 37) % 1500)) high=$((110 + (i * 53) % 3000))
    local left=$low right=$((low * 3 / 2))
    ((i % 4 == 0)) && left=$low-$high right=$high-$low
    sox -n -r 48000 -c 2 -e floating-point -b 32 "$path" \
        synth 5 "$wave" "$left" "$wave" "$right" synth 5 "$noise" mix \
        gain -$((3 + i % 19))
}
export -f make_input

files=()
for ((i = 0; i < count; ++i)); do
    folder=${folders[i % ${#folders[@]}]}
    files+=("${folder:+$folder/}tone-$(printf %03d "$i").wav")
done

echo "Generating $count five-second stereo 48 kHz float WAVs..."
for ((i = 0; i < count; ++i)); do printf '%s\0%s\0' "$i" "$in/${files[i]}"; done |
    xargs -0 -n 2 -P "$(nproc)" bash -c 'make_input "$@"' _

fail_run() {
    echo "batch.sh: failed: $*" >&2
    cat "$work/stderr" >&2
    exit 1
}

# Checked once, untimed: single renders of a few files in every folder against both batches, and
# the two batches against each other for every file, so that running jobs side by side changes
# nothing. The folder's tree is mirrored straight under --out-dir, so every output must sit at
# its input's relative path.
echo "Checking the batch outputs against single renders..."
"$renderer" render "$in" --out-dir "$work/check1" --pitch 12 --jobs 1 --quiet \
    >/dev/null 2>"$work/stderr" || fail_run "batch --jobs 1"
"$renderer" render "$in" --out-dir "$work/check2" --pitch 12 --jobs 2 --quiet \
    >/dev/null 2>"$work/stderr" || fail_run "batch --jobs 2"
mkdir -p "$work/single"
for i in 0 1 2 3 57 98 143 199; do
    file=${files[i]}
    "$renderer" render "$in/$file" "$work/single/${file//\//_}" --pitch 12 \
        >/dev/null 2>"$work/stderr" || fail_run "render $file"
    for jobs in 1 2; do
        if ! cmp "$work/single/${file//\//_}" "$work/check$jobs/$file"; then
            echo "batch.sh: --jobs $jobs: $file is missing or differs from a single render" >&2
            exit 1
        fi
    done
done
for file in "${files[@]}"; do
    if ! cmp "$work/check1/$file" "$work/check2/$file"; then
        echo "batch.sh: $file is missing or differs between --jobs 1 and --jobs 2" >&2
        exit 1
    fi
done
rm -rf "$work/check1" "$work/check2" "$work/single"

names=("batch --jobs 1" "batch --jobs 2" "sox copy loop" "single-render loop")
out=$work/out

run_command() {
    case $1 in
    0) "$renderer" render "$in" --out-dir "$out" --pitch 12 --jobs 1 --quiet ;;
    1) "$renderer" render "$in" --out-dir "$out" --pitch 12 --jobs 2 --quiet ;;
    2) for file in "${files[@]}"; do sox "$in/$file" "$out/$file" || return; done ;;
    3) for file in "${files[@]}"; do
        "$renderer" render "$in/$file" "$out/$file" --pitch 12 || return
    done ;;
    esac
}

# Wall-clock and CPU (user + system, threads and children included) seconds of one run, appended
# to the command's log. The output folder is removed (the batch makes its own; the loops get the
# tree made for them) and earlier writes flushed before the clock starts, so that no run pays for
# another's.
TIMEFORMAT='%R %U %S'
run_once() {
    local index=$1 times written
    rm -rf "$out"
    if ((index >= 2)); then
        for folder in "${folders[@]}"; do mkdir -p "$out/$folder"; done
    fi
    sync
    times=$({ time run_command "$index" >/dev/null 2>"$work/stderr"; } 2>&1) ||
        fail_run "${names[index]}"
    # A run that skipped files would look fast.
    written=$(find "$out" -type f -name '*.wav' | wc -l)
    if [ "$written" -ne "$count" ]; then
        echo "batch.sh: ${names[index]} wrote $written files, not $count" >&2
        exit 1
    fi
    echo "$times" | awk '{ print $1, $2 + $3 }' >>"$work/times.$index"
}

echo "Rendering $count files, $reps rounds, commands alternating..."
for ((round = 0; round < reps; ++round)); do
    # Each round starts one command later, so that no command always follows the same one.
    for ((k = 0; k < ${#names[@]}; ++k)); do
        run_once $(((k + round) % ${#names[@]}))
    done
done
rm -rf "$out"

# Median of one column of a command's log.
median() {
    sort -g <(cut -d' ' -f"$2" "$work/times.$1") | awk '{ v[NR] = $1 }
        END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# The spread of the wall-clock times shows how far the machine let the medians be trusted.
wall=() cpu=()
echo
printf '%-20s %10s %15s %10s %12s\n' command "wall (s)" "wall range" "CPU (s)" "ms per file"
for ((k = 0; k < ${#names[@]}; ++k)); do
    wall[k]=$(median "$k" 1)
    cpu[k]=$(median "$k" 2)
    printf '%-20s %10.3f %15s %10.3f %12.1f\n' "${names[k]}" "${wall[k]}" \
        "$(sort -g "$work/times.$k" | awk 'NR == 1 { low = $1 } END { printf "%.2f-%.2f", low, $1 }')" \
        "${cpu[k]}" "$(awk -v t="${wall[k]}" -v n="$count" 'BEGIN { print 1000 * t / n }')"
done

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2fx", (b > 0 ? a / b : 0) }'; }

echo
echo "Ratios of medians, wall clock (CPU time in brackets), on $(nproc) CPUs:"
echo "  batch --jobs 1 / --jobs 2:      $(ratio "${wall[0]}" "${wall[1]}")" \
    "($(ratio "${cpu[0]}" "${cpu[1]}")), goal >= 1.7x on 2 CPUs"
echo "  sox copy loop / batch --jobs 2: $(ratio "${wall[2]}" "${wall[1]}")" \
    "($(ratio "${cpu[2]}" "${cpu[1]}")), goal > 1x"
echo "  single-render loop / --jobs 2:  $(ratio "${wall[3]}" "${wall[1]}")" \
    "($(ratio "${cpu[3]}" "${cpu[1]}"))"
