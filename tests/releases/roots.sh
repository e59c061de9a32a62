# Clean roots of a Debian release, made from the archive this machine's apt uses (sourced by
# tests/releases/run.sh; needs root).
#
#   root_make CODENAME DIR   a fresh minimal root of that release in DIR (which must not exist)
#   root_run DIR COMMAND...  runs COMMAND as root inside it, with /proc, /sys and /dev mounted
#   root_remove DIR          unmounts everything below DIR and deletes it
#
# What a second run can reuse is kept outside the clone, in QIM_ROOT_CACHE (/var/cache/qim-pitch
# unless set): each release's minimal root as a tarball (debootstrap's download and unpacking
# happen once a week at most), and the packages apt downloads inside the roots (every root's
# /var/cache/apt/archives is that release's folder there), so a warm run downloads nothing it
# has downloaded before.

. "$(dirname "${BASH_SOURCE[0]}")/../../scripts/debian-archive.sh"

root_cache=${QIM_ROOT_CACHE:-/var/cache/qim-pitch}
root_tarball_days=7

# The release's minimal root as a tarball in the cache, made with debootstrap when missing or
# older than a week; prints its path. One maker at a time per release (flock).
root_tarball() {
    local codename=$1 tarball=$root_cache/roots/$1-minbase.tar
    mkdir -p "$root_cache/roots" "$root_cache/debootstrap/$codename"
    (
        flock 9
        if [ -n "$(find "$tarball" -mtime -"$root_tarball_days" 2>/dev/null)" ]; then
            exit 0
        fi
        local uri keyring made=$root_cache/roots/.$codename-making
        uri=$(debian_archive_uri)
        keyring=$(debian_archive_keyring)
        [ -n "$uri" ] || {
            echo "no Debian archive found in this machine's apt sources" >&2
            exit 1
        }
        echo "Making a minimal Debian $codename root from $uri" >&2
        rm -rf --one-file-system "$made"
        debootstrap --variant=minbase ${keyring:+--keyring="$keyring"} \
            --cache-dir="$root_cache/debootstrap/$codename" "$codename" "$made" "$uri" >/dev/null
        # What apt downloads in the root is kept (the cache is mounted there); apt-get's own
        # clean-up after installing would empty it.
        rm -f "$made/etc/apt/apt.conf.d/docker-clean"
        tar -C "$made" -cf "$tarball.part" .
        mv -f "$tarball.part" "$tarball"
        rm -rf --one-file-system "$made"
    ) 9>"$root_cache/roots/$codename.lock" || return 1
    echo "$tarball"
}

root_make() {
    local codename=$1 dir=$2 tarball
    tarball=$(root_tarball "$codename") || return 1
    mkdir "$dir"
    tar -C "$dir" -xf "$tarball"
    # The release's own record of what it is, for scripts that ask which release they are on.
    echo "$codename" >"$dir/.qim-root-release"
    mkdir -p "$root_cache/apt/$codename"
    cp -L /etc/resolv.conf "$dir/etc/resolv.conf"
    mount -t proc proc "$dir/proc"
    mount --rbind /sys "$dir/sys"
    mount --make-rslave "$dir/sys"
    mount --rbind /dev "$dir/dev"
    mount --make-rslave "$dir/dev"
    mount --bind "$root_cache/apt/$codename" "$dir/var/cache/apt/archives"
}

root_run() {
    local dir=$1
    shift
    chroot "$dir" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM=dumb \
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$@"
}

# Unmounts before deleting, and deletes nothing on another file system: a mount still in place
# (the host's /dev) is never emptied.
root_remove() {
    local dir=$1 mounted
    [ -d "$dir" ] || return 0
    mounted=$(findmnt -rn -o TARGET | grep -F "$dir/" | sort -r || true)
    for target in $mounted; do
        umount -R "$target" 2>/dev/null || umount -R -l "$target"
    done
    if findmnt -rn -o TARGET | grep -qF "$dir/"; then
        echo "$dir still has file systems mounted; not deleting it" >&2
        return 1
    fi
    rm -rf --one-file-system "$dir"
}
