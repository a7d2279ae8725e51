#!/bin/bash
# Checks the built package without installing it: every entry (mode, owner,
# path, link target) against the expected list, the control fields, and the
# maintainer scripts and triggers that keep glibc's gconv cache in step.
# Usage: check_deb.sh DEB EXPECTED_LIST PACKAGE VERSION ARCH MULTIARCH
set -euo pipefail
deb=$1 expected=$2 package=$3 version=$4 arch=$5 multiarch=$6
gconv_dir=/usr/lib/$multiarch/gconv

fail() { echo "check_deb: $*" >&2; exit 1; }
[ -f "$deb" ] || fail "no package at $deb"

# "-rw-r--r-- root/root 322 2026-01-01 00:00 ./usr/x" -> "-rw-r--r-- root/root usr/x"
got=$(dpkg-deb -c "$deb" |
      awk '{ entry = $1 " " $2 " " substr($6, 3); sub("/$", "", entry)
             for (i = 7; i <= NF; i++) entry = entry " " $i; print entry }' | LC_ALL=C sort)
want=$(sed -e '/^#/d' -e '/^$/d' -e "s/@MULTIARCH@/$multiarch/g" "$expected" | LC_ALL=C sort)
if [ "$got" != "$want" ]; then
    diff <(echo "$want") <(echo "$got") >&2 || true
    fail "the package's entries differ from $expected (< expected, > package)"
fi

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = "$package" ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version), expected $version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
depends=$(field Depends)
# gconv-modules.d/ is read by glibc 2.34 and later, iconvconfig included.
for dep in 'libc6 (>= 2.34)' 'libc-bin (>= 2.34)' 'libstdc++6'; do
    [[ ", $depends," == *", $dep"[,\ ]* ]] || fail "Depends lacks $dep: $depends"
done

control=$(mktemp -d)
trap 'rm -rf "$control"' EXIT
dpkg-deb -e "$deb" "$control"
members=$(cd "$control" && ls | LC_ALL=C sort | tr '\n' ' ')
[ "$members" = "control md5sums postinst postrm shlibs triggers " ] ||
    fail "control members: $members"
for script in postinst postrm; do
    [ -x "$control/$script" ] || fail "$script is not executable"
    sh -n "$control/$script" || fail "$script does not parse"
    grep -q "iconvconfig --nostdlib -o $gconv_dir/gconv-modules.cache $gconv_dir\$" "$control/$script" ||
        fail "$script does not rebuild the cache of $gconv_dir"
done
grep -q '^    configure|triggered|' "$control/postinst" || fail "postinst ignores configure or triggered"
grep -q '^    remove|' "$control/postrm" || fail "postrm ignores remove"
printf 'interest-noawait %s\nactivate-noawait ldconfig\n' "$gconv_dir" | cmp -s - "$control/triggers" ||
    fail "triggers: $(cat "$control/triggers")"
grep -q "^libicvloader 0 $package (= $version)\$" "$control/shlibs" ||
    fail "shlibs: $(cat "$control/shlibs")"
