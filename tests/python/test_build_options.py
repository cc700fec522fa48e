"""The build options DNG_WITH_JXL, DNG_WITH_JPEG and DNG_WITH_TBB (AUTO, ON,
OFF): what a configure makes of each, with the libraries there and hidden
from it, checked against the configure summary and the build files it
writes; and (slow) the module built with all three OFF."""

import json
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

import dng
from coding_files import coding_files, preview_files

# A build tool, not installed where only the package and its dependencies are.
pybind11 = pytest.importorskip("pybind11")

ROOT = Path(__file__).resolve().parents[2]
TESTS = ROOT / "tests"
# cmake and ninja from the environment running the tests first.
PATH = f"{Path(sys.executable).parent}{os.pathsep}{os.environ['PATH']}"

# What the build files hold for each part that is in: the decoder's source
# or the define of the thread pool.
IN_BUILD = {"JPEG XL": "src/jxl/jxl.cpp", "lossy JPEG": "src/jpeg/jpeg.cpp",
            "threads": "DNG_HAVE_TBB"}


def configure(build: Path, *defines: str, hidden: bool = False, check: bool = True):
    """cmake -S ROOT -B build -D... (the C++ core alone); hidden: libjxl,
    libjpeg and oneTBB out of the look-ups' sight (an empty pkg-config
    folder, and CMake told not to look for JPEG or TBB)."""
    env = dict(os.environ, PATH=PATH)
    args = ["cmake", "-S", str(ROOT), "-B", str(build), "-G", "Ninja",
            "-DDNG_BUILD_MODULE=OFF", *(f"-D{d}" for d in defines)]
    if hidden:
        nothing = build.parent / "no-pkg-config"
        nothing.mkdir(exist_ok=True)
        env.update(PKG_CONFIG_LIBDIR=str(nothing), PKG_CONFIG_PATH="")
        args += ["-DCMAKE_DISABLE_FIND_PACKAGE_JPEG=ON", "-DCMAKE_DISABLE_FIND_PACKAGE_TBB=ON"]
    proc = subprocess.run(args, env=env, capture_output=True, text=True, timeout=300)
    if check:
        assert proc.returncode == 0, proc.stdout + proc.stderr
    return proc


def summary(stdout: str) -> dict[str, str]:
    """The lines of the configure summary, by part."""
    lines = stdout.splitlines()
    start = next(i for i, line in enumerate(lines) if re.fullmatch(r"-- dng \S+ build:", line))
    parts = {}
    for line in lines[start + 1:]:
        if not line.startswith("--   "):
            break
        part, _, text = line[5:].partition(": ")
        parts[part] = text
    return parts


def assert_build_matches(build: Path, parts: dict[str, str]):
    """A part is in the build files exactly when the summary says it is."""
    ninja = (build / "build.ninja").read_text()
    for part, needle in IN_BUILD.items():
        left_out = parts[part].startswith(("left out", "not built"))
        assert (needle in ninja) != left_out, (part, parts[part])


VERSION = r"[0-9][0-9.]*"

CONFIGURES = {
    "all ON, libraries there": (
        ["DNG_WITH_JXL=ON", "DNG_WITH_JPEG=ON", "DNG_WITH_TBB=ON"], False, {
            "JPEG XL": rf"libjxl {VERSION} \(DNG_WITH_JXL=ON\)",
            "lossy JPEG": rf"libjpeg (API )?{VERSION} \(DNG_WITH_JPEG=ON\)",
            "threads": rf"oneTBB {VERSION} \(DNG_WITH_TBB=ON\)"}),
    "AUTO, libraries hidden": (
        [], True, {
            "JPEG XL": r"not built: libjxl 0\.7 or later \(pkg-config libjxl\) not found "
                       r"\(DNG_WITH_JXL=AUTO\)",
            "lossy JPEG": r"not built: libjpeg not found \(DNG_WITH_JPEG=AUTO\)",
            "threads": r"not built: oneTBB not found \(DNG_WITH_TBB=AUTO\)"}),
    # CMake's false words count as OFF.
    "OFF, libraries there": (
        ["DNG_WITH_JXL=off", "DNG_WITH_JPEG=NO", "DNG_WITH_TBB=0"], False, {
            "JPEG XL": r"left out \(DNG_WITH_JXL=OFF\)",
            "lossy JPEG": r"left out \(DNG_WITH_JPEG=OFF\)",
            "threads": r"left out \(DNG_WITH_TBB=OFF\)"}),
}


@pytest.mark.parametrize("case", CONFIGURES)
def test_configure_summary(tmp_path, case):
    defines, hidden, expected = CONFIGURES[case]
    proc = configure(tmp_path / "build", *defines, hidden=hidden)
    parts = summary(proc.stdout)
    assert parts["lossless JPEG"] == "built in"
    for part, pattern in expected.items():
        assert re.fullmatch(pattern, parts[part]), (part, parts[part])
    assert_build_matches(tmp_path / "build", parts)


