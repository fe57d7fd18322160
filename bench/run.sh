#!/usr/bin/env bash
# The benchmark: the server side by side with nginx, memory per session and start-up time.
#   bench/run.sh [--quick] [--json FILE]
# Installs what it needs, builds in Release (build-release/), runs on 127.0.0.1 only and
# writes the results to bench/results/last.json unless told otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."
# Only the benchmark needs these: wrk for the load, nginx for the reference.
had_nginx=$(dpkg-query -W -f='${Status}' nginx 2>/dev/null | grep -c 'install ok installed' || true)
scripts/install-deps.sh wrk nginx
# Only nginx's program is needed: where installing it started its system service (port 80 on
# every address), stop that again.
if [ "$had_nginx" = 0 ] && command -v systemctl >/dev/null && systemctl is-active --quiet nginx 2>/dev/null; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo systemctl disable --now nginx
fi

cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DWT_BUILD_TESTS=OFF -DWT_BUILD_BENCH=ON >/dev/null
cmake --build build-release --target webapp bench_client -j"$(( $(nproc) > 4 ? 4 : $(nproc) ))"
exec node bench/bench.mjs "$@"
