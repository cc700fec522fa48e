"""open: a store for the consumer, as a table, arrays and a map-style
dataset."""

from __future__ import annotations

import os
from typing import TYPE_CHECKING, Any

import numpy as np
from numpy.typing import NDArray

from ._store import INDEX, quiet, zarr_module

if TYPE_CHECKING:
    import pandas


class Dataset:
    """A built store: ``table`` (pandas, one row per source), ``arrays``
    (name to Zarr array, or Dask array when opened with lazy=True), and a
    map-style dataset of its entries, in the table's order: ``len(ds)``
    entries, ``ds[i]`` is (the entry as a NumPy array, its row as a dict,
    missing values None). It pickles without its open arrays (each worker
    process of a PyTorch DataLoader opens its own), and imports no torch."""

    def __init__(self, path: str, lazy: bool = False) -> None:
        import pandas

        self.path = os.path.abspath(path)
        self.lazy = lazy
        self.table: pandas.DataFrame = pandas.read_parquet(os.path.join(self.path, INDEX))
        self._rows = np.flatnonzero(self.table["array"].notna().to_numpy())
        self._arrays: dict[str, Any] | None = None

    @property
    def arrays(self) -> dict[str, Any]:
        if self._arrays is None:
            with quiet():
                group = zarr_module().open_group(self.path, mode="r")
                arrays = {name: group[name] for name in sorted(group.array_keys())}
            if self.lazy:
                import dask.array as da

                arrays = {name: da.from_zarr(array) for name, array in arrays.items()}
            self._arrays = arrays
        return self._arrays

    def __len__(self) -> int:
        return len(self._rows)

    def __getitem__(self, index: int) -> tuple[NDArray[Any], dict[str, Any]]:
        if isinstance(index, (bool, np.bool_)) or not isinstance(index, (int, np.integer)):
            raise TypeError(f"a dataset is indexed by an int, not {type(index).__name__}")
        count = len(self._rows)
        if not -count <= index < count:
            raise IndexError(f"entry {index} of a dataset of {count}")
        row = self.table.iloc[int(self._rows[index])]
        values: dict[str, Any] = {str(key): (None if _missing(value) else value)
                                  for key, value in row.items()}
        image = np.asarray(self.arrays[values["array"]][int(values["position"])])
        return image, values

    def __getstate__(self) -> dict[str, Any]:
        state = dict(self.__dict__)
        state["_arrays"] = None
        return state

    def __repr__(self) -> str:
        return f"<dng.dataset.Dataset {self.path}: {len(self)} entries, {len(self.table)} sources>"


def _missing(value: Any) -> bool:
    import pandas

    try:
        return bool(pandas.isna(value))
    except (TypeError, ValueError):
        return False


def open(path: str | os.PathLike[str], *, lazy: bool = False) -> Dataset:  # noqa: A001
    """The store at `path` (see Dataset): the table, the arrays (Zarr, or
    Dask with lazy=True) and a map-style dataset of the entries."""
    return Dataset(os.fspath(path), lazy=lazy)
