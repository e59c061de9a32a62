#!/usr/bin/env bash
# Unpacks JUCE 7.0.5 as Debian 12 ships it (juce-modules-source and juce-modules-source-data)
# into DEST, for systems whose own juce-modules-source is another JUCE (Debian 13 has 8.0.6).
# CMake runs it at configure time (cmake/Juce.cmake); the system's JUCE is not touched.
#
#   scripts/fetch-juce.sh DEST     -> DEST/usr/lib/<multiarch>/cmake/JUCE-7.0.5/JUCEConfig.cmake
#
# apt fetches the two packages from the Debian archive this machine's apt already uses, with a
# configuration of its own (Debian 12's suite only, its own lists and cache, nothing installed),
# checking the archive's signature and the packages' checksums as it does for every install.
# The newest Debian revision of JUCE 7.0.5 is taken (a security update changes only that).
# dpkg-deb unpacks them; the CMake files, which name /usr, are pointed at DEST.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/debian-archive.sh"
dest=$(realpath -m "$1")
suite=bookworm
upstream=7.0.5

uri=$(debian_archive_uri)
keyring=$(debian_archive_keyring)
[ -n "$uri" ] || {
    echo "fetch-juce: no Debian archive found in this machine's apt sources" >&2
    exit 1
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/lists/partial" "$work/archives/partial" "$work/sources.list.d"
echo "deb [arch=$(dpkg --print-architecture)${keyring:+ signed-by=$keyring}] $uri $suite main" \
    >"$work/sources.list"
: >"$work/status"
apt_options=(-q -o "Dir::Etc::SourceList=$work/sources.list"
    -o "Dir::Etc::SourceParts=$work/sources.list.d" -o "Dir::State::Lists=$work/lists"
    -o "Dir::State::status=$work/status" -o "Dir::Cache=$work" -o "Dir::Cache::archives=$work/archives"
    -o "Dir::Cache::pkgcache=" -o "Dir::Cache::srcpkgcache=" -o Debug::NoLocking=1
    -o APT::Sandbox::User="$(id -un)")

echo "Fetching JUCE $upstream (Debian $suite's juce-modules-source) from $uri" >&2
apt-get "${apt_options[@]}" update >/dev/null
version=$(apt-cache "${apt_options[@]}" madison juce-modules-source | awk -F' [|] ' '{print $2}' |
    grep -E "^${upstream//./\\.}\+" | sort -Vr | head -n1)
[ -n "$version" ] || {
    echo "fetch-juce: $uri $suite has no juce-modules-source $upstream" >&2
    exit 1
}
(cd "$work" && apt-get "${apt_options[@]}" download \
    "juce-modules-source=$version" "juce-modules-source-data=$version" >/dev/null)

rm -rf "$dest"
mkdir -p "$dest"
for deb in "$work"/juce-modules-source*.deb; do
    dpkg-deb -x "$deb" "$dest"
done
escaped=$(printf '%s' "$dest" | sed 's/[&|\\]/\\&/g')
grep -rlZ '"/usr/' "$dest"/usr/lib/*/cmake/JUCE-$upstream |
    xargs -0 sed -i "s|\"/usr/|\"$escaped/usr/|g"
echo "$version" >"$dest/version"
