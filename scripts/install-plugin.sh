#!/usr/bin/env bash
# Copies the built VST3 and LV2 bundles into ~/.vst3 and ~/.lv2, where Linux hosts look for a
# user's plug-ins; with --remove, takes those two bundles out again (nothing else).
#
#   scripts/install-plugin.sh            copy (replacing an earlier copy of the same bundles)
#   scripts/install-plugin.sh --remove   remove the copies
set -euo pipefail
cd "$(dirname "$0")/.."
vst3="QIM PITCH.vst3" lv2="QIM PITCH.lv2"

if [ "${1:-}" = --remove ]; then
    for bundle in ~/.vst3/"$vst3" ~/.lv2/"$lv2"; do
        if [ -e "$bundle" ]; then
            rm -rf "$bundle"
            echo "Removed $bundle"
        fi
    done
    exit 0
fi

install_bundle() {
    local bundle=$1 folder=$2
    mkdir -p "$folder"
    rm -rf "$folder/$(basename "$bundle")"
    cp -r "$bundle" "$folder/"
    echo "Installed $(basename "$bundle") into $folder"
}
install_bundle "$(cat build/vst3-bundle-path.txt)" ~/.vst3
install_bundle "$(cat build/lv2-bundle-path.txt)" ~/.lv2
