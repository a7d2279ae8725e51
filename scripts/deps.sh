#!/bin/sh
# Installs the Debian packages the build, the tests and the benchmarks need,
# and only those that are missing.  "deps.sh build" installs only what
# building the module, the loader, icvconv and the gconv module takes.
set -eu

packages="cmake ninja-build g++"
if [ "${1:-all}" != build ]; then
    packages="$packages
  clang libclang-rt-14-dev binutils pkg-config
  python3 libgtest-dev libgmock-dev libbenchmark-dev libicu-dev icu-devtools openjdk-17-jre-headless
  time valgrind linux-perf fortunes-zh manpages-zh dpkg-dev file lintian
  python3-dev python3-setuptools python3-venv python3-pip python3-pandas python3-dask python3-distributed
"
fi

missing=""
for p in $packages; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing="$missing $p"
    fi
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
    run=""
elif command -v sudo >/dev/null 2>&1; then
    run="sudo"
else
    echo "deps.sh: missing packages:$missing (run as root to install them)" >&2
    exit 1
fi
echo "deps.sh: installing$missing" >&2
export DEBIAN_FRONTEND=noninteractive
$run apt-get update -qq
# shellcheck disable=SC2086
$run apt-get install -y -qq --no-install-recommends $missing >/dev/null
