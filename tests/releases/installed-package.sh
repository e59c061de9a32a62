#!/usr/bin/env bash
# Runs inside a clean root of a Debian release (tests/releases/run.sh makes it): installs PACKAGE
# as a user does (apt install ./….deb), uses what it installed as hosts and users do, purges it,
# and checks that nothing of it is left. Fails with a line saying what went wrong.
#
#   installed-package.sh PACKAGE.deb
set -euo pipefail
deb=$(realpath "$1")
uri=http://qim-audio.example/plugins/qim-pitch
bundle="/usr/lib/vst3/QIM PITCH.vst3"
export DEBIAN_FRONTEND=noninteractive
fail() {
    echo "installed package: $*" >&2
    exit 1
}

apt-get update -qq
# The checks' own tool (lilv's lv2ls, as LV2 hosts find plug-ins), before the package.
apt-get install -y -qq --no-install-recommends lilv-utils >/dev/null
everything() {
    find / -xdev \( -path /proc -o -path /sys -o -path /dev -o -path /tmp -o -path /root \
        -o -path /var/cache -o -path /var/lib/apt -o -path /var/lib/dpkg -o -path /var/log \) \
        -prune -o -print | sort
}
everything >/tmp/before

apt-get install -y -qq --no-install-recommends "$deb" >/dev/null || fail "apt cannot install $deb"
echo "installed $(dpkg-query -W -f='${Package} ${Version}' qim-pitch)"

# Every binary finds every library it links: Depends names them all.
for binary in /usr/bin/qim-pitch /usr/bin/qim-pitch-app "$bundle"/Contents/*/*.so \
    "/usr/lib/lv2/QIM PITCH.lv2/libQIM PITCH.so"; do
    missing=$(ldd "$binary" | grep 'not found' || true)
    [ -z "$missing" ] || fail "$binary: $missing"
done

# LV2 hosts find the plug-in in /usr/lib/lv2 with no LV2_PATH.
env -u LV2_PATH lv2ls | grep -qxF "$uri" || fail "lv2ls does not list $uri"

# The renderer loads the VST3 from /usr/lib/vst3, the folder the VST3 standard names for Linux,
# with no path variable, and it renders exactly what the processor renders without it.
work=$(mktemp -d)
cd "$work"
env -u VST3_PATH qim-pitch demo demo --plugin "$bundle" >/dev/null || fail "the demo through $bundle"
qim-pitch render demo/input.wav direct.wav --program "Octave Up" || fail "render without the bundle"
cmp -s demo/1-octave-up.wav direct.wav || fail "the VST3 renders other samples than the processor"

# MP3, FLAC and M4A (FFmpeg's libraries, opened at run time) out, and read back in.
for format in mp3 flac m4a; do
    qim-pitch render demo/input.wav "up.$format" --pitch 7 || fail "render to $format"
    qim-pitch render "up.$format" "back-$format.wav" --bypass --no-tail || fail "read $format back"
    [ "$(stat -c %s "back-$format.wav")" -gt 500000 ] || fail "$format read back is too short"
done
cd /
rm -rf "$work"

# Purged, with what it pulled in: no file is left that was not there before, except those of
# packages still installed (apt keeps what an installed package recommends: Debian 13's libc6
# recommends libidn2-0, which FFmpeg's libraries pulled in).
apt-get purge -y -qq qim-pitch >/dev/null || fail "apt cannot purge qim-pitch"
apt-get autoremove --purge -y -qq >/dev/null
dpkg-query -W qim-pitch 2>/dev/null && fail "dpkg still knows qim-pitch after purge"
everything >/tmp/after
left=()
while IFS= read -r path; do
    dpkg-query -S "$path" >/dev/null 2>&1 || left+=("$path")
done < <(comm -13 /tmp/before /tmp/after)
[ ${#left[@]} -eq 0 ] || fail "left behind after purge: ${left[*]}"
echo "purged: nothing left"
