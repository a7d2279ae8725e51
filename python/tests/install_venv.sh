#!/bin/sh
# Installs the package from the project root into a venv that sees the
# system's packages (setuptools, pandas, Dask), offline, as the README says:
#   install_venv.sh PYTHON VENV PROJECT_ROOT SETUPTOOLS_BUILD_FOLDER
set -eu
python=$1 venv=$2 root=$3 build=$4
[ -x "$venv/bin/python" ] || "$python" -m venv --system-site-packages "$venv"
cd "$root"
# Builds may share the setuptools folder: one at a time in it.
mkdir -p "$(dirname "$build")"
exec 9>"$build.lock"
flock 9
# setuptools rebuilds an object when its sources or headers change, not when
# the flags or the list of sources do: start afresh when the build files or
# the core's list of sources change.
stamp=$( (cat setup.py pyproject.toml; find src/core -name '*.cpp' | sort) | md5sum)
if [ "$(cat "$build/stamp" 2>/dev/null)" != "$stamp" ]; then
    rm -rf "$build"
    mkdir -p "$build"
    echo "$stamp" > "$build/stamp"
fi
ICV_PY_BUILD_BASE=$build PIP_DISABLE_PIP_VERSION_CHECK=1 \
    "$venv/bin/python" -m pip install -q --no-build-isolation --no-index --no-deps --force-reinstall .
"$venv/bin/python" -c 'import gb18030_2000; gb18030_2000.codec'
