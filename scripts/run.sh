#!/usr/bin/env bash
# Installs what is missing, builds both deliverables (Release), installs the
# VST3 bundle into ~/.vst3 and starts the standalone program.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

bash scripts/setup.sh
bash scripts/build.sh

bundle="build/KeltroTuner_artefacts/Release/VST3/Keltro Tuner.vst3"
mkdir -p "$HOME/.vst3"
rm -rf "$HOME/.vst3/Keltro Tuner.vst3"
cp -r "$bundle" "$HOME/.vst3/"
echo "Installed the VST3 plug-in: $HOME/.vst3/Keltro Tuner.vst3"

app="build/KeltroTuner_artefacts/Release/Standalone/Keltro Tuner"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display found (DISPLAY is not set), so the standalone program was built but not started."
    echo "Start it on a desktop with: \"$root/$app\""
    exit 0
fi
echo "Starting the standalone program: $app"
exec "$app"
