#!/usr/bin/env bash
# Set-up, build and every test: the one command CI runs.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
# The front end's locked npm dependencies (Vite, Vitest); the native build embeds its output.
npm --prefix frontend ci --no-audit --no-fund --loglevel=error
# dynalite, the second DynamoDB-compatible endpoint of the native table-reading tests.
npm --prefix tests/dynalite ci --no-audit --no-fund --loglevel=error
# The assistant tool server's peers: the MCP SDK client, the conformance suite and ajv.
npm --prefix tests/mcp ci --no-audit --no-fund --loglevel=error
bash scripts/build.sh
cd build
ctest --output-on-failure -j "${JOBS:-$(nproc)}"
# Every fuzz target for 30 s from its seed and regression inputs (clang build in build-fuzz/).
cd ..
bash scripts/fuzz.sh all 30