def test_off_after_a_configure_that_found_the_libraries(tmp_path):
    """What the first configure found and cached does not bring a part back
    once its option is OFF."""
    build = tmp_path / "build"
    first = summary(configure(build).stdout)
    assert not any(first[part].startswith("not built") for part in IN_BUILD), first
    parts = summary(configure(build, "DNG_WITH_JXL=OFF", "DNG_WITH_JPEG=OFF",
                              "DNG_WITH_TBB=OFF").stdout)
    assert all(parts[part].startswith("left out") for part in IN_BUILD), parts
    assert_build_matches(build, parts)


FAILURES = {
    "DNG_WITH_JXL=ON": (True, "DNG_WITH_JXL=ON, but libjxl 0.7 or later (pkg-config libjxl) "
                              "was not found."),
    "DNG_WITH_JPEG=ON": (True, "DNG_WITH_JPEG=ON, but libjpeg was not found."),
    "DNG_WITH_TBB=ON": (True, "DNG_WITH_TBB=ON, but oneTBB was not found."),
    "DNG_WITH_TBB=maybe": (False, 'DNG_WITH_TBB is "maybe": it takes AUTO, ON or OFF'),
}


@pytest.mark.parametrize("define", FAILURES)
def test_configure_fails(tmp_path, define):
    """ON without the library, or a value that is none of the three, stops
    the configure with a message that says which option and why."""
    hidden, message = FAILURES[define]
    proc = configure(tmp_path / "build", define, hidden=hidden, check=False)
    assert proc.returncode != 0
    assert message in " ".join(proc.stderr.split()), proc.stderr


@pytest.mark.slow
def test_module_built_without_libraries(tmp_path):
    """dng._core built with DNG_WITH_JXL, DNG_WITH_JPEG and DNG_WITH_TBB OFF
    on a machine that has all three: build_info() names none, each format
    left out (raw images and previews) is refused naming its option, and
    test_build_info.py passes
    against it (lossless JPEG read with threads=2 and no pool)."""
    build = tmp_path / "build"
    configure(build, "DNG_WITH_JXL=OFF", "DNG_WITH_JPEG=OFF", "DNG_WITH_TBB=OFF",
              "DNG_BUILD_MODULE=ON", "CMAKE_BUILD_TYPE=Release",
              f"Python_EXECUTABLE={sys.executable}", f"pybind11_DIR={pybind11.get_cmake_dir()}")
    proc = subprocess.run(["cmake", "--build", str(build), "--target", "_core"],
                          env=dict(os.environ, PATH=PATH), capture_output=True, text=True,
                          timeout=900)
    assert proc.returncode == 0, proc.stdout[-3000:] + proc.stderr
    # The package as it is in the source tree, with this core.
    package = tmp_path / "site" / "dng"
    shutil.copytree(ROOT / "src" / "python" / "dng", package,
                    ignore=shutil.ignore_patterns("__pycache__"))
    (core,) = build.glob("_core.*.so")
    shutil.copy(core, package)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([str(package.parent), str(TESTS)]))

    cases = {**coding_files(), **preview_files()}
    files = {}
    for name, case in cases.items():
        files[name] = str(tmp_path / f"{name}.dng")
        Path(files[name]).write_bytes(case.data)
    script = """if True:
        import json, sys
        import dng
        refusals = {}
        for name, path in json.loads(sys.argv[1]).items():
            try:
                if name.endswith("preview"):
                    dng.DngFile(path).preview()
                else:
                    dng.load_raw(path)
            except dng.UnsupportedError as e:
                refusals[name] = str(e)
        print(json.dumps([dng.__file__, dng.build_info(), refusals]))
    """
    proc = subprocess.run([sys.executable, "-c", script, json.dumps(files)],
                          cwd=tmp_path, env=env, capture_output=True, text=True, timeout=300)
    assert proc.returncode == 0, proc.stderr
    location, info, refusals = json.loads(proc.stdout)
    assert Path(location).parent == package
    assert info == {"version": dng.__version__, "lossless_jpeg": "built in", "jpeg_xl": None,
                    "lossy_jpeg": None, "threads": None}
    assert refusals == {name: f"{files[name]}: {case.refusal} (built with {case.option}=OFF)"
                        for name, case in cases.items() if case.option}

    proc = subprocess.run([sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider",
                           str(ROOT / "tests" / "python" / "test_build_info.py")],
                          cwd=tmp_path, env=env, capture_output=True, text=True, timeout=300)
    assert proc.returncode == 0, proc.stdout + proc.stderr
