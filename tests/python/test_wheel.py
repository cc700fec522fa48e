"""The wheel: `pip wheel .` builds it, and it installs into a fresh virtual
environment where _dng imports, dng-inspect runs and mypy finds the stub.
The self-contained wheel of scripts/wheel.sh: a manylinux wheel whose
extension modules load the copies of libjxl, libjpeg-turbo and oneTBB it
carries, and read every coding with the system's copies hidden.

Slow (a build, a venv, a mypy run), so marked `slow`; it runs in the normal
suite and `-m "not slow"` leaves it out. It needs no network: the build uses
the project environment's build tools (--no-build-isolation), and the fresh
environment gets NumPy, the one dependency, from the project environment
through a path file pointing at a folder that holds only NumPy."""

import json
import os
import re
import shutil
import subprocess
import sys
import sysconfig
import zipfile
from pathlib import Path

import numpy as np
import pytest

ROOT = Path(__file__).resolve().parents[2]
pytestmark = pytest.mark.slow


def run(args, **kwargs):
    proc = subprocess.run([str(a) for a in args], capture_output=True, text=True, timeout=900,
                          **kwargs)
    assert proc.returncode == 0, f"{args}\n{proc.stdout}\n{proc.stderr}"
    return proc


@pytest.fixture(scope="module")
def wheel(tmp_path_factory):
    out = tmp_path_factory.mktemp("wheel")
    env = dict(os.environ, PATH=f"{Path(sys.executable).parent}{os.pathsep}{os.environ['PATH']}")
    run([sys.executable, "-m", "pip", "wheel", "-q", "--no-build-isolation", "--no-deps",
         "-w", out, ROOT], env=env, cwd=ROOT)
    (path,) = out.glob("dng-*.whl")
    return path


def install_in_fresh_venv(wheel: Path, base: Path) -> Path:
    """A new venv in `base` (no pip of its own) with the wheel installed by
    the project environment's pip; returns its bin folder."""
    venv = base / "venv"
    run([sys.executable, "-m", "venv", "--without-pip", venv])
    python = venv / "bin" / "python"
    site = Path(run([python, "-c", "import sysconfig; print(sysconfig.get_paths()['purelib'])"])
                .stdout.strip())
    numpy_only = base / "numpy-only"
    numpy_only.mkdir()
    project_site = Path(sysconfig.get_paths()["purelib"])
    for entry in project_site.iterdir():
        if entry.name == "numpy" or entry.name.startswith(("numpy-", "numpy.libs")):
            (numpy_only / entry.name).symlink_to(entry)
    (site / "numpy-from-project.pth").write_text(f"{numpy_only}\n")
    # pip resolves the numpy requirement against what the fresh venv sees.
    run([sys.executable, "-m", "pip", "--python", python, "install", "-q", "--no-index", wheel])
    return venv / "bin"


@pytest.fixture(scope="module")
def fresh_env(wheel, tmp_path_factory):
    return install_in_fresh_venv(wheel, tmp_path_factory.mktemp("fresh"))


def test_wheel_contents(wheel):
    names = zipfile.ZipFile(wheel).namelist()
    assert "_dng-stubs/__init__.pyi" in names
    assert any(n.startswith("_dng.cpython-313-") and n.endswith(".so") for n in names)
    for module in ("__init__", "__main__", "cli", "quicklook", "summary"):
        assert f"dng_inspect/{module}.py" in names
    assert "dng_inspect/py.typed" in names
    (entry_points,) = [n for n in names if n.endswith(".dist-info/entry_points.txt")]
    assert "dng-inspect = dng_inspect.cli:run" in zipfile.ZipFile(wheel).read(entry_points).decode()
    stub = zipfile.ZipFile(wheel).read("_dng-stubs/__init__.pyi").decode()
    assert stub == (ROOT / "src" / "bindings" / "compat" / "_dng.pyi").read_text()


