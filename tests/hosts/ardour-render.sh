#!/usr/bin/env bash
# Renders a stereo WAV through one plug-in bundle in Ardour 7's headless Lua session
# (ardour7-lua, "None (Dummy)" backend) and exports the session offline as a 32-bit float WAV.
#
#   ardour-render.sh --type VST3|LV2 --bundle PATH --plugin NAME_OR_URI --input IN.wav
#                    --frames N --render-frames M --output OUT.wav --work DIR [--params L=V,...]
#                    --crash-reporter LIB.so [--presets LABEL,...] [--reopen]
#
# N is the input's length; M frames are exported from the session start. --presets applies the
# plug-in's presets by label through Ardour's preset interface, in order, before --params sets
# parameters by label in Ardour's units (VST3: normalised 0..1). With --reopen, one Ardour
# process builds the session, sets the parameters and saves it, and a second one opens the saved
# session, reports the plug-in's values as restored ("QIM: reopened", then its parameter lines),
# saves that as the snapshot DIR/session/reopened.ardour and exports it. Everything Ardour writes
# (configuration, caches, the session) stays in DIR.
# Prints Ardour's report lines ("QIM: ..."); on failure prints Ardour's whole log and exits 1.
#
# Success is judged by the export's own report, the exported file and Ardour's exit status. A
# crash is a failure, with two exceptions shown to be Ardour's own, both seen with the same
# session and no plug-in at all (--type none renders it without one):
# - Ardour 7.3's headless session crashes now and then when a process starts its engine a second
#   time (ARDOUR::AudioEngine::start -> ARDOUR::Graph::reset_thread_list, racing the threads of
#   the engine it stopped). So each process here starts the engine once (the session is made by
#   a process of its own).
# - Its export aborts now and then in glibc's heap checks ("double free or corruption", "free():
#   invalid size") while it tears down the finished export's writers
#   (ARDOUR::ExportHandler::finish_timespan -> ARDOUR::ExportGraphBuilder::reset).
# A run that crashes in one of these ways with nothing of the bundle in its log is tried again,
# up to six runs in all; any other crash fails at once, its backtrace printed.
# --crash-reporter names the library preloaded into Ardour that writes a crash's backtrace
# (tests/hosts/crash-backtrace.c).
set -uo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
type="" bundle="" plugin="" input="" frames="" render_frames="" output="" work="" params=""
presets="" crash_reporter=""
reopen=false
while [ $# -gt 0 ]; do
    if [ "$1" = --reopen ]; then
        reopen=true
        shift
        continue
    fi
    [ $# -ge 2 ] || { echo "ardour-render: $1 needs a value" >&2; exit 2; }
    case "$1" in
        --type) type="$2" ;;
        --bundle) bundle="$2" ;;
        --plugin) plugin="$2" ;;
        --input) input="$2" ;;
        --frames) frames="$2" ;;
        --render-frames) render_frames="$2" ;;
        --output) output="$2" ;;
        --work) work="$2" ;;
        --params) params="$2" ;;
        --presets) presets="$2" ;;
        --crash-reporter) crash_reporter="$2" ;;
        *) echo "ardour-render: unknown argument $1" >&2; exit 2 ;;
    esac
    shift 2
done
for name in type bundle plugin input frames render_frames output work crash_reporter; do
    [ -n "${!name}" ] || { echo "ardour-render: --${name//_/-} is required" >&2; exit 2; }
done

for tool in ardour7-lua /usr/lib/ardour7/ardour-vst3-scanner timeout; do
    command -v "$tool" >/dev/null || {
        echo "ardour-render: $tool not found (package ardour; scripts/install-deps.sh installs it)" >&2
        exit 1
    }
done

# Ardour keys its VST3 cache by the bundle's full path, and the session refers to the input by
# its full path.
absolute() { echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; }
bundle="$(absolute "$bundle")" input="$(absolute "$input")" output="$(absolute "$output")" || exit 1
mkdir -p "$work" || exit 1
work="$(cd "$work" && pwd)"
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" \
    XDG_DATA_HOME="$work/data"
mkdir -p "$HOME" "$XDG_CONFIG_HOME/ardour7/export" "$XDG_CACHE_HOME" "$XDG_DATA_HOME"

