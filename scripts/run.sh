#!/usr/bin/env bash
# Builds the server and runs it on the shipped defaults (start.cfg): http://127.0.0.1:8080
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target webapp -j"$(nproc)"
exec build/webapp "$@"
