#!/usr/bin/env bash
# Set-up, build, then start the desktop program (needs a graphical session: DISPLAY or
# WAYLAND_DISPLAY).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
npm --prefix frontend ci --no-audit --no-fund --loglevel=error
bash scripts/build.sh
exec build/bin/quorvane
