# SPDX-License-Identifier: BSD-2-Clause
"""Builds the zok extension: the codec library's sources compiled into a static library (each
vector kernel file with its own instruction-set flags, as the CMake build does), and the pybind11
binding linked against it. Needs only setuptools, pybind11 and a C++20 compiler; run from a
checkout, where the library's sources lie beside this folder."""

import concurrent.futures
import os
import pathlib
import platform
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent
X86 = platform.machine().lower() in ("x86_64", "amd64", "i386", "i486", "i586", "i686", "x86")

AVX2_FLAGS = ["-mavx2", "-mbmi", "-mbmi2", "-mlzcnt", "-mmovbe"]
AVX512_FLAGS = AVX2_FLAGS + ["-mavx512f", "-mavx512bw", "-mavx512vl", "-mavx512dq", "-mavx512vbmi"]


def library_headers():
    return sorted(str(p) for p in [*(ROOT / "src").glob("*/*.h"), *(ROOT / "include").glob("*")])


def library_sources():
    sources = sorted((ROOT / "src").glob("*/*.cpp"))
    if not sources or not (ROOT / "include" / "zok.hpp").exists():
        sys.exit(f"zok: the library's sources are not in {ROOT}; install from a checkout "
                 "(pip install ./python from the repository root)")
    return sources


class BuildWithLibrary(build_ext):
    """Compiles the codec library first, then the extension against it."""

    def build_extension(self, ext):
        common = ["-std=c++20", "-O3", "-DNDEBUG", "-fPIC", "-fvisibility=hidden",
                  "-fvisibility-inlines-hidden"]
        macros = [("ZOK_BUILDING_SHARED", None)]
        if X86:
            macros.append(("ZOK_HAVE_X86_SIMD", "1"))
        include = [str(ROOT / "include"), str(ROOT / "src")]
        jobs = int(os.environ.get("ZOK_BUILD_JOBS", min(4, os.cpu_count() or 1)))
        temp = os.path.join(self.build_temp, "zok-library")

        def compile_one(source):
            name = source.name
            flags = common + ["-fno-exceptions", "-fno-rtti"]
            if name.endswith("_sse2.cpp"):
                if not X86:
                    return []
                flags.append("-msse2")
            elif name.endswith("_avx2.cpp"):
                if not X86:
                    return []
                flags += AVX2_FLAGS
            elif name.endswith("_avx512.cpp"):
                if not X86:
                    return []
                flags += AVX512_FLAGS
            return self.compiler.compile([str(source)], output_dir=temp, macros=macros,
                                         include_dirs=include, extra_postargs=flags)

        with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
            objects = [o for objs in pool.map(compile_one, library_sources()) for o in objs]
        self.compiler.create_static_lib(objects, "zok_static", output_dir=temp)
        ext.library_dirs.append(temp)
        ext.libraries.insert(0, "zok_static")
        ext.extra_compile_args = common + ext.extra_compile_args
        super().build_extension(ext)


def pybind11_include():
    import pybind11

    return pybind11.get_include()


setup(
    ext_modules=[
        Extension(
            "zok._zok",
            sources=["src/zok_module.cpp"],
            # The module is linked again whenever anything of the library changes.
            depends=[str(p) for p in library_sources()] + library_headers(),
            include_dirs=[str(ROOT / "include"), pybind11_include()],
            # The codec's entry points stay inside the module (see python/CMakeLists.txt).
            extra_link_args=["-Wl,--exclude-libs,ALL"] if sys.platform.startswith("linux") else [],
            language="c++",
        )
    ],
    cmdclass={"build_ext": BuildWithLibrary},
)
