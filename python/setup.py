"""Builds the package from the program's own C++ core (the metadata is in
pyproject.toml).

Inside the repository the core's folders are first copied into core/ (as the
R package does), so that the extension compiles the very code the command
line runs, new files included; a source tree that already holds core/ builds
from it.
"""
import glob
import os
import re
import shutil

from pybind11.setup_helpers import ParallelCompile, Pybind11Extension, build_ext
from setuptools import setup

here = os.path.dirname(os.path.abspath(__file__))
repository = os.path.dirname(here)
# The libraries the core links, in one place: htslib reads VCF and BCF.
LIBRARIES = ["hts", "z"]


def project_setting(cmake, pattern, what):
    # The project's CMakeLists.txt is the one place of the version and of the
    # core's folders.
    with open(cmake, encoding="utf-8") as f:
        match = re.search(pattern, f.read())
    if match is None:
        raise RuntimeError("tevrol: no %s in %s" % (what, cmake))
    return match.group(1)


def core_layers(cmake):
    """The core: exactly these folders of the program's sources, each whole."""
    return project_setting(cmake, r"set\(TEVROL_CORE_LAYERS ([^)]*)\)", "core layers").split()


def bring_core():
    source = os.path.join(repository, "src")
    cmake = os.path.join(repository, "CMakeLists.txt")
    if not os.path.isfile(os.path.join(source, "api", "tevrol_api.h")) or not os.path.isfile(cmake):
        return
    core = os.path.join(here, "core")
    shutil.rmtree(core, ignore_errors=True)
    for layer in core_layers(cmake):
        shutil.copytree(os.path.join(source, layer), os.path.join(core, layer))
    shutil.copy(cmake, os.path.join(core, "CMakeLists.txt"))


bring_core()
if not os.path.isfile(os.path.join(here, "core", "api", "tevrol_api.cpp")):
    raise RuntimeError("tevrol: the C++ core is missing: install from the repository's python folder")
core_cmake = os.path.join(here, "core", "CMakeLists.txt")
version = project_setting(core_cmake, r"project\(tevrol VERSION ([0-9.]+)", "version")
sources = ["src/module.cpp"]
for layer in core_layers(core_cmake):
    sources += sorted(os.path.relpath(p, here) for p in glob.glob(os.path.join(here, "core", layer, "*.cpp")))

ParallelCompile("TEVROL_JOBS", default=2).install()
extension = Pybind11Extension(
    "tevrol._core",
    sources,
    include_dirs=["core"],
    libraries=LIBRARIES,
    define_macros=[("TEVROL_VERSION", '"%s"' % version)],
    # Statistics must be bit-identical on every build: no fused multiply-add.
    extra_compile_args=["-O3", "-ffp-contract=off", "-fno-fast-math", "-pthread"],
    extra_link_args=["-pthread"],
    cxx_std=17,
)

setup(
    version=version,
    ext_modules=[extension],
    cmdclass={"build_ext": build_ext},
)
