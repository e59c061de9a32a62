#!/usr/bin/env bash
# Makes the Debian package of the whole product from the Release build (the default build flags,
# the tree the tests use), checks it with Debian's own checker, and prints its path last:
#
#   scripts/package.sh            -> out/qim-pitch_0.1.0-1~deb12u1_amd64.deb on Debian 12
#   scripts/package.sh FOLDER     -> FOLDER/qim-pitch_0.1.0-1~deb12u1_amd64.deb
#
# On Debian 13 it is qim-pitch_0.1.0-1~deb13u1_amd64.deb: each release gets a package built on
# it (packaging/Packaging.cmake). Install it with `sudo apt install ./out/qim-pitch_…deb`.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$(mkdir -p "${1:-out}" && cd "${1:-out}" && pwd)

scripts/install-deps.sh --build dpkg-dev file binutils lintian desktop-file-utils man-db >&2
scripts/build.sh >&2

# CPack takes every time stamp in the package from SOURCE_DATE_EPOCH: the same build gives the
# same bytes.
changelog=build/packaging/changelog.Debian
SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -l "$changelog" -S Timestamp)
export SOURCE_DATE_EPOCH
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
(cd build && cpack -G DEB -B "$scratch" >&2)
deb=$(find "$scratch" -maxdepth 1 -name 'qim-pitch_*.deb')

# What lintian does not check: the changelog's version against the package's, and the menu
# entry as strictly as desktop-file-validate: any line it prints, a warning too, fails.
version=$(dpkg-deb -f "$deb" Version)
[ "$version" = "$(dpkg-parsechangelog -l "$changelog" -S Version)" ] || {
    echo "$changelog does not describe version $version" >&2
    exit 1
}
problems=$(desktop-file-validate packaging/qim-pitch-app.desktop 2>&1) || true
if [ -n "$problems" ]; then
    echo "$problems" >&2
    exit 1
fi
# No error and no warning. initial-upload-closes-no-bugs concerns only a first upload to
# Debian's own archive (which closes the bug that announced the package).
lintian --fail-on error,warning --suppress-tags initial-upload-closes-no-bugs "$deb" >&2

mv -f "$deb" "$out/"
echo "$out/$(basename "$deb")"
