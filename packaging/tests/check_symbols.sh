#!/bin/bash
# Holds the committed symbols file of libicvloader0 to the library in the
# package: dpkg-gensymbols, at its strictest (-c4), fails on any symbol the
# library exports that the file lacks and on any the file lists that the
# library does not export; and the package must carry the file as it is
# committed.
# Usage: check_symbols.sh DEB SYMBOLS_FILE VERSION
set -euo pipefail
deb=$1 symbols=$2 version=$3

fail() { echo "check_symbols: $*" >&2; exit 1; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
package=$(dpkg-deb -f "$deb" Package)
dpkg-deb -x "$deb" "$scratch/root"
dpkg-deb -e "$deb" "$scratch/control"
cmp -s "$symbols" "$scratch/control/symbols" ||
    fail "the package's symbols file is not $symbols"
dpkg-gensymbols -p"$package" -v"$version" -P"$scratch/root" -I"$symbols" -O"$scratch/generated" -c4 ||
    fail "$symbols does not match the exports of the library in $(basename "$deb")"
