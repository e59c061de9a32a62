#!/usr/bin/env bash
# Runs the README's ffmpeg line, word for word, with the built LV2 bundle, and holds its output to
# `qim-pitch render` of the same file at the same settings: the same samples, bit for bit. The
# plug-in gives the same samples whatever the block length, so ffmpeg's blocks (its frames) change
# nothing, and the integer input becomes the same floats in both: ffmpeg scales 16- and 24-bit
# samples by a power of two, as the renderer does.
#
#   ffmpeg-lv2.sh QIM_PITCH LV2_BUNDLE README
#
# Found on the way (Debian 12's ffmpeg 5.1):
# - ffmpeg writes a WAV as 16-bit integers unless told otherwise (-c:a pcm_f32le keeps the
#   plug-in's floats; 16 bits would round them and clip anything beyond full scale).
# - the filter keeps the input's length; apad=pad_len=2048 adds the renderer's tail, in which
#   the delayed shifted signal ends.
# - the ':' of the URI ends an option in a filter graph, hence 'http\\:' inside single quotes.
# - a mono file reaches the plug-in as stereo at -3 dB (ffmpeg's usual upmix), so it is not the
#   renderer's mono render; only stereo is compared.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
. "$here/common.sh"
[ $# -eq 3 ] || { echo "usage: ffmpeg-lv2.sh QIM_PITCH LV2_BUNDLE README" >&2; exit 2; }
qim_pitch="$(realpath "$1")" bundle="$(realpath "$2")" readme="$(realpath "$3")"
need ffmpeg sox

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
# Only this bundle: LV2_PATH replaces the system's folders, so an installed copy is not used.
LV2_PATH="$(dirname "$bundle")"
export LV2_PATH

line="ffmpeg -i song.wav -af 'apad=pad_len=2048,lv2=p=http\\\\://qim-audio.example/plugins/qim-pitch:c=pitch=7' -c:a pcm_f32le song-up.wav"
grep -qF -- "$line" "$readme" || fail "README.md does not hold the tested ffmpeg line: $line"

# 16-bit 44.1 kHz stereo, the two channels different, sounding to the last sample.
sox -n -r 44100 -c 2 -b 16 song.wav synth 1.5 pluck 220 pinknoise gain -6
eval "$line" </dev/null 2>ffmpeg.log || { cat ffmpeg.log >&2; fail "the README's ffmpeg line failed"; }
"$qim_pitch" render song.wav song-renderer.wav --pitch 7
same_samples song-up.wav song-renderer.wav 2

# Both controls, and a 24-bit FLAC at 48 kHz.
sox -n -r 48000 -c 2 -b 24 take.flac synth 1 square 110 sine 880 gain -12
ffmpeg -nostdin -loglevel error -i take.flac \
    -af 'apad=pad_len=2048,lv2=p=http\\://qim-audio.example/plugins/qim-pitch:c=pitch=-12|mix=40' \
    -c:a pcm_f32le take-down.wav ||
    fail "ffmpeg with pitch and mix failed"
"$qim_pitch" render take.flac take-renderer.wav --pitch -12 --mix 40
same_samples take-down.wav take-renderer.wav 2

echo "PASS: ffmpeg's lv2 filter renders the same samples as qim-pitch"
