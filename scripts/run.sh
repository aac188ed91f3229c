#!/usr/bin/env bash
# The main job: builds both programs. (Running the service comes with the host.)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset linux >/dev/null && cmake --build --preset linux
cmake --preset windows >/dev/null && cmake --build --preset windows
