#!/usr/bin/env bash
# Configures and builds everything into build/ (programs in build/bin/).
set -euo pipefail
cd "$(dirname "$0")/.."

JOBS="${JOBS:-$(nproc)}"
if [ ! -f build/build.ninja ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}"
fi
export CCACHE_BASEDIR="$PWD"
# Debug info names the build folder; without this, checkouts elsewhere would never hit the cache.
export CCACHE_NOHASHDIR=true
# Several checkouts share one cache; the default 5 GB holds barely one debug-info build.
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-20G}"
start=$(date +%s)
cmake --build build -j "$JOBS"
echo "[build] wall time $(( $(date +%s) - start )) s with $JOBS jobs"
