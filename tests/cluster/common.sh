# shellcheck shell=bash
# Sourced by the cluster tests: a small library to render and the checks on what came out.

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

need() {
    local tool
    for tool; do
        command -v "$tool" >/dev/null ||
            fail "$tool not found (scripts/install-deps.sh installs it)"
    done
}

# A few short files: WAV and FLAC, mono and stereo, two rates, subfolders two deep, and names with
# spaces, which a command passed through ssh or a job script has to keep quoted. Eight files, so
# that four shards each get some.
make_library() {
    local lib=$1
    mkdir -p "$lib/sub/deeper" "$lib/with space"
    sox -n -r 44100 -c 2 -b 16 "$lib/a.wav" synth 0.4 sine 440 sine 554 gain -6
    sox -n -r 48000 -c 1 -b 24 "$lib/b.flac" synth 0.3 pluck 220 gain -3
    sox -n -r 48000 -c 2 -b 24 "$lib/sub/c.wav" synth 0.5 square 110 sine 330 gain -12
    sox -n -r 44100 -c 2 -b 16 "$lib/sub/d.flac" synth 0.2 pinknoise gain -9
    sox -n -r 44100 -c 1 -b 16 "$lib/sub/deeper/e.wav" synth 0.3 sawtooth 98 gain -10
    sox -n -r 48000 -c 2 -b 16 "$lib/sub/deeper/f.flac" synth 0.25 sine 1000 sine 1500 gain -6
    sox -n -r 44100 -c 2 -b 16 "$lib/with space/g h.wav" synth 0.35 pluck 330 pluck 440 gain -4
    sox -n -r 48000 -c 1 -b 16 "$lib/with space/i.flac" synth 0.2 sine 700 gain -8
}

# Relative paths of the regular files under a folder, one a line, sorted.
tree_files() {
    (cd "$1" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
}

# The batch mirrors the library: every input has its output at the same relative path and name.
same_layout() {
    local lib=$1 out=$2
    diff <(tree_files "$lib") <(tree_files "$out") >&2 ||
        fail "$out does not mirror $lib (diff above: < the library, > the output)"
}

# Two output trees hold the same files with the same bytes.
same_trees() {
    local a=$1 b=$2 f
    diff <(tree_files "$a") <(tree_files "$b") >&2 ||
        fail "$a and $b hold different files (diff above)"
    while IFS= read -r f; do
        cmp -- "$a/$f" "$b/$f" >&2 || fail "'$f' differs between $a and $b"
    done < <(tree_files "$a")
}

# The reports of the shards of one batch of LIB: every library file is reported exactly once
# (the shards are disjoint and cover the batch) with status STATUS, and what is reported as
# rendered holds frames. Reports name inputs as given, under LIB.
check_reports() {
    local lib=$1 status=$2
    shift 2
    local report
    for report; do
        [ -s "$report" ] || fail "report $report is missing or empty"
        jq -e . "$report" >/dev/null || fail "report $report is not JSON lines"
    done
    diff <(tree_files "$lib") \
        <(jq -r --arg lib "$lib/" '.input | ltrimstr($lib)' "$@" | LC_ALL=C sort) >&2 ||
        fail "the reports do not name every library file exactly once (diff above: > the reports)"
    jq -e -s --arg status "$status" \
        'all(.[]; .status == $status and (.output | type) == "string"
                  and ($status != "rendered" or .frames > 0))' "$@" >/dev/null ||
        fail "not every report line has status $status (and frames): $(cat "$@")"
}

# An audio file's samples as raw interleaved 32-bit floats, read by ffmpeg, which copies a float
# WAV's samples as they are (sox would take them through 32-bit integers).
float_samples() {
    ffmpeg -nostdin -hide_banner -loglevel error -i "$1" -c:a pcm_f32le -f f32le "$2" ||
        fail "ffmpeg could not read $1"
}

# Two renders hold the same samples, bit for bit, at the same positions: same length, and no
# shift (a host adding or dropping latency would move every sample).
same_samples() {
    local a=$1 b=$2 channels=$3 diverge
    float_samples "$a" "$a.f32"
    float_samples "$b" "$b.f32"
    [ "$(stat -c %s "$a.f32")" = "$(stat -c %s "$b.f32")" ] ||
        fail "$a holds $(($(stat -c %s "$a.f32") / 4 / channels)) frames, $b $(($(stat -c %s "$b.f32") / 4 / channels))"
    if ! diverge="$(cmp -- "$a.f32" "$b.f32")"; then
        local byte="${diverge##*byte }"
        fail "$a and $b differ from frame $(((${byte%%,*} - 1) / 4 / channels)) on"
    fi
}
