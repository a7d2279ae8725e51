#!/bin/sh
# Installs what is missing, builds and installs into build/stage, and converts
# the bundled sample with the installed icvconv. The GBK output is shown
# as UTF-8, through the installed decoder, so that a terminal can display it.
set -eu
cd "$(dirname "$0")/.."
sh scripts/deps.sh
cmake --preset release >/dev/null
cmake --build --preset release
cmake --install build/release --prefix "$PWD/build/stage" >/dev/null
status=0
build/stage/bin/icvconv samples/sample.ucs2be > build/sample.gbk || status=$?
echo "converted samples/sample.ucs2be ($(wc -c < samples/sample.ucs2be) bytes) to build/sample.gbk ($(wc -c < build/sample.gbk) bytes), exit status $status; as UTF-8:"
build/stage/bin/icvconv -f GBK -t UTF-8 build/sample.gbk
exit "$status"
