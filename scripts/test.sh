#!/bin/sh
# Installs what is missing, then configures, builds and runs the whole test
# suite (debug build, warnings as errors).
set -eu
cd "$(dirname "$0")/.."
sh scripts/deps.sh
cmake --workflow --preset dev
