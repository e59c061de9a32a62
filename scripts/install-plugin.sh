#!/usr/bin/env bash
# Copies the built VST3 bundle into ~/.vst3, where Linux hosts look for plug-ins.
set -euo pipefail
cd "$(dirname "$0")/.."
bundle=$(cat build/vst3-bundle-path.txt)
mkdir -p ~/.vst3
rm -rf ~/.vst3/"$(basename "$bundle")"
cp -r "$bundle" ~/.vst3/
echo "Installed $(basename "$bundle") into ~/.vst3"
