#!/bin/bash
# Runs lintian on every package built and fails on any error or warning.
# Info tags are shown; those left are explained in the README's package
# section.
# Usage: check_lintian.sh LINTIAN DEB...
set -uo pipefail
lintian=$1
shift
# lintian says "running with root privileges is not recommended!" as root;
# that is about the machine, not the packages.
out=$("$lintian" --fail-on error,warning --display-info "$@" 2>&1)
rc=$?
grep -v 'running with root privileges' <<<"$out"
[ "$rc" = 0 ] || { echo "check_lintian: lintian reports errors or warnings (status $rc)" >&2; exit 1; }
