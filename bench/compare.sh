#!/usr/bin/env bash
# Times build/tools/qim-pitch against sox's pitch effect and rubberband on the same generated
# 60-second stereo 48 kHz file, at +7 and +12 semitones, with a plain sox copy of the file as
# the I/O baseline. The commands alternate, round after round (REPS rounds, default 5), and the
# medians are compared. Installs sox and rubberband-cli when they are missing.
set -euo pipefail
cd "$(dirname "$0")/.."

renderer=build/tools/qim-pitch
reps=${REPS:-5}

if [ ! -x "$renderer" ]; then
    echo "compare.sh: $renderer does not exist; build it first (scripts/build.sh)" >&2
    exit 1
fi
if ! "$renderer" render --help >/dev/null 2>&1; then
    echo "compare.sh: $renderer has no 'render' command" >&2
    exit 1
fi

scripts/install-deps.sh sox rubberband-cli

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Two sweeping tones over quiet pink noise, 32-bit float like every output below.
sox -n -r 48000 -c 2 -e floating-point -b 32 "$work/in.wav" \
    synth 60 sine 110-1760 sine 165-2640 synth 60 pinknoise mix gain -9

# name|command; every command reads $work/in.wav and writes a 32-bit float WAV.
commands=(
    "copy (sox)|sox $work/in.wav $work/copy.wav"
    "qim-pitch +7|$renderer render $work/in.wav $work/qim7.wav --pitch 7"
    "sox pitch +7|sox $work/in.wav -e floating-point -b 32 $work/sox7.wav pitch 700"
    "rubberband +7|rubberband --quiet --pitch 7 $work/in.wav $work/rb7.wav"
    "qim-pitch +12|$renderer render $work/in.wav $work/qim12.wav --pitch 12"
    "sox pitch +12|sox $work/in.wav -e floating-point -b 32 $work/sox12.wav pitch 1200"
    "rubberband +12|rubberband --quiet --pitch 12 $work/in.wav $work/rb12.wav"
)

# Wall-clock and CPU (user + system) seconds of one run, appended to the command's log.
TIMEFORMAT='%R %U %S'
run_once() {
    local index=$1 command=${commands[$1]#*|} times
    # The writes of the command before reach the disk first, untimed: qim-pitch flushes its
    # output before it renames it into place, and on ext4 that flush carries every other file's
    # unwritten data with it, so it would be timed for the others' writes too.
    sync
    times=$({ time $command >/dev/null 2>"$work/stderr"; } 2>&1) || {
        echo "compare.sh: failed: $command" >&2
        cat "$work/stderr" >&2
        exit 1
    }
    echo "$times" | awk '{ print $1, $2 + $3 }' >>"$work/times.$index"
}

echo "Rendering a 60 s stereo 48 kHz file, $reps rounds, commands alternating..."
for ((round = 0; round < reps; ++round)); do
    # Each round starts one command later, so that no command always follows the same one.
    for ((k = 0; k < ${#commands[@]}; ++k)); do
        run_once $(((k + round) % ${#commands[@]}))
    done
done

# Median of one column of a command's log.
median() {
    sort -g <(cut -d' ' -f"$2" "$work/times.$1") | awk '{ v[NR] = $1 }
        END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

declare -A wall cpu
echo
printf '%-16s %10s %10s\n' command "wall (s)" "CPU (s)"
for ((k = 0; k < ${#commands[@]}; ++k)); do
    name=${commands[$k]%%|*}
    wall[$name]=$(median "$k" 1)
    cpu[$name]=$(median "$k" 2)
    printf '%-16s %10.3f %10.3f\n' "$name" "${wall[$name]}" "${cpu[$name]}"
done

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1fx", (b > 0 ? a / b : 0) }'; }

echo
echo "Ratios of medians, wall clock (CPU time in brackets):"
for pitch in +7 +12; do
    q=qim-pitch\ $pitch
    echo "  $pitch: sox pitch / qim-pitch $(ratio "${wall[sox pitch $pitch]}" "${wall[$q]}")" \
        "($(ratio "${cpu[sox pitch $pitch]}" "${cpu[$q]}")), goal >= 8x;" \
        "rubberband / qim-pitch $(ratio "${wall[rubberband $pitch]}" "${wall[$q]}")" \
        "($(ratio "${cpu[rubberband $pitch]}" "${cpu[$q]}")), goal >= 20x;" \
        "qim-pitch / sox copy $(ratio "${wall[$q]}" "${wall[copy (sox)]}")" \
        "($(ratio "${cpu[$q]}" "${cpu[copy (sox)]}")), goal <= 2.5x"
done
