#!/usr/bin/env bash
# Copies the built VST3 and LV2 bundles into ~/.vst3 and ~/.lv2, where Linux hosts look.
set -euo pipefail
cd "$(dirname "$0")/.."
install_bundle() {
    local bundle=$1 folder=$2
    mkdir -p "$folder"
    rm -rf "$folder/$(basename "$bundle")"
    cp -r "$bundle" "$folder/"
    echo "Installed $(basename "$bundle") into $folder"
}
install_bundle "$(cat build/vst3-bundle-path.txt)" ~/.vst3
install_bundle "$(cat build/lv2-bundle-path.txt)" ~/.lv2
