#!/usr/bin/env bash
# Runs the README's GStreamer line, word for word, with the built LV2 bundle, and holds its output
# to `qim-pitch render --no-tail` of the same file at the same settings: the same samples, bit for
# bit. The plug-in gives the same samples whatever the block length, so GStreamer's buffers change
# nothing, and audioconvert turns 16- and 24-bit samples into the same floats as the renderer
# (a power-of-two scale; no dither on the way to float).
#
#   gstreamer-lv2.sh QIM_PITCH LV2_BUNDLE README
#
# Found on the way (Debian 12's GStreamer 1.22, gstreamer1.0-plugins-bad):
# - the element is named after the plug-in's URI, qim-audio-example-plugins-qim-pitch; its
#   properties are the control ports (pitch, mix, bypass) and its presets the factory programs.
# - it keeps the input's length: nothing plays the tail after the input ends, so the renderer's
#   match is --no-tail.
# - wavenc writes the float WAV's format chunk without the extension size field, which sox warns
#   about and readers accept.
# - a mono file is fed to the plug-in on both channels at full level.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
. "$here/common.sh"
[ $# -eq 3 ] || { echo "usage: gstreamer-lv2.sh QIM_PITCH LV2_BUNDLE README" >&2; exit 2; }
qim_pitch="$(realpath "$1")" bundle="$(realpath "$2")" readme="$(realpath "$3")"
need gst-launch-1.0 ffmpeg sox

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
# Only this bundle (LV2_PATH replaces the system's folders), and a plug-in registry of our own
# rather than the user's cache, which would also go stale with LV2_PATH.
LV2_PATH="$(dirname "$bundle")"
export LV2_PATH GST_REGISTRY="$tmp/registry.bin"

line="gst-launch-1.0 filesrc location=song.wav ! decodebin ! audioconvert ! qim-audio-example-plugins-qim-pitch pitch=7 ! audioconvert ! wavenc ! filesink location=song-up.wav"
grep -qF -- "$line" "$readme" || fail "README.md does not hold the tested GStreamer line: $line"

run() {
    "$@" >gst.log 2>&1 || { cat gst.log >&2; fail "gst-launch-1.0 failed"; }
}

# 16-bit 44.1 kHz stereo, the two channels different, sounding to the last sample.
sox -n -r 44100 -c 2 -b 16 song.wav synth 1.5 pluck 220 pinknoise gain -6
eval "run $line"
"$qim_pitch" render song.wav song-renderer.wav --pitch 7 --no-tail
same_samples song-up.wav song-renderer.wav 2

# Both controls, and a 24-bit FLAC at 48 kHz.
sox -n -r 48000 -c 2 -b 24 take.flac synth 1 square 110 sine 880 gain -12
run gst-launch-1.0 filesrc location=take.flac ! decodebin ! audioconvert ! \
    qim-audio-example-plugins-qim-pitch pitch=-12 mix=40 ! audioconvert ! wavenc ! \
    filesink location=take-down.wav
"$qim_pitch" render take.flac take-renderer.wav --pitch -12 --mix 40 --no-tail
same_samples take-down.wav take-renderer.wav 2

echo "PASS: GStreamer's LV2 element renders the same samples as qim-pitch"
