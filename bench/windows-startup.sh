#!/usr/bin/env bash
# Times the start-up of two Windows builds of qim-pitch under Wine, for the commands that meet no
# codec library: `qim-pitch --version` and the render of a small WAV (0.1 s, stereo, 48 kHz) to
# a WAV. Each command is run REPS times (default 21) per program, the programs alternating, in
# one Wine prefix whose server stays up (so that Wine's own start is the same for both); the
# medians are compared.
#
#   bench/windows-startup.sh BEFORE.exe AFTER.exe
#
# BEFORE is, say, a qim-pitch.exe built without the codec libraries (configure build-windows with
# -DQIM_WITH_FLAC=OFF -DQIM_WITH_SNDFILE=OFF -DQIM_WITH_MPG123=OFF -DQIM_WITH_OPUSENC=OFF
# -DQIM_WITH_AVFORMAT=OFF and build the target qim-pitch), AFTER the one with all of them.
set -euo pipefail
before=$(realpath "${1:?usage: $0 BEFORE.exe AFTER.exe}")
after=$(realpath "${2:?usage: $0 BEFORE.exe AFTER.exe}")
reps=${REPS:-21}
wine=/usr/lib/wine/wine64

work=$(mktemp -d)
export WINEPREFIX=$work/prefix WINEDEBUG=-all
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d"
cleanup() {
    /usr/lib/wine/wineserver -k 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
"$wine" wineboot -i >/dev/null 2>&1 </dev/null
/usr/lib/wine/wineserver -p || true # the server stays up until killed
sox -n -r 48000 -c 2 -b 16 "$work/in.wav" synth 0.1 sine 440

# The wall-clock seconds of one run, appended to the log of the program and command.
TIMEFORMAT=%R
run_once() {
    local log=$1
    shift
    { time "$wine" "$@" >/dev/null 2>&1 </dev/null; } 2>>"$work/$log"
}

for exe in "$before" "$after"; do # the first runs map the files: untimed
    "$wine" "$exe" --version >/dev/null 2>&1 </dev/null
done
for ((round = 0; round < reps; ++round)); do
    for side in before after; do
        exe=${!side}
        run_once "$side.version" "$exe" --version
        run_once "$side.render" "$exe" render "$work/in.wav" "$work/out-$side.wav" --pitch 7
    done
done

median() { sort -n "$1" | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
echo "qim-pitch.exe under Wine, median of $reps runs (seconds):"
printf '  %-26s %8s %8s\n' "" before after
for command in version render; do
    printf '  %-26s %8s %8s\n' \
        "$([ $command = version ] && echo "--version" || echo "render 0.1 s WAV to WAV")" \
        "$(median "$work/before.$command")" "$(median "$work/after.$command")"
done
echo "  sizes: $(stat -c %s "$before") and $(stat -c %s "$after") bytes"