# A float WAV at the session rate: Ardour's own "BWAV 32float Export" format, no dither, no
# normalisation, named after the export's name only.
preset_id="6f0d8a52-4c1e-4b7e-9d3a-51e2c7a90b14"
cat >"$XDG_CONFIG_HOME/ardour7/export/qim-float-wav.preset" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<ExportPreset id="$preset_id" name="QIM float WAV">
  <ExportFormat id="20b4ab09-6452-4cb3-bd66-b921cdbd2942"/>
  <ExportFilename>
    <Folder relative="1" path="export"/>
    <Field name="label" enabled="0"/>
    <Field name="session" enabled="0"/>
    <Field name="snapshot" enabled="0"/>
    <Field name="timespan" enabled="1"/>
    <Field name="revision" enabled="0"/>
    <Field name="time" enabled="0" value="T_None"/>
    <Field name="date" enabled="0" value="D_None"/>
  </ExportFilename>
</ExportPreset>
EOF

bundle_dir="$(dirname "$bundle")"
case "$type" in
    VST3)
        # Ardour lists only VST3 plug-ins that its scanner has cached.
        export VST3_PATH="$bundle_dir"
        scan_log="$work/vst3-scan.log"
        LD_LIBRARY_PATH=/usr/lib/ardour7 /usr/lib/ardour7/ardour-vst3-scanner -v -f "$bundle" \
            >"$scan_log" 2>&1
        if ! grep -q "Found Plugin:" "$scan_log"; then
            echo "ardour-render: Ardour's VST3 scanner did not accept $bundle:" >&2
            cat "$scan_log" >&2
            exit 1
        fi
        grep -o "<VST3Info .*>" "$scan_log" | sed 's/^/QIM: scanner: /'
        ;;
    LV2)
        export LV2_PATH="$bundle_dir:/usr/lib/lv2"
        ;;
    none) ;;
    *)
        echo "ardour-render: --type must be VST3, LV2 or none" >&2
        exit 2
        ;;
esac

export QIM_INPUT="$input" QIM_INPUT_FRAMES="$frames" QIM_RENDER_FRAMES="$render_frames" \
    QIM_OUTPUT_DIR="$work/export" QIM_OUTPUT_NAME="render" QIM_EXPORT_PRESET="$preset_id" \
    QIM_PLUGIN_TYPE="$type" QIM_PLUGIN_ID="$plugin" QIM_PARAMS="$params" QIM_PRESETS="$presets"
exported="$work/export/render.wav"

# Runs one stage of the Lua script in Ardour's headless session. Sets `status` to Ardour's exit
# status and `known_crash` to whether a crash was one of Ardour's own (see above), by the
# backtrace that --crash-reporter writes.
run_ardour() {
    local stage=$1 log=$2
    QIM_STAGE=$stage QIM_SESSION_DIR="$work/session" LD_PRELOAD="$crash_reporter" \
        timeout -k 5 120 ardour7-lua "$here/ardour_render.lua" </dev/null >"$log" 2>&1
    status=$?
    known_crash=false
    if grep -q "^QIM-CRASH: signal" "$log" &&
        ! grep -qF "$bundle_dir" "$log" && ! grep -qF "$(basename "$bundle")" "$log"; then
        if grep -q "Graph17reset_thread_list" "$log" && grep -q "AudioEngine5start" "$log"; then
            known_crash=true
        elif grep -q "^QIM-CRASH: signal 6$" "$log" && grep -q "ExportGraphBuilder5reset" "$log" &&
            grep -q "ExportHandler15finish_timespan" "$log"; then
            known_crash=true
        fi
    fi
    grep "^QIM: " "$log"
}

# Whether to run again after a failed stage: only after one of Ardour's own crashes.
try_again() {
    local log=$1
    echo "ardour-render: run $attempt failed (Ardour's status: $status); its log:" >&2
    cat "$log" >&2
    if $known_crash; then
        echo "QIM: note: run $attempt: Ardour crashed where it does without any plug-in; trying again"
        return 0
    fi
    return 1
}

for attempt in 1 2 3 4 5 6; do
    log="$work/ardour-$attempt.log"
    rm -rf "$work/session" "$exported"
    # The session is made in a process of its own, so that no process starts Ardour's engine
    # twice (the second start is where Ardour's own race crashes it).
    create_log="$work/ardour-$attempt-create.log"
    run_ardour create "$create_log"
    if [ "$status" != 0 ] || ! grep -q "^QIM: created$" "$create_log"; then
        try_again "$create_log" && continue
        break
    fi
    stage=render
    if $reopen; then
        setup_log="$work/ardour-$attempt-setup.log"
        run_ardour setup "$setup_log"
        if [ "$status" != 0 ] || ! grep -q "^QIM: saved$" "$setup_log"; then
            try_again "$setup_log" && continue
            break
        fi
        stage=reopen
    fi
    run_ardour "$stage" "$log"
    if [ "$status" = 0 ] && grep -q "^QIM: export ok$" "$log" && [ -s "$exported" ]; then
        mv "$exported" "$output" || exit 1
        exit 0
    fi
    try_again "$log" && continue
    break
done
exit 1
