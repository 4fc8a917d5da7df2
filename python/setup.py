# SPDX-License-Identifier: BSD-2-Clause
"""Builds the zok extension: the codec library's sources compiled into a static library (each
vector kernel file with its own instruction-set flags, as the CMake build does), the zok tool's
file readers (tool_sources.txt), and the pybind11 binding linked against them. Needs
setuptools, pybind11, a C++20 compiler and the development files of libpng, libmatroska,
libebml and zlib. Runs from a checkout, where the C++ sources lie beside this folder, or from
the source archive (`setup.py sdist`), which carries them in cpp/."""

import concurrent.futures
import os
import pathlib
import platform
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext
from setuptools.command.sdist import sdist

HERE = pathlib.Path(__file__).resolve().parent
# The C++ sources: the checkout around this folder, else the copy a source archive carries.
ROOT = HERE.parent if (HERE.parent / "include" / "zok.hpp").exists() else HERE / "cpp"
TOOL_LIBRARIES = ["png16", "deflate", "matroska", "ebml", "z"]


def tool_sources():
    """The tool's sources the module compiles, from the one list (python/tool_sources.txt)."""
    names = [line.strip() for line in (HERE / "tool_sources.txt").read_text().splitlines()]
    return [ROOT / "tools" / n for n in names if n and not n.startswith("#")]


def have_isal():
    """True when ISA-L is there, whose compressor the tool's PNG writer uses for the fast
    levels (the files then equal the zok command's byte for byte)."""
    try:
        return subprocess.run(["pkg-config", "--exists", "libisal"]).returncode == 0
    except OSError:
        return False


def tool_flags():
    """Compile and link flags of the tool's libraries, from pkg-config where it is there."""
    try:
        packages = ["libpng", "libdeflate", "libmatroska", "libebml", "zlib"]
        if have_isal():
            packages.append("libisal")
        out = subprocess.run(["pkg-config", "--cflags", "--libs", *packages],
                             capture_output=True, text=True, check=True)
        words = out.stdout.split()
    except (OSError, subprocess.CalledProcessError):
        return [], [], TOOL_LIBRARIES
    return ([w[2:] for w in words if w.startswith("-I")],
            [w[2:] for w in words if w.startswith("-L")],
            [w[2:] for w in words if w.startswith("-l")])
X86 = platform.machine().lower() in ("x86_64", "amd64", "i386", "i486", "i586", "i686", "x86")

AVX2_FLAGS = ["-mavx2", "-mbmi", "-mbmi2", "-mlzcnt", "-mmovbe"]
AVX512_FLAGS = AVX2_FLAGS + ["-mavx512f", "-mavx512bw", "-mavx512vl", "-mavx512dq", "-mavx512vbmi"]


def library_headers():
    return sorted(str(p) for p in [*(ROOT / "src").glob("*/*.h"), *(ROOT / "include").glob("*")])


def library_sources():
    sources = sorted((ROOT / "src").glob("*/*.cpp"))
    if not sources or not (ROOT / "include" / "zok.hpp").exists():
        sys.exit(f"zok: the library's sources are not in {ROOT}; install from a checkout "
                 "(pip install ./python from the repository root) or from the source archive")
    return sources


class SdistWithSources(sdist):
    """The source archive carries the C++ sources it builds from (library, public headers, the
    tool's readers and their headers) in cpp/, so that it builds away from a checkout."""

    def make_release_tree(self, base_dir, files):
        super().make_release_tree(base_dir, files)
        target = pathlib.Path(base_dir) / "cpp"
        wanted = [*library_sources(), *library_headers(), *tool_sources(),
                  *(ROOT / "tools").rglob("*.h")]
        for path in wanted:
            path = pathlib.Path(path)
            copy = target / path.relative_to(ROOT)
            copy.parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(path, copy)
        for name in ("LICENSE",):
            if (ROOT / name).exists():
                shutil.copy2(ROOT / name, pathlib.Path(base_dir) / name)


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

        includes, library_dirs, libraries = tool_flags()

        def compile_tool(source):
            # The tool's readers report through exceptions, which the binding turns into
            # Python's.
            return self.compiler.compile(
                [str(source)], output_dir=os.path.join(self.build_temp, "zok-tools"),
                include_dirs=[str(ROOT / "tools"), *include, *includes],
                macros=[("ZOK_HAVE_ISAL", "1")] if have_isal() else [],
                extra_postargs=common)

        with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
            library = pool.map(compile_one, library_sources())
            tools = pool.map(compile_tool, tool_sources())
            objects = [o for objs in library for o in objs]
            tool_objects = [o for objs in tools for o in objs]
        self.compiler.create_static_lib(objects, "zok_static", output_dir=temp)
        self.compiler.create_static_lib(tool_objects, "zok_tool_readers", output_dir=temp)
        ext.library_dirs.append(temp)
        ext.libraries[:0] = ["zok_tool_readers", "zok_static"]
        ext.include_dirs += [str(ROOT / "tools"), str(ROOT / "src")] + includes
        ext.library_dirs += library_dirs
        ext.libraries += libraries
        ext.extra_compile_args = common + ext.extra_compile_args
        super().build_extension(ext)


def pybind11_include():
    import pybind11

    return pybind11.get_include()


setup(
    ext_modules=[
        Extension(
            "zok._zok",
            sources=["src/zok_module.cpp", "src/files_module.cpp", "src/metrics_module.cpp"],
            # The module is linked again whenever anything of the library changes.
            depends=[str(p) for p in library_sources() + tool_sources()] + library_headers(),
            include_dirs=[str(ROOT / "include"), pybind11_include()],
            # The codec's entry points stay inside the module (see python/CMakeLists.txt).
            extra_link_args=["-Wl,--exclude-libs,ALL"] if sys.platform.startswith("linux") else [],
            language="c++",
        )
    ],
    cmdclass={"build_ext": BuildWithLibrary, "sdist": SdistWithSources},
)
