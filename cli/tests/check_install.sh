#!/bin/bash
# Installs the build tree into a scratch prefix and checks the installed
# layout: icvconv with no module options and no module path in the environment
# converts a sample, and the pkg-config file lets a C program build against
# the header and the loader.
# Usage: check_install.sh CMAKE BUILD_DIR SCRATCH SAMPLE CC
set -euo pipefail
cmake=$1 build=$2 scratch=$3 sample=$4 cc=$5

rm -rf "$scratch"
mkdir -p "$scratch"
prefix=$scratch/prefix
"$cmake" --install "$build" --prefix "$prefix" >"$scratch/install.log"
unset ICV_MODULE_PATH

fail() { echo "check_install: $*" >&2; exit 1; }

libdir=
for d in "$prefix"/lib "$prefix"/lib64 "$prefix"/lib/*-linux-gnu; do
    [ -e "$d/libicvloader.so" ] && libdir=$d && break
done
[ -n "$libdir" ] || fail "no libicvloader.so under $prefix"
for f in bin/icvconv include/icv_gb18030.h include/icv_loader.h share/man/man1/icvconv.1; do
    [ -e "$prefix/$f" ] || fail "missing $f"
done
[ -e "$libdir/icv/UCS-2BE%GBK.so" ] || fail "missing the module under $libdir/icv"
[ -e "$libdir/pkgconfig/icv-gb18030.pc" ] || fail "missing the pkg-config file"

# A copy of the prefix elsewhere must work as well: nothing in it may point
# back at the build tree or at the prefix it was installed to.
mv "$prefix" "$scratch/moved"
prefix=$scratch/moved
libdir=$prefix/${libdir#"$scratch/prefix/"}

# U+0041 U+4E00 U+0080 U+D800 U+FEFF U+000A
printf '\000\101\116\000\000\200\330\000\376\377\000\012' >"$scratch/in.ucs2be"
printf '\101\322\273\201\060\201\060\077\077\204\061\225\063\012' >"$scratch/expected.gbk"
"$prefix/bin/icvconv" -f UCS-2BE -t GB18030-2000 <"$scratch/in.ucs2be" >"$scratch/out.gbk" || fail "icvconv failed on a pipe"
cmp "$scratch/expected.gbk" "$scratch/out.gbk" || fail "wrong output"

"$prefix/bin/icvconv" -f UCS-2BE -t GB18030-2000 "$sample" >"$scratch/sample.gbk" || fail "icvconv failed on $sample"
[ -s "$scratch/sample.gbk" ] || fail "no output for $sample"

# grep reads all of its input here: under pipefail, grep -q stopping at an
# early match could kill the writer with SIGPIPE and fail the check.
for from in UCS-2BE UCS-2LE UTF-16 UTF-16BE UTF-16LE UTF-8; do
    "$prefix/bin/icvconv" -l | grep "^$from	GBK	$libdir/icv/$from%GBK.so	aliases: .*GB18030-2000" >/dev/null ||
        fail "icvconv -l does not show the installed module $from%GBK.so with its aliases"
done
printf 'A\344\270\200' | "$prefix/bin/icvconv" -f utf8 -t GB18030-2000 | od -An -tx1 | grep '41 d2 bb' >/dev/null ||
    fail "the installed tree does not convert UTF-8 through the aliases"

if command -v groff >/dev/null; then
    warnings=$(groff -man -ww -z "$prefix/share/man/man1/icvconv.1" 2>&1)
    [ -z "$warnings" ] || fail "man page: $warnings"
fi

if command -v pkg-config >/dev/null; then
    cat >"$scratch/use.c" <<'C'
#include <icv_loader.h>
#include <icv_gb18030.h>
#include <stdio.h>
int main(void)
{
    icv_module *module = NULL;
    char detail[256];
    if (icv_module_load("UCS-2BE", "GB18030-2000", NULL, 0, &module, detail, sizeof detail) != ICV_OK) {
        fprintf(stderr, "%s\n", detail);
        return 1;
    }
    icv_conv *conv = icv_conv_open(module);
    char in[] = {0x4e, 0x00}, out[4], *ip = in, *op = out;
    size_t il = sizeof in, ol = sizeof out;
    size_t r = icv_conv_convert(conv, &ip, &il, &op, &ol);
    icv_conv_close(conv);
    icv_module_unload(module);
    return r == 0 && ol == 2 && (unsigned char)out[0] == 0xD2 ? 0 : 1;
}
C
    flags=$(PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config --cflags --libs icv-gb18030)
    # shellcheck disable=SC2086
    "$cc" -o "$scratch/use" "$scratch/use.c" $flags -Wl,-rpath,"$libdir" ||
        fail "cannot build against the pkg-config flags: $flags"
    ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0 "$scratch/use" ||
        fail "a program built with the pkg-config flags cannot load the module"
fi
rm -rf "$scratch"