def test_installed_wheel_works(fresh_env, tmp_path, make):
    """Run from a folder of its own, so nothing of the source tree or of
    the project environment can be imported by accident."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("PYTHON")}
    probe = run([fresh_env / "python", "-c",
                 "import _dng, dng_inspect, numpy; print(_dng.__file__, dng_inspect.__file__)"],
                cwd=tmp_path, env=env)
    for location in probe.stdout.split():
        assert location.startswith(str(fresh_env.parent)), location

    usage = run([fresh_env / "dng-inspect", "--help"], cwd=tmp_path, env=env)
    assert usage.stdout.startswith("usage: dng-inspect")

    raw = np.arange(6 * 8, dtype=np.uint16).reshape(6, 8)
    path = make(raw)
    shown = run([fresh_env / "dng-inspect", "--json", path, "--png", tmp_path / "look.png"],
                cwd=tmp_path, env=env)
    (doc,) = json.loads(shown.stdout)
    assert doc["raw"]["shape"] == [6, 8] and doc["readable"]["cfa_pattern"] == "RGGB (2 x 2)"
    assert (tmp_path / "look.png").read_bytes().startswith(b"\x89PNG")


def test_type_checker_finds_the_installed_stub(fresh_env, tmp_path):
    """mypy, pointed at the fresh environment, resolves _dng to the stub
    package installed by the wheel."""
    (tmp_path / "use.py").write_text(
        'import _dng\nimport numpy as np\nfrom numpy.typing import NDArray\n\n'
        'd = _dng.load_dng("a.dng")\nuint16_array: NDArray[np.uint16]\n'
        'reveal_type(d["noise_profile"])\nreveal_type(d["raw"])\nreveal_type(uint16_array)\n')
    proc = subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--no-incremental", "--python-executable",
         fresh_env / "python", "use.py"], cwd=tmp_path, capture_output=True, text=True, timeout=300)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    noise, raw, uint16_array = (line.split(": note: ")[1] for line in proc.stdout.splitlines()[:3])
    assert noise.startswith('Revealed type is "TypedDict(_dng.NoiseProfile, {')
    # NDArray[np.uint16], however the stubs of the NumPy there spell it.
    assert raw == uint16_array and "ndarray[" in raw


# ---------------------------------------------------------------------------
# The self-contained wheel of scripts/wheel.sh

# The libraries the decoders and the thread pool load, and what those load.
BUNDLED = ("libjxl", "libjpeg", "libtbb")
LIBRARY_NAME = re.compile(r"(lib(?:jxl|jpeg|tbb|hwy|brotli|lcms)[^\s/]*\.so[.\d]*)")


@pytest.fixture(scope="module")
def repaired_wheel(tmp_path_factory):
    out = tmp_path_factory.mktemp("repaired")
    proc = run(["bash", ROOT / "scripts" / "wheel.sh", sys.executable],
               env=dict(os.environ, DNG_WHEEL_DIR=str(out)), cwd=ROOT)
    # The script's one line of output is the wheel's path.
    (line,) = proc.stdout.splitlines()
    path = Path(line)
    assert path.parent == out and path.is_file(), line
    return path


@pytest.fixture(scope="module")
def repaired_env(repaired_wheel, tmp_path_factory):
    return install_in_fresh_venv(repaired_wheel, tmp_path_factory.mktemp("repaired-env"))


def site_packages(bin_folder: Path) -> Path:
    return Path(run([bin_folder / "python", "-c",
                     "import sysconfig; print(sysconfig.get_paths()['platlib'])"]).stdout.strip())


def extension_modules(bin_folder: Path) -> list[Path]:
    site = site_packages(bin_folder)
    modules = sorted(site.glob("_dng.*.so")) + sorted(site.glob("dng/_core.*.so"))
    assert len(modules) == 2, modules
    return modules


def bundled_stem(name: str) -> str:
    """libjxl-1a2b3c4d.so.0.7.0 -> libjxl: the name auditwheel gave a copy,
    without the hash it adds."""
    return re.sub(r"-[0-9a-f]{8}$", "", name.split(".so")[0])


def test_repaired_wheel_is_manylinux_and_carries_the_libraries(repaired_wheel):
    tag = sys.implementation.cache_tag.replace("cpython-", "cp")
    match = re.fullmatch(rf"dng-[\d.]+-{tag}-{tag}-manylinux_2_(\d+)_x86_64\.whl",
                         repaired_wheel.name)
    assert match, repaired_wheel.name
    glibc = os.confstr("CS_GNU_LIBC_VERSION")  # "glibc 2.36"
    assert int(match[1]) <= int(glibc.split(".")[1]), (repaired_wheel.name, glibc)
    names = zipfile.ZipFile(repaired_wheel).namelist()
    libraries = [n.split("/", 1)[1] for n in names if n.startswith("dng.libs/") and n != "dng.libs/"]
    for library in BUNDLED:
        assert library in map(bundled_stem, libraries), libraries
    assert any(n.startswith(f"_dng.{sys.implementation.cache_tag}-") for n in names)
    assert any(n.startswith(f"dng/_core.{sys.implementation.cache_tag}-") for n in names)


def test_repaired_wheel_links_its_own_copies(repaired_env):
    """ldd of each extension module of the installed wheel: libjxl,
    libjpeg, oneTBB and what they load resolve inside the wheel's
    dng.libs, and nothing is missing."""
    libs = (site_packages(repaired_env) / "dng.libs").resolve()
    for module in extension_modules(repaired_env):
        lines = run(["ldd", module]).stdout.splitlines()
        assert not [line for line in lines if "not found" in line], lines
        resolved = {}
        for line in lines:
            name, _, target = line.strip().partition(" => ")
            if LIBRARY_NAME.match(name):
                resolved[bundled_stem(name)] = Path(target.split(" (")[0]).parent.resolve()
        wanted = ("libtbb",) if module.name.startswith("_dng.") else BUNDLED
        assert set(wanted) <= set(resolved), (module.name, lines)
        assert all(folder == libs for folder in resolved.values()), (module.name, lines)


def system_copies(stems: set[str]) -> dict[str, str]:
    """The system's libraries of those names, as the dynamic loader's cache
    lists them: {soname: real file}."""
    found = {}
    for line in run(["ldconfig", "-p"]).stdout.splitlines()[1:]:
        soname, _, path = line.strip().partition(" => ")
        soname = soname.split(" (")[0]
        if soname.split(".so")[0] in stems:
            found[soname] = os.path.realpath(path)
    return found


# Run in the fresh environment, inside a private mount namespace: the system's
# copies are hidden (an empty file bound over each), then each file is read.
HIDDEN_RUN = """if True:
    import ctypes, json, subprocess, sys
    empty, hidden, files, out = sys.argv[1], json.loads(sys.argv[2]), json.loads(sys.argv[3]), sys.argv[4]
    for path in sorted(set(hidden.values())):
        subprocess.run(["mount", "--bind", empty, path], check=True)
    still_loadable = []
    for soname in hidden:
        try:
            ctypes.CDLL(soname)
            still_loadable.append(soname)
        except OSError:
            pass
    import numpy as np
    import _dng, dng
    for name, path in files.items():
        np.save(f"{out}/{name}.npy", dng.load_raw(path, threads=2))
    np.save(f"{out}/_dng.npy", _dng.load_dng_raw_only(files["lossless_jpeg"]))
    print(json.dumps([still_loadable, dng.build_info()]))
