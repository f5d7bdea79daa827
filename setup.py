"""Builds the extension of the Python package with the project's CMake (the
one build system) for the interpreter running this, and puts it in the wheel."""
import os
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent


class CMakeExtension(Extension):
    def __init__(self, name):
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build_dir = Path(os.environ.get("ORTAVEX_PYTHON_BUILD_DIR",
                                        ROOT / "build" / "python-extension")).resolve()
        configure = [
            "cmake", "-S", str(ROOT), "-B", str(build_dir),
            "-DCMAKE_BUILD_TYPE=Release",
            "-DORTAVEX_BUILD_TESTS=OFF", "-DORTAVEX_BUILD_BENCHMARKS=OFF",
            "-DORTAVEX_BUILD_CHART=OFF", "-DORTAVEX_BUILD_PYTHON=ON",
            "-DPython3_EXECUTABLE=" + sys.executable,
            # The interpreter running this, not whichever comes first on PATH.
            "-DPython3_FIND_STRATEGY=LOCATION",
        ]
        if shutil.which("ninja") and not (build_dir / "CMakeCache.txt").exists():
            configure += ["-G", "Ninja"]
        subprocess.run(configure, check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", str(build_dir), "--target", "ortavex_python"],
                       check=True)
        built = next((build_dir / "python").glob("_core*"))
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)


setup(
    ext_modules=[CMakeExtension("ortavex._core")],
    cmdclass={"build_ext": CMakeBuild},
    # setuptools' own scratch space, beside the CMake builds.
    options={"build": {"build_base": "build/python-setuptools"},
             "egg_info": {"egg_base": "build"}},
)
