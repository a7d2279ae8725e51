#!/bin/bash
# Installs the build tree into a scratch prefix and runs check_consumers.sh
# against it.
# Usage: install_and_check_consumers.sh CMAKE BUILD_DIR SCRATCH LIBDIR SOURCE_DIR CC
set -euo pipefail
cmake=$1 build=$2 scratch=$3 libdir=$4 src=$5 cc=$6
rm -rf "$scratch"
mkdir -p "$scratch"
"$cmake" --install "$build" --prefix "$scratch/prefix" >"$scratch/install.log"
bash "$(dirname "$0")/check_consumers.sh" "$scratch/prefix" "$libdir" "$src" "$scratch/check" "$cc" "$cmake"
rm -rf "$scratch"