"""


def test_repaired_wheel_reads_every_coding_with_system_libraries_hidden(repaired_env,
                                                                       repaired_wheel, tmp_path):
    """Lossless JPEG, JPEG XL, lossy JPEG tiles and a lossy frame under
    Compression 7 read in the fresh environment with the system's copies of
    the bundled libraries made unloadable; _dng too."""
    if shutil.which("unshare") is None or os.geteuid() != 0:
        reason = ("hiding the system's libraries needs root and unshare (util-linux): an "
                  "empty file is bound over each in a private mount namespace")
        if os.environ.get("CI") == "true":
            pytest.fail(f"must run in CI: {reason}")
        pytest.skip(reason)
    from coding_files import coding_files

    cases = coding_files()
    files = {}
    for name, case in cases.items():
        files[name] = str(tmp_path / f"{name}.dng")
        Path(files[name]).write_bytes(case.data)
    names = zipfile.ZipFile(repaired_wheel).namelist()
    stems = {bundled_stem(n.split("/", 1)[1]) for n in names if n.startswith("dng.libs/lib")}
    hidden = system_copies(stems)
    for library in BUNDLED:
        assert any(s.startswith(library + ".so") for s in hidden), (library, hidden)
    (tmp_path / "empty").write_bytes(b"")
    env = {k: v for k, v in os.environ.items() if not k.startswith("PYTHON")}
    proc = run(["unshare", "-m", "--", repaired_env / "python", "-c", HIDDEN_RUN,
                tmp_path / "empty", json.dumps(hidden), json.dumps(files), tmp_path],
               cwd=tmp_path, env=env)
    still_loadable, info = json.loads(proc.stdout)
    assert still_loadable == []
    assert all(info[part] for part in ("jpeg_xl", "lossy_jpeg", "threads")), info
    for name, case in cases.items():
        np.testing.assert_array_equal(np.load(tmp_path / f"{name}.npy"), case.pixels, name)
    np.testing.assert_array_equal(np.load(tmp_path / "_dng.npy"), cases["lossless_jpeg"].pixels)
