#!/bin/bash
# Checks the built packages without installing them: every entry of each
# (mode, owner, path, link target) against the expected list, the control
# fields, the dependencies that tie the packages together, the copyright
# file and changelog every package carries, and the control members: the
# library's shlibs, symbols and ldconfig trigger, and the gconv package's
# maintainer scripts and trigger that keep glibc's gconv cache in step.
# Usage: check_deb.sh DEB_DIR EXPECTED_LIST VERSION ARCH MULTIARCH MAINTAINER
set -euo pipefail
deb_dir=$1 expected=$2 version=$3 arch=$4 multiarch=$5 maintainer=$6
gconv_dir=/usr/lib/$multiarch/gconv

fail() { echo "check_deb: $*" >&2; exit 1; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

packages=$(sed -n 's/^\[\(.*\)\]$/\1/p' "$expected")
for package in $packages; do
    deb=$deb_dir/${package}_${version}_${arch}.deb
    [ -f "$deb" ] || fail "no package at $deb"

    # "-rw-r--r-- root/root 322 2026-01-01 00:00 ./usr/x" -> "-rw-r--r-- root/root usr/x"
    got=$(dpkg-deb -c "$deb" |
          awk '{ entry = $1 " " $2 " " substr($6, 3); sub("/$", "", entry)
                 for (i = 7; i <= NF; i++) entry = entry " " $i; print entry }' | LC_ALL=C sort)
    want=$(awk -v p="[$package]" '/^\[/ { on = ($0 == p); next } on && !/^#/ && NF' "$expected" |
           sed "s/@MULTIARCH@/$multiarch/g" | LC_ALL=C sort)
    if [ "$got" != "$want" ]; then
        diff <(echo "$want") <(echo "$got") >&2 || true
        fail "$package: the entries differ from $expected (< expected, > package)"
    fi

    field() { dpkg-deb -f "$deb" "$1"; }
    [ "$(field Package)" = "$package" ] || fail "Package: $(field Package), expected $package"
    [ "$(field Version)" = "$version" ] || fail "$package: Version: $(field Version), expected $version"
    [ "$(field Architecture)" = "$arch" ] || fail "$package: Architecture: $(field Architecture)"
    [ "$(field Maintainer)" = "$maintainer" ] || fail "$package: Maintainer: $(field Maintainer)"

    # The changelog's latest entry is this version; the copyright file is
    # in the machine-readable format.
    rm -rf "$scratch/root"
    dpkg-deb -x "$deb" "$scratch/root"
    doc=$scratch/root/usr/share/doc/$package
    head=$(gzip -dc "$doc/changelog.Debian.gz" | head -n 1)
    [[ $head == *" ($version) "* ]] || fail "$package: the changelog begins with $head"
    head -n 1 "$doc/copyright" |
        grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
        fail "$package: the copyright file is not in the machine-readable format"

    rm -rf "$scratch/control"
    dpkg-deb -e "$deb" "$scratch/control"
    members=$(cd "$scratch/control" && ls | LC_ALL=C sort | tr '\n' ' ')
    depends=$(field Depends)
    wanted_members="control md5sums "
    wanted_depends=""
    case $package in
        libicvloader0)
            wanted_members="control md5sums shlibs symbols triggers "
            # The C++ runtime is linked into the loader and icvconv, hidden, for
            # their start-up (ICV_PRIVATE_CXX_RUNTIME), so neither depends on
            # libstdc++6.
            wanted_depends="icv-gb18030-modules (= $version)|libc6"
            printf 'activate-noawait ldconfig\n' | cmp -s - "$scratch/control/triggers" ||
                fail "$package: triggers: $(cat "$scratch/control/triggers")"
            grep -qx "libicvloader 0 $package (= $version)" "$scratch/control/shlibs" ||
                fail "$package: shlibs: $(cat "$scratch/control/shlibs")"
            ;;
        libicvloader-dev) wanted_depends="libicvloader0 (= $version)" ;;
        icvconv)
            wanted_depends="libicvloader0 (= $version)|libc6"
            th=$(gzip -dc "$scratch/root/usr/share/man/man1/icvconv.1.gz" | head -n 1)
            [[ $th == '.TH ICVCONV 1 '*' "icv-gb18030 '"${version%-*}"'" '* ]] ||
                fail "the man page is not of icv-gb18030 ${version%-*}: $th"
            ;;
        icv-gb18030-modules) wanted_depends="libc6" ;;
        icv-gb18030-gconv)
            wanted_members="control md5sums postinst postrm triggers "
            # gconv-modules.d/ is read by glibc 2.34 and later, iconvconfig included.
            wanted_depends="libc6 (>= 2.34)|libc-bin (>= 2.34)"
            for script in postinst postrm; do
                [ -x "$scratch/control/$script" ] || fail "$script is not executable"
                sh -n "$scratch/control/$script" || fail "$script does not parse"
                grep -q "iconvconfig --nostdlib -o $gconv_dir/gconv-modules.cache $gconv_dir\$" \
                    "$scratch/control/$script" || fail "$script does not rebuild the cache of $gconv_dir"
            done
            grep -q '^    configure|triggered|' "$scratch/control/postinst" ||
                fail "postinst ignores configure or triggered"
            grep -q '^    remove|' "$scratch/control/postrm" || fail "postrm ignores remove"
            printf 'interest-noawait %s\n' "$gconv_dir" | cmp -s - "$scratch/control/triggers" ||
                fail "$package: triggers: $(cat "$scratch/control/triggers")"
            ;;
        python3-gb18030-2000)
            wanted_members="control md5sums prerm "
            wanted_depends="python3 (>= 3.11)|python3 (<< 3.12)|libc6|libstdc++6"
            [ -x "$scratch/control/prerm" ] && sh -n "$scratch/control/prerm" || fail "$package: prerm"
            ;;
        *) fail "no checks for the package $package" ;;
    esac
    [ "$members" = "$wanted_members" ] || fail "$package: control members: $members"
    IFS='|' read -ra deps <<<"$wanted_depends"
    for dep in "${deps[@]}"; do
        [[ ", $depends," == *", $dep"[,\ ]* ]] || fail "$package: Depends lacks $dep: $depends"
    done
done
