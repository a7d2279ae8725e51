#!/bin/sh
# The shortest way to the converted sample: installs cmake, ninja and g++ if
# they are missing, builds the module, the loader, icvconv and the gconv
# module (no tests) in build/demo, installs them into build/stage and
# converts the bundled sample with the installed icvconv.  The GBK output is
# shown as UTF-8, through the installed decoder, so that a terminal can
# display it.
set -eu
cd "$(dirname "$0")/.."
sh scripts/deps.sh build
cmake -S . -B build/demo -G Ninja -DCMAKE_BUILD_TYPE=Release -DICV_BUILD_TESTS=OFF >/dev/null
cmake --build build/demo
cmake --install build/demo --prefix "$PWD/build/stage" >/dev/null
status=0
build/stage/bin/icvconv -f UCS-2BE -t GBK samples/sample.ucs2be > build/sample.gbk || status=$?
echo "converted samples/sample.ucs2be ($(wc -c < samples/sample.ucs2be) bytes) to build/sample.gbk ($(wc -c < build/sample.gbk) bytes), exit status $status; as UTF-8:"
build/stage/bin/icvconv -f GBK -t UTF-8 build/sample.gbk
exit "$status"
