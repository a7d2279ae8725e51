#!/bin/sh
# The shortest way to the converted sample: installs cmake, ninja and g++ if
# they are missing, builds the module, the loader, icvconv and the gconv
# module (no tests) in build/demo, installs them into build/stage and
# converts the bundled sample with the installed icvconv.  The build's output
# goes to build/demo.log and is shown only when it fails.  The GBK output is
# shown as UTF-8, through the installed decoder, so that a terminal can
# display it; then the same text read as UTF-16BE, which carries the
# sample's one supplementary character that UCS-2 cannot.
set -eu
cd "$(dirname "$0")/.."
sh scripts/deps.sh build
mkdir -p build
log=build/demo.log
if ! { cmake -S . -B build/demo -G Ninja -DCMAKE_BUILD_TYPE=Release -DICV_BUILD_TESTS=OFF &&
       cmake --build build/demo &&
       cmake --install build/demo --prefix "$PWD/build/stage"; } >"$log" 2>&1; then
    cat "$log" >&2
    echo "demo.sh: the build failed (its output above is in $log)" >&2
    exit 1
fi
echo "built into build/demo and installed into build/stage (the build's output: $log)"

icvconv=build/stage/bin/icvconv
sample=samples/sample.ucs2be
status=0
echo
echo "\$ icvconv -f UCS-2BE -t GB18030-2000 $sample > build/sample.gbk"
# icvconv's count of replacements goes to standard error; shown here in order.
# The surrogate units become ?? by the defined conversion, so it exits 0.
rc=0
{ "$icvconv" -f UCS-2BE -t GB18030-2000 "$sample" > build/sample.gbk; } 2>&1 || rc=$?
[ "$rc" -eq 0 ] || status=$rc
echo "exit status $rc: $(wc -c < "$sample") bytes of UCS-2BE in, $(wc -c < build/sample.gbk) bytes of GBK out"
echo
echo "\$ icvconv -f GB18030-2000 -t UTF-8 build/sample.gbk    # the GBK back, as UTF-8"
"$icvconv" -f GB18030-2000 -t UTF-8 build/sample.gbk > build/sample.roundtrip.utf8 || status=1
cat build/sample.roundtrip.utf8
echo
echo "Why ????: the sample's last line holds U+1F600 as a surrogate pair (D8 3D DE 00)."
echo "UCS-2 has no pairs, so each half is a surrogate unit of its own, written as ??"
echo "and counted as one replacement: the 2 replaced characters above, exit status 0."
echo "UTF-16BE reads the same two units as one character and gives its four-byte code:"
echo
echo "\$ icvconv -f UTF-16BE -t GB18030-2000 $sample > build/sample-utf16.gbk"
rc=0
{ "$icvconv" -f UTF-16BE -t GB18030-2000 "$sample" > build/sample-utf16.gbk; } 2>&1 || rc=$?
[ "$rc" -eq 0 ] || status=$rc
echo "exit status $rc; the last line ends in$(tail -c 5 build/sample-utf16.gbk | head -c 4 | od -An -tx1), which reads back as:"
"$icvconv" -f GB18030-2000 -t UTF-8 build/sample-utf16.gbk > build/sample-utf16.utf8 || status=1
tail -n 1 build/sample-utf16.utf8
echo
echo "Round trips:"
if "$icvconv" -f GB18030-2000 -t UTF-16BE build/sample-utf16.gbk | cmp -s - "$sample"; then
    echo "  UTF-16BE -> GBK -> UTF-16BE gives the sample's bytes back, identical"
else
    echo "  UTF-16BE -> GBK -> UTF-16BE differs from the sample" >&2
    status=1
fi
# The UCS-2 round trip is the sample's text with ?? for each surrogate unit.
sed 's/\xF0\x9F\x98\x80/????/' build/sample-utf16.utf8 > build/sample.expected.utf8
if cmp -s build/sample.roundtrip.utf8 build/sample.expected.utf8; then
    echo "  UCS-2BE -> GBK -> UTF-8 gives the sample's text back, with ???? for U+1F600"
else
    echo "  UCS-2BE -> GBK -> UTF-8 differs from the sample's text" >&2
    status=1
fi
exit "$status"
