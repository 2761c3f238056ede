"""Writes every table of the Python package's results for a fixed list of
cases, one JSON file per case, in the canonical form the front ends are
compared in cell by cell:

    {"<table>": {"rows": [row names] or null, "columns": {"<column>": [cells]}}}

tables and columns in the result's order. A real cell is a number, or "NaN",
"Inf" or "-Inf"; an integer an integer; a logical true or false; a text a
string; an absent cell null. Usage: python dump_tables.py OUTDIR (with the
interpreter tevrol is installed in).
"""
import json
import math
import os
import sys

import pandas as pd

import tevrol

REPOSITORY = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))


def here(path):
    return os.path.join(REPOSITORY, path)


# name -> the data's path and the arguments of tevrol.run.
CASES = {
    "demo": ("examples/demo.txt", dict(nperm=100, seed=-1)),
    "regions_blocks": ("examples/regions.txt", dict(nperm=1000, seed=-7, interaction=True,
                                                   effects=True, pairwise=True, keep_null=True)),
    "alignment": ("examples/alignment.fasta", dict(samples=here("examples/samples.tsv"),
                                                   factors=["region", "period"], nperm=999,
                                                   seed=-1)),
    "variants": ("examples/variants.vcf", dict(samples=here("examples/variant_samples.tsv"),
                                               nperm=999, seed=-1)),
    "infinite_f": ("tests/front_ends/infinite_f.txt", dict(nperm=100, seed=-1)),
    "nan_f": ("tests/front_ends/nan_f.txt", dict(nperm=100, seed=-1)),
    "dispersion": ("examples/regions.txt", dict(nperm=999, seed=-3, dispersion=True)),
    "nested": ("examples/nested.txt", dict(nperm=999, seed=-1, nested=True, effects=True, pairwise=True)),
    "scan": ("examples/nested.txt", dict(nperm=499, seed=-1, nested=True, window=5, step=3)),
    "individuals": ("examples/variants.vcf", dict(samples=here("examples/variant_samples.tsv"),
                                                  haplotypes=True, nperm=999, seed=-1, nested=True,
                                                  pairwise=True)),
}


def real(value, absent):
    if absent:
        return None
    if math.isnan(value):
        return "NaN"
    if math.isinf(value):
        return "Inf" if value > 0 else "-Inf"
    return float(value)


def cells(series, absent):
    """A column's cells in the canonical form; `absent` marks the cells the
    core left without a value (None: none)."""
    flags = [False] * len(series) if absent is None else [bool(a) for a in absent]
    values = series.tolist()
    if pd.api.types.is_float_dtype(series.dtype):
        return [real(v, a) for v, a in zip(values, flags)]
    if pd.api.types.is_bool_dtype(series.dtype):
        return [None if a or v is pd.NA else bool(v) for v, a in zip(values, flags)]
    if pd.api.types.is_integer_dtype(series.dtype):
        return [None if a or v is pd.NA else int(v) for v, a in zip(values, flags)]
    return [None if a else str(v) for v, a in zip(values, flags)]


def canonical(result):
    out = {}
    for name, frame in result.tables.items():
        absent = result._absent[name]
        rows = None if isinstance(frame.index, pd.RangeIndex) else [str(r) for r in frame.index]
        out[name] = {
            "rows": rows,
            "columns": {column: cells(frame.iloc[:, k], absent[k])
                        for k, column in enumerate(frame.columns)},
        }
    return out


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: python dump_tables.py OUTDIR")
    outdir = sys.argv[1]
    os.makedirs(outdir, exist_ok=True)
    for case, (path, arguments) in CASES.items():
        result = tevrol.run(here(path), **arguments)
        with open(os.path.join(outdir, case + ".json"), "w", encoding="utf-8") as f:
            json.dump(canonical(result), f, indent=1, allow_nan=False)
            f.write("\n")


if __name__ == "__main__":
    main()
