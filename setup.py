"""Builds the gb18030_2000 extension from the conversion core's sources.

`pip install .` (or, offline, `pip install --no-build-isolation --no-index .`)
compiles python/src/codec.cpp with the conversion core's sources (every
source of its parts, as the CMake build compiles them, but for the
emulated kernels that only tests run), and puts the start-up hook
gb18030_2000.pth next to the package.
"""

import glob
import os

from setuptools import Extension, setup
from setuptools.command.build_py import build_py

ROOT = os.path.dirname(os.path.abspath(__file__))


CORE_PARTS = ["common", "encode", "decode", "tables", "forms", "codesets"]


def core_list(kind):
    """The core's include folders, or its sources, relative to the root."""
    if kind == "include":
        return ["include", "loader/include"] + [f"src/core/{part}" for part in CORE_PARTS]
    sources = []
    for part in CORE_PARTS:
        sources += sorted(glob.glob(f"src/core/{part}/*.cpp", root_dir=ROOT))
    return [s for s in sources if "emulated" not in os.path.basename(s)]


class build_py_with_pth(build_py):
    """Also copies the .pth hook to the top of the build, so that it lands in site-packages."""

    def run(self):
        super().run()
        self.copy_file(os.path.join("python", "gb18030_2000.pth"),
                       os.path.join(self.build_lib, "gb18030_2000.pth"))


extension = Extension(
    "gb18030_2000._codec",
    sources=["python/src/codec.cpp"] + core_list("source"),
    include_dirs=core_list("include"),
    # setuptools rebuilds on a change of these too, not only of the sources.
    depends=sorted(h for d in core_list("include") + ["python/src"] for h in glob.glob(os.path.join(d, "*.h"))),
    language="c++",
    extra_compile_args=["-std=c++20", "-O3", "-fvisibility=hidden", "-Wall", "-Wextra"],
)

setup(
    ext_modules=[extension],
    cmdclass={"build_py": build_py_with_pth},
    # setuptools' own build folder, apart from the CMake presets' build/<preset>.
    # ICV_PY_BUILD_BASE gives each CMake build folder a folder of its own.
    options={"build": {"build_base": os.environ.get("ICV_PY_BUILD_BASE", "build/setuptools")},
             "build_ext": {"parallel": 4}},
)
