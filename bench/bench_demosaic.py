"""Demosaic quality and speed.

    .venv/bin/python bench/bench_demosaic.py [--threads N]

Quality: full-colour images (scikit-image's data images) mosaicked to RGGB
and demosaicked again; PSNR in dB against the original, two pixels of border
left out, for dng's methods beside OpenCV's bilinear, edge-aware and VNG
conversions and colour-demosaicing's bilinear, Malvar (2004) and Menon
(2007). Speed: megapixels per second of dng's methods on a 12 MP mosaic
(the HERO6's 4000 x 3000), through dng._core._demosaic, which copies the
mosaic in and the result out as well. What is not installed is left out.
"""

from __future__ import annotations

import argparse
import time

import numpy as np

from dng import _core

RGGB = [0, 1, 1, 2]


def mosaic_of(rgb: np.ndarray) -> np.ndarray:
    m = np.empty(rgb.shape[:2], rgb.dtype)
    m[0::2, 0::2] = rgb[0::2, 0::2, 0]
    m[0::2, 1::2] = rgb[0::2, 1::2, 1]
    m[1::2, 0::2] = rgb[1::2, 0::2, 1]
    m[1::2, 1::2] = rgb[1::2, 1::2, 2]
    return m


def psnr(a: np.ndarray, b: np.ndarray) -> float:
    d = (a[2:-2, 2:-2].astype(np.float64) - b[2:-2, 2:-2]) ** 2
    return float(10 * np.log10(1 / d.mean()))


def methods() -> dict:
    out = {
        "dng bilinear": lambda m: _core._demosaic(m, RGGB, "bilinear", False, None),
        "dng mhc": lambda m: _core._demosaic(m, RGGB, "mhc", False, None),
    }
    try:
        import cv2

        def opencv(code):
            return lambda m: cv2.cvtColor(np.rint(m * 65535).astype(np.uint16), code) / 65535.0

        out["opencv bilinear"] = opencv(cv2.COLOR_BayerBG2RGB)
        out["opencv edge-aware"] = opencv(cv2.COLOR_BayerBG2RGB_EA)

        def vng(m):  # 8-bit only
            return cv2.cvtColor(np.rint(m * 255).astype(np.uint8), cv2.COLOR_BayerBG2RGB_VNG) / 255.0

        out["opencv vng (8-bit)"] = vng
    except ImportError:
        pass
    try:
        import colour_demosaicing as cd

        out["colour bilinear"] = lambda m: cd.demosaicing_CFA_Bayer_bilinear(m, "RGGB")
        out["colour malvar2004"] = lambda m: cd.demosaicing_CFA_Bayer_Malvar2004(m, "RGGB")
        out["colour menon2007"] = lambda m: cd.demosaicing_CFA_Bayer_Menon2007(m, "RGGB")
    except ImportError:
        pass
    return out


def images() -> dict[str, np.ndarray]:
    try:
        from skimage import data
    except ImportError:
        print("scikit-image not installed: quality left out")
        return {}
    names = ["astronaut", "chelsea", "coffee", "rocket", "hubble_deep_field"]
    out = {}
    for name in names:
        try:
            out[name] = getattr(data, name)().astype(np.float32) / 255.0
        except Exception:  # a data image that must be downloaded
            continue
    return out


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--threads", type=int, default=None)
    args = parser.parse_args()
    table = methods()
    pics = images()
    if pics:
        print(f"{'PSNR dB':22}" + "".join(f"{n[:12]:>13}" for n in pics) + f"{'mean':>9}")
        for name, run in table.items():
            values = []
            for rgb in pics.values():
                h, w = rgb.shape[0] // 2 * 2, rgb.shape[1] // 2 * 2
                rgb = np.ascontiguousarray(rgb[:h, :w])
                out = np.clip(run(mosaic_of(rgb)), 0, 1)
                values.append(psnr(out, rgb))
            print(f"{name:22}" + "".join(f"{v:13.2f}" for v in values) + f"{np.mean(values):9.2f}")
    mosaic = np.random.default_rng(0).random((3000, 4000), dtype=np.float32)
    for method in ("bilinear", "mhc"):
        best = float("inf")
        for _ in range(5):
            start = time.perf_counter()
            _core._demosaic(mosaic, RGGB, method, True, args.threads)
            best = min(best, time.perf_counter() - start)
        print(f"dng {method:9} 12 MP: {best * 1e3:7.1f} ms, {12 / best:7.1f} MP/s "
              f"(threads {args.threads or 'all'}, copies in and out included)")


if __name__ == "__main__":
    main()
