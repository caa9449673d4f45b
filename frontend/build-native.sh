#!/usr/bin/env bash
# Builds the front end into the given folder for the native build to embed.
# Installs the locked dependencies first when they are missing or older than the lock file.
# Bundling needs no type check: that is a test of its own (frontend_typecheck).
set -euo pipefail
out="$(realpath -m "$1")"
cd "$(dirname "$0")"
if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund --loglevel=error
fi
npx --no-install vite build --outDir "$out" --emptyOutDir --logLevel warn
