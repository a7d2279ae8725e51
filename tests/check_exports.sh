#!/bin/sh
# A module's dynamic symbol table must define exactly its public names: the
# six of the encoder, or with --entry-points-only the three entry points of a
# decoder. An extra export leaks an internal symbol into every host, a
# missing one breaks hosts that look it up.
set -eu
expected='_icv_close
_icv_iconv
_icv_open
_icv_open_code_set'
if [ "$1" = "--entry-points-only" ]; then
    shift
else
    expected="$expected
get_gbk_by_unicode
unicode_gbk_tab
unicode_to_gbk"
fi
module=$1
actual=$(nm -D --defined-only "$module" | awk '{print $3}' | LC_ALL=C sort)
if [ "$actual" != "$expected" ]; then
    echo "exported names differ:" >&2
    printf '%s\n' "$expected" > "${TMPDIR:-/tmp}/exports.expected.$$"
    printf '%s\n' "$actual" | diff "${TMPDIR:-/tmp}/exports.expected.$$" - >&2 || true
    rm -f "${TMPDIR:-/tmp}/exports.expected.$$"
    exit 1
fi
echo "exports ok"
