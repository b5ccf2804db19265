"""Builds the compiled part of the Python package (_gorblet) with CMake, in a
release build of its own, for the interpreter that runs this script, and
puts it beside the package's Python files. See pyproject.toml."""

import os
import pathlib
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = pathlib.Path(__file__).resolve().parent


def version():
    found = re.search(r"project\(gorblet VERSION ([0-9.]+)", (ROOT / "CMakeLists.txt").read_text())
    if not found:
        raise RuntimeError("CMakeLists.txt names no version of gorblet")
    return found.group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = pathlib.Path(self.build_temp).resolve() / "cmake"
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", str(os.cpu_count() or 1))
        subprocess.run(
            ["cmake", "-S", str(ROOT), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
             "-DBUILD_TESTING=OFF", "-DGORBLET_WITH_PYTHON=ON",
             f"-DPython3_EXECUTABLE={sys.executable}"],
            check=True)
        subprocess.run(["cmake", "--build", str(build), "--target", "_gorblet", "--parallel",
                        jobs], check=True)
        built = sorted((build / "python" / "gorblet").glob("_gorblet*"))
        built = [b for b in built if b.suffix in (".so", ".pyd")]
        if not built:
            raise RuntimeError(f"the build in {build} made no _gorblet module")
        target = pathlib.Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built[0], target)


setup(
    version=version(),
    packages=["gorblet"],
    package_dir={"": "python"},
    package_data={"gorblet": ["py.typed", "_gorblet.pyi"]},
    ext_modules=[Extension("gorblet._gorblet", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    # Beside the presets' build folders, not in the source's build/.
    options={"build": {"build_base": "build/pip"}},
    zip_safe=False,
)
