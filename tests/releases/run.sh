#!/usr/bin/env bash
# QIM PITCH on each Debian release it is made for (12 and 13), each in clean roots of that
# release made from the archive this machine's apt uses (tests/releases/roots.sh):
#
#   1. For each release other than this machine's: a clean root, a copy of the clone, and in it
#      the README's first command (scripts/build-and-demo.sh), the quick test loop
#      (scripts/test.sh --quick) and scripts/package.sh, which makes that release's package.
#      This machine's release uses this machine's build/ and scripts/package.sh.
#   2. The engine's renders from every release's build, byte for byte the same
#      (tests/releases/renders.sh: through the VST3 bundle and without it).
#   3. Each release's package installed into a clean root of its release, used there and purged
#      (tests/releases/installed-package.sh).
#
# Needs root (it asks sudo otherwise) and build/ built; scripts/test.sh runs it last. The roots
# and what apt downloads into them are cached in /var/cache/qim-pitch between runs; the packages
# are left in out/packages/.
set -euo pipefail
cd "$(dirname "$0")/../.."
[ "$(id -u)" -eq 0 ] || exec sudo --preserve-env=QIM_ROOT_CACHE "$0" "$@"
here=$PWD
. tests/releases/roots.sh

scripts/install-deps.sh --build debootstrap
host=$(debian_release_codename)
releases=(bookworm trixie)
work=$(mktemp -d /var/tmp/qim-pitch-releases.XXXXXX)
cleanup() {
    for root in "$work"/root-*; do
        root_remove "$root"
    done
    rm -rf --one-file-system "$work"
}
trap cleanup EXIT
mkdir -p out/packages
started=$SECONDS
step() { echo "== $* ($((SECONDS - started)) s)"; }

# A fresh root of release $1 under the work folder (removed on exit); prints its path.
fresh_root() {
    local root
    root=$(mktemp -u "$work/root-$1.XXXXXX")
    root_make "$1" "$root" >&2
    echo "$root"
}

for codename in "${releases[@]}"; do
    renders=$work/renders-$codename
    if [ "$codename" = "$host" ]; then
        step "$codename: this machine's build and package"
        package=$(scripts/package.sh out/packages)
        tests/releases/renders.sh build "$renders"
    else
        step "$codename: a clean root, the README's first command, the quick loop, the package"
        root=$(fresh_root "$codename")
        mkdir "$root/root/qim-pitch"
        if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
            git ls-files -z --cached --others --exclude-standard | tar --null -T - -cf - |
                tar -C "$root/root/qim-pitch" -xf -
        else
            tar --exclude=./build --exclude='./build-*' --exclude=./out -cf - . |
                tar -C "$root/root/qim-pitch" -xf -
        fi
        root_run "$root" bash -c 'cd /root/qim-pitch && scripts/build-and-demo.sh'
        step "$codename: the quick loop"
        root_run "$root" bash -c 'cd /root/qim-pitch && scripts/test.sh --quick'
        step "$codename: the package"
        made=$(root_run "$root" bash -c 'cd /root/qim-pitch && scripts/package.sh /root/packages')
        cp "$root$made" out/packages/
        package=out/packages/$(basename "$made")
        root_run "$root" /root/qim-pitch/tests/releases/renders.sh /root/qim-pitch/build \
            /root/renders
        cp -r "$root/root/renders" "$renders"
        root_remove "$root"
    fi
    echo "$package" >"$work/package-$codename"
done

step "the same samples from every release's build"
for codename in "${releases[@]:1}"; do
    if ! diff -r "$work/renders-${releases[0]}" "$work/renders-$codename"; then
        echo "the ${releases[0]} and $codename builds render differently" >&2
        exit 1
    fi
done
echo "identical: $(cd "$work/renders-${releases[0]}" && find . -type f | wc -l) files"

for codename in "${releases[@]}"; do
    package=$(cat "$work/package-$codename")
    step "$codename: $(basename "$package") installed into a clean root"
    root=$(fresh_root "$codename")
    cp "$package" "$here/tests/releases/installed-package.sh" "$root/tmp/"
    root_run "$root" bash "/tmp/installed-package.sh" "/tmp/$(basename "$package")"
    root_remove "$root"
done
step "done"
