"""``develop``: a DNG file's raw image developed stage by stage."""

from __future__ import annotations

from dataclasses import dataclass
from typing import Any, Literal, Union

from numpy.typing import NDArray

from ._source import Source, check_threads, opened

Stage = Union[Literal[1, 2, 3], Literal["final"]]

SPACES = ("srgb", "rec2020", "prophoto", "display_p3", "xyz")
DEMOSAICS = ("bilinear", "mhc")


@dataclass(frozen=True)
class Developed:
    """The result of ``develop``: the image at ``stage`` and the optional
    opcodes that were not applied, each as "Name (OpcodeListN)"."""

    image: NDArray[Any]
    stage: Stage
    skipped_opcodes: tuple[str, ...]


# The final render's keywords and their defaults: any other value asks for
# something that only the final picture has.
RENDER_DEFAULTS: dict[str, Any] = {"space": "srgb", "look": False, "transfer": False,
                                   "bits": None, "baseline_exposure": True, "crop": True,
                                   "orient": True}
NO_EFFECT = "{} has no effect at stage {}: {}"


def check_options(stage: Any, demosaic: Any, half: Any, **render: Any) -> dict[str, Any]:
    """develop's keywords checked, in one place for every caller: their types
    and values, and that each one asked for does something at ``stage``.
    Returns those of the final render as the core takes them."""
    if isinstance(stage, bool) or stage not in (1, 2, 3, "final"):
        raise ValueError(f"stage must be 1, 2, 3 or 'final', not {stage!r}")
    if not isinstance(demosaic, str):
        raise TypeError(f"demosaic must be a str, not {type(demosaic).__name__}")
    if demosaic not in DEMOSAICS:
        raise ValueError(f"demosaic must be one of {', '.join(DEMOSAICS)}, not {demosaic!r}")
    if not isinstance(half, bool):
        raise TypeError(f"half must be a bool, not {type(half).__name__}")
    space, bits = render["space"], render["bits"]
    if not isinstance(space, str):
        raise TypeError(f"space must be a str, not {type(space).__name__}")
    if space not in SPACES:
        raise ValueError(f"space must be one of {', '.join(SPACES)}, not {space!r}")
    if bits is not None and (isinstance(bits, bool) or bits not in (8, 16)):
        raise ValueError(f"bits must be None, 8 or 16, not {bits!r}")
    for name in ("look", "transfer", "baseline_exposure", "crop", "orient"):
        if not isinstance(render[name], bool):
            raise TypeError(f"{name} must be a bool, not {type(render[name]).__name__}")
    if stage != "final":
        for name, default in RENDER_DEFAULTS.items():
            if render[name] != default:
                raise ValueError(NO_EFFECT.format(f"{name}={render[name]!r}", stage,
                                                  "it applies to the final picture"))
    if stage in (1, 2):
        if demosaic != DEMOSAICS[0]:
            raise ValueError(NO_EFFECT.format(f"demosaic={demosaic!r}", stage,
                                              "the demosaic makes stage 3"))
        if half:
            raise ValueError(NO_EFFECT.format("half=True", stage,
                                              "it applies to stage 3 and 'final'"))
    return render


def develop(source: Source, *, stage: Stage = "final", demosaic: str = "bilinear",
            space: str = "srgb", look: bool = False, transfer: bool = False,
            bits: int | None = None, baseline_exposure: bool = True, crop: bool = True,
            orient: bool = True, half: bool = False, threads: int | None = None) -> Developed:
    """Develop the raw image of a DNG file up to ``stage``.

    - 1: the raw image as ``load_raw`` returns it (uint16).
    - 2: float32 0..1, OpcodeList1 applied, linearised (LinearizationTable,
      BlackLevel with its repeat pattern and deltas, WhiteLevel), cut to the
      ActiveArea, OpcodeList2 applied: (H, W) for CFA data, (H, W, C) for
      LinearRaw.
    - 3: float32 (H, W, 3) demosaiced (``demosaic``: "bilinear", as the
      format's reference tool interpolates, or "mhc", Malvar-He-Cutler), or
      (H, W, C) LinearRaw passed through; OpcodeList3 applied.
    - "final": the picture, (H, W, 3): the white balance (AsShotNeutral or
      AsShotWhiteXY), the colour matrices interpolated for it, XYZ D50, then
      ``space`` ("srgb", "rec2020", "display_p3", "prophoto" or "xyz"),
      BaselineExposure (``baseline_exposure``), DefaultCrop with
      DefaultScale (``crop``) and Orientation (``orient``). Scene-referred
      linear float32 unless ``transfer`` (the space's curve) or ``bits``
      (8 or 16: uint8 or uint16); ``look`` applies the camera profile's look
      and tone curve as the format's reference tool renders.

    ``half=True`` (stage 3 and "final") makes each 2 x 2 cell of stage 2
    one pixel in place of the demosaic, as the reference tool's half-size
    render does: its red, the mean of its two greens and its blue (for
    LinearRaw each plane's 2 x 2 mean); (H + 1) // 2 x (W + 1) // 2.
    Stages 1 and 2 and their opcode lists run at full size as always;
    OpcodeList3's areas, the DefaultCrop and so the final size are halved.
    ``demosaic`` is then not used. For thumbnails, contact sheets and
    half-resolution data sets (docs/develop.md).

    ``source`` and ``threads`` are as for ``load``; the work runs without the
    interpreter lock. Raises FormatError for malformed data, UnsupportedError
    for what is not developed (a CFA other than a 2 x 2 Bayer pattern, an
    opcode that is required but not applied), ValueError or TypeError for bad
    arguments, and ValueError for a keyword that does nothing at ``stage``
    (``look=True`` or ``bits=8`` before the final picture, ``demosaic`` or
    ``half`` before stage 3).
    """
    render = check_options(stage, demosaic, half, space=space, look=look, transfer=transfer,
                           bits=bits, baseline_exposure=baseline_exposure, crop=crop,
                           orient=orient)
    count = check_threads(threads)
    with opened(source) as core:
        image, skipped = core.develop(stage, demosaic, half, render, count)
    return Developed(image=image, stage=stage, skipped_opcodes=tuple(skipped))
