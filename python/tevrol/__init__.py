"""Two-way distance-based ANOVA of haplotypes with three permutation tests.

The same C++ core as the tevrol command line, with the same numbers: read()
reads what the command line reads, run() analyses a pandas DataFrame (or a
file), run_codes() a numpy matrix of allele codes where it lies.

Every setting left at None takes the core's default, and the core checks
every setting given: a bad one raises tevrol.Error naming it (its `key`).
"""
import inspect
import json
import math
import numbers
import os
import textwrap
import warnings

import numpy as np
import pandas as pd

from . import _core
from ._core import Error

__all__ = ["Error", "Result", "Scan", "merge_scans", "read", "run", "run_codes", "scan",
           "__version__"]
__version__ = _core.version
Error.__module__ = "tevrol"
Error.__doc__ = ("An input or an argument tevrol cannot use, in the core's words; `key` is the "
                 "setting it is about, None when about no setting.")
Error.key = None

# Texts are the bytes of the data: those that are not UTF-8 come through as
# surrogates and go back as the same bytes.
_ENCODING = ("utf-8", "surrogateescape")

# The settings the core takes: key -> (type, default as help shows it, help).
_SETTINGS = {key: (kind, default, text) for key, kind, default, text in _core.settings()}


def _bytes(text):
    return text.encode(*_ENCODING)


def _text(data):
    return data.decode(*_ENCODING)


def _document(function):
    """Completes the docstring with the settings of the function's signature,
    as the core lists them."""
    lines = ["", "Settings (None: the default):"]
    named = inspect.signature(function).parameters
    for key in named:
        if key in _SETTINGS:
            kind, _, text = _SETTINGS[key]  # the help says the default
            lines.append(textwrap.fill("%s (%s): %s" % (key, kind, text), 76, initial_indent="    ",
                                       subsequent_indent="        "))
    further = [key for key in _SETTINGS if key not in named]
    if further and function.__name__ != "read":
        lines += ["", "Further settings, by key:"]
        for key in further:
            kind, _, text = _SETTINGS[key]
            lines.append(textwrap.fill("%s (%s): %s" % (key, kind, text), 76, initial_indent="    ",
                                       subsequent_indent="        "))
    function.__doc__ = inspect.cleandoc(function.__doc__) + "\n" + "\n".join(lines) + "\n"
    return function


@_document
def read(path, samples=None, factors=None, missing=None, max_missing=None, haplotypes=None,
         region=None, **settings):
    """Reads a table, or an aligned FASTA file or a VCF or BCF file with its
    sample sheet, as the command line reads it: a DataFrame of the two factor
    columns, then one categorical column per locus; missing values are NaN,
    and loci with a larger share of them than max_missing are left out."""
    table = _core.read(_path(path), _settings(
        samples=samples, factors=factors, missing=missing, max_missing=max_missing,
        haplotypes=haplotypes, region=region, **settings))
    _notify(table["notes"], 3)
    columns = {}
    dtypes = {}  # loci of the same texts share one dtype
    for k, (codes, texts) in enumerate(table["columns"]):
        key = tuple(texts)
        if key not in dtypes:
            dtypes[key] = pd.CategoricalDtype(pd.Index([_text(t) for t in texts], dtype=object))
        columns[k] = pd.Categorical.from_codes(codes, dtype=dtypes[key])
    frame = pd.DataFrame(columns, copy=False)
    frame.columns = [_text(name) for name in table["names"]]
    return frame


@_document
def run(data, nperm=None, seed=None, threads=None, keep_null=None, missing=None,
        max_missing=None, *, samples=None, factors=None, haplotypes=None, region=None,
        interaction=None, effects=None, pairwise=None, **settings):
    """The analysis of a DataFrame whose first two columns are the factors and
    the rest the loci (texts, categoricals or integers). A missing cell
    (None, NaN, pd.NA) is a missing value in a locus and an error in a
    factor; `missing` names further texts that are missing values. `data`
    may also be a file's path, read as the command line reads it (samples,
    factors, haplotypes and region are for a file alone). Any further setting
    of the program is taken by its key (nested=True)."""
    settings = _settings(
        nperm=nperm, seed=seed, threads=threads, keep_null=keep_null, missing=missing,
        max_missing=max_missing, samples=samples, factors=factors, haplotypes=haplotypes,
        region=region, interaction=interaction, effects=effects, pairwise=pairwise, **settings)
    if isinstance(data, (str, bytes, os.PathLike)):
        return Result(_core.run_file(_path(data), settings))
    if not isinstance(data, pd.DataFrame):
        raise Error("data must be a pandas DataFrame or a file's path")
    known = {}
    columns = [_column(series, str(name), known) for name, series in data.items()]
    return Result(_core.run_frame(columns, settings))


@_document
def run_codes(xa, xb, codes, sites_first=False, nperm=None, seed=None, threads=None,
              keep_null=None, max_missing=None, *, interaction=None, effects=None,
              pairwise=None, **settings):
    """The analysis of a matrix of integer allele codes (int8 ... int64;
    uint8 ... uint64 and another byte order are converted by value first),
    individuals x loci, or sites x individuals with sites_first=True; negative
    codes are missing values. xa and xb give each individual's levels. The
    matrix is read where it lies; the result is that of the same data written
    as a table, the codes as texts, with `missing` naming the negative ones."""
    settings = _settings(
        nperm=nperm, seed=seed, threads=threads, keep_null=keep_null, max_missing=max_missing,
        interaction=interaction, effects=effects, pairwise=pairwise, **settings)
    codes = _codes_array(codes, sites_first)
    factors = []
    for values, default in ((xa, "XA"), (xb, "XB")):
        series = values if isinstance(values, pd.Series) else pd.Series(list(values), dtype=object)
        name = default if series.name is None else str(series.name)
        factors.append(_column(series, name, {}))
    if len(factors[0][1]) != len(factors[1][1]):
        raise Error("xa and xb must give one level per individual: %d and %d" % (
            len(factors[0][1]), len(factors[1][1])))
    return Result(_core.run_codes(factors, codes, bool(sites_first), settings))


@_document
def scan(path, window, step=None, nperm=None, seed=None, *, samples=None, client=None,
         chunk_windows=None, **settings):
    """A genome scan of a file: every window of `window` bases (VCF, BCF),
    sites (alignments) or locus columns (tables) every `step` tested with the
    run's permutations, as a Scan (a DataFrame, one row per window, with the
    columns of the command line's windows file).

    With a dask.distributed `client`, an indexed VCF or BCF file is split into
    parts of `chunk_windows` whole windows (by default about four parts per
    worker thread), each part run on a worker through its region of the
    index, and the parts merged: the table equals the single process's cell
    for cell, its P values adjusted over all windows included. Each part runs
    on one thread unless `threads` is given. A seed is needed, so that every
    part draws the same permutations; without one the scan takes one from
    the clock first."""
    settings = dict(settings, samples=samples, window=window, step=step, nperm=nperm, seed=seed)
    if client is None:
        return Scan._of(run(path, **settings))
    if seed is None:
        settings["seed"] = -(int.from_bytes(os.urandom(4), "little") % (2 ** 31))
    settings.setdefault("threads", 1)
    given = _settings(**settings)
    step = window if step is None else step
    path = _path(path)
    contigs = [c for c in _core.contigs(path) if c[2] > 0]
    threads = max(1, sum(client.nthreads().values()))
    # The windows of each contig: from the first that holds its first record
    # to the one that holds its last.
    ranges = [(max(0, -((first - window) // -step)), (last - 1) // step)
              for _, _, first, last in contigs]
    if chunk_windows is None:
        windows = sum(max(0, k1 - k0 + 1) for k0, k1 in ranges)
        chunk_windows = max(1, -(-windows // (4 * threads)))
    parts = []
    for (name, _, _, _), (k0, k1) in zip(contigs, ranges):
        name = _text(name)
        region = "{%s}" % name if ":" in name else name
        for k in range(k0, k1 + 1, chunk_windows):
            # The part's windows start from `first` to `last`; it reads their records.
            first, last = k * step + 1, min(k + chunk_windows - 1, k1) * step + 1
            parts.append(("%s:%d-%d" % (region, first, last + window - 1), (first, last)))
    futures = client.map(_scan_part, [region for region, _ in parts],
                         [starts for _, starts in parts], path=path, settings=given, pure=False)
    documents = client.gather(futures)
    return merge_scans(documents)


def _scan_part(region, starts, path, settings):
    """One part of a scan, on a worker: its JSON document."""
    settings = list(settings) + [("region", [region])]
    if starts is not None:
        settings.append(("window_starts", [str(starts[0]), str(starts[1])]))
    return _core.run_file(path, settings)["json"]


def merge_scans(parts):
    """Scans of parts of one genome merged into the whole scan: each part a
    Result of run(..., window=, window_starts=, region=), a Scan of one, or
    the path of a JSON file the command line wrote, in the genome's order."""
    documents = []
    for part in parts:
        if isinstance(part, (Result, Scan)):
            documents.append(part._document())
        elif isinstance(part, (str, os.PathLike)) and os.path.exists(part):
            with open(part, encoding="utf-8", errors="surrogateescape") as f:
                documents.append(f.read())
        elif isinstance(part, str):
            documents.append(part)
        else:
            raise Error("merge_scans() takes Results, Scans, JSON documents or their files")
    tables = {}
    for table in _core.merge_scans(documents):
        tables[_text(table[0])] = _frame(table)[0]
    merged = Scan(tables["windows"])
    merged.maxima = tables["window_maxima"]
    merged.documents = documents if len(documents) == 1 else None
    return merged


class Scan(pd.DataFrame):
    """The windows of a genome scan, one row per window (the columns of the
    command line's windows file); `maxima` holds the largest statistic over
    the windows in every permutation, from which scans of parts merge."""

    _metadata = ["maxima", "documents"]

    @property
    def _constructor(self):
        return Scan

    @classmethod
    def _of(cls, result):
        if result.windows is None:
            raise Error("the run has no windows: give window")
        out = cls(result.windows)
        out.maxima = result.window_maxima
        out.documents = [result._json]
        return out

    def _document(self):
        if not getattr(self, "documents", None) or len(self.documents) != 1:
            raise Error("only the scan of one run can be merged again")
        return self.documents[0]

    def plot_windows(self, level=0.05, axes=None):
        """-log10 P of each factor along each contig (type 2 permutations),
        with the line above which a window's P value adjusted over all
        windows is below `level`; matplotlib is imported here alone. Returns
        the axes."""
        return _plot_windows(self, level, axes)


def _plot_windows(windows, level, axes):
    import matplotlib.pyplot as plt
    if axes is None:
        _, axes = plt.subplots(figsize=(10, 4))
    tested = windows[windows["F_XA"].notna()]
    contigs = list(dict.fromkeys(windows["contig"]))
    offset, ticks, starts = 0, [], {}
    for contig in contigs:
        rows = windows[windows["contig"] == contig]
        starts[contig] = offset - rows["start"].min() + 1
        ticks.append(offset + (rows["end"].max() - rows["start"].min()) / 2)
        offset += rows["end"].max() - rows["start"].min() + 1
    where = tested.apply(lambda r: starts[r["contig"]] + (r["start"] + r["end"]) / 2, axis=1)
    for factor, colour in (("XA", "tab:blue"), ("XB", "tab:orange")):
        if len(tested):
            axes.scatter(where, -np.log10(tested["p_%s_2" % factor].astype(float)), s=8,
                         color=colour, label=factor)
            # The genome-wide line: the least P whose adjusted twin reaches the level.
            significant = tested[tested["p_%s_2_adj" % factor] <= level]
            if len(significant):
                axes.axhline(-np.log10(significant["p_%s_2" % factor].max()), color=colour,
                             linestyle="--", linewidth=0.8)
    axes.set_xticks(ticks)
    axes.set_xticklabels(contigs)
    axes.set_xlabel("contig")
    axes.set_ylabel("-log10 P (type 2)")
    axes.legend()
    return axes


class Result:
    """One run. Its tables are DataFrames, in `tables` by name and each an
    attribute: sample_sizes (XA's levels by XB's), anova, tests, effects, and
    when asked for interaction, pairwise and null (every permuted F, with
    keep_null); a table the run did not give is None. An absent cell (a
    blank of the report) is NaN in a column of reals and <NA> in one of
    integers or logicals. Beside them factors, levels, individuals, loci,
    nperm, seed and the report; str() is the report, to_dict() the command
    line's JSON document."""

    # The tables a run may give; those it gives are set on the instance.
    sample_sizes = anova = tests = design = interaction = effects = pairwise = null = None
    amova = amova_coefficients = amova_tests = amova_pairs = None
    dispersion = dispersion_tests = dispersion_distances = None
    windows = window_maxima = None

    def __init__(self, core):
        _notify(core["notes"], 4)
        self._json = core["json"]
        xa, xb = (_text(name) for name in core["factors"])
        self.factors = {"XA": xa, "XB": xb}
        self.levels = {"XA": [_text(t) for t in core["levels"][0]],
                       "XB": [_text(t) for t in core["levels"][1]]}
        self.individuals = core["individuals"]
        self.loci = core["loci"]
        self.nperm = core["nperm"]
        self.seed = core["seed"]
        self.report = _text(core["report"])
        self.tables = {}
        # Per table, per column: where the core left a cell absent (None:
        # nowhere). A NaN of a column of reals is a value unless absent here.
        self._absent = {}
        for table in core["tables"]:
            name = _text(table[0])
            self.tables[name], self._absent[name] = _frame(table)
            setattr(self, name, self.tables[name])

    def plot_dispersion(self, axes=None):
        """Boxplots of each individual's distance to the centroid of its group,
        one panel per grouping (a run with dispersion=True); matplotlib is
        imported here alone. Returns the axes."""
        if self.dispersion_distances is None:
            raise Error("plot_dispersion() needs the dispersions: run with dispersion=True")
        import matplotlib.pyplot as plt
        distances = self.dispersion_distances
        panels = [c for c in distances.columns if c.startswith("to_")]
        if axes is None:
            _, axes = plt.subplots(1, len(panels), figsize=(4 * len(panels), 4), squeeze=False)
            axes = axes[0]
        for ax, panel in zip(axes, panels):
            grouping = panel[3:]
            groups = list(self.dispersion.loc[self.dispersion["grouping"] == grouping, "group"])
            if grouping == "cells":
                labels = distances["XA"] + "/" + distances["XB"]
                title = "cells"
            else:
                labels = distances[grouping]
                title = "%s (%s)" % (grouping, self.factors[grouping])
            ax.boxplot([distances.loc[labels == g, panel].to_numpy() for g in groups],
                       labels=groups)
            ax.set_title(title)
            ax.set_ylabel("distance to centroid")
        return axes

    def plot_windows(self, level=0.05, axes=None):
        """The scan's windows along each contig (a run with window=); see
        Scan.plot_windows."""
        return Scan._of(self).plot_windows(level, axes)

    def _document(self):
        return self._json

    def to_dict(self):
        """The command line's JSON document of this run, as Python objects."""
        return json.loads(self._json)

    def __str__(self):
        return self.report

    def __repr__(self):
        return "<tevrol.Result: %d individuals, %d loci, %d permutations>" % (
            self.individuals, self.loci, self.nperm)


def _frame(table):
    """A table of the core as a DataFrame, and the absent cells of each of
    its columns."""
    _, rows_name, row_names, columns = table
    cells = []
    absent = []
    for _, kind, values, missing in columns:
        if kind == "text":
            values = np.array([_text(t) for t in values], dtype=object)
        elif missing is not None and kind == "integer":
            values = pd.arrays.IntegerArray(values, missing)
        elif missing is not None and kind == "logical":
            values = pd.arrays.BooleanArray(values, missing)
        cells.append(values)
        absent.append(missing)
    index = None
    if row_names is not None:
        index = pd.Index([_text(r) for r in row_names], dtype=object,
                         name=_text(rows_name) if rows_name else None)
    frame = pd.DataFrame(dict(enumerate(cells)), index=index)
    frame.columns = [_text(column[0]) for column in columns]
    return frame, absent


def _notify(notes, stacklevel):
    # Notes beside the results (records left out): warnings at the caller's line.
    for note in notes:
        warnings.warn(_text(note), stacklevel=stacklevel)


def _path(path):
    if isinstance(path, bytes):
        return path
    if isinstance(path, (str, os.PathLike)):
        return os.fsencode(os.path.expanduser(os.fspath(path)))
    raise Error("path must be a file's path")


def _settings(**given):
    """The settings given, by key, in the core's kinds of value: those left
    at None are not passed and take the core's defaults."""
    return [(key, _value(key, value)) for key, value in given.items() if value is not None]


def _value(key, value):
    # Only the kind of a value is converted here; the core checks the value.
    if isinstance(value, (bool, np.bool_)):
        return bool(value)
    if isinstance(value, numbers.Integral):
        value = int(value)
        if -2**63 <= value < 2**63:
            return value
        # Beyond 64 bits: a number the core refuses or clamps like any other.
        return (math.inf if value > 0 else -math.inf) if abs(value) > 2**1023 else float(value)
    if isinstance(value, numbers.Real):
        return float(value)
    if isinstance(value, os.PathLike) or (_SETTINGS.get(key, ("",))[0] == "path" and isinstance(value, str)):
        return os.fsencode(os.path.expanduser(os.fspath(value)))
    if isinstance(value, str):
        return _bytes(value)
    if isinstance(value, bytes):
        return value
    if hasattr(value, "__iter__"):
        texts = list(value)
        if all(isinstance(t, (str, bytes)) for t in texts):
            return [t if isinstance(t, bytes) else _bytes(t) for t in texts]
    # A value of no kind the core takes, in the core's words for its kind.
    error = Error("%s must be %s" % (key, {
        "flag": "true or false", "integer": "a whole number", "number": "a number",
        "path": "a file's name"}.get(_SETTINGS.get(key, ("",))[0], "texts")))
    error.key = key
    raise error


def _column(series, name, known):
    """A column as the core takes it: codes (-1 where missing) and the text
    of each code. Categories and integers are taken as their texts; floats
    are refused, as 1.0 and 1 would be different alleles. `known` keeps the
    texts of categorical dtypes already seen."""
    if isinstance(series.dtype, pd.CategoricalDtype):
        codes = series.cat.codes.to_numpy()
        seen = known.get(id(series.dtype))
        if seen is None:
            seen = (series.dtype, _texts_of(series.cat.categories, name))
            known[id(series.dtype)] = seen
        codes, texts = _merged(codes, seen[1])
    else:
        codes, uniques = pd.factorize(series, sort=False)
        codes, texts = _merged(codes, _texts_of(uniques, name))
    return (_bytes(name), codes, texts)


def _codes_array(codes, sites_first):
    """The codes as the core reads them where they lie: a 2-D array of signed
    integers in the machine's byte order. Other integers are converted by
    value (uint64 only up to int64's largest)."""
    if not isinstance(codes, np.ndarray):
        raise Error("codes must be a numpy array of integers")
    kind, size = codes.dtype.kind, codes.dtype.itemsize
    if kind not in "iu" or size not in (1, 2, 4, 8):
        raise Error("codes must be integers (int8, int16, int32, int64 or uint8 ... uint64)")
    if codes.ndim != 2:
        raise Error("codes must be a 2-D array (%s), not %d-D" % (
            "loci x individuals" if sites_first else "individuals x loci", codes.ndim))
    if codes.shape[0 if sites_first else 1] == 0:
        raise Error("codes must have a %s per locus, at least one" % ("row" if sites_first else "column"))
    if kind == "u":
        if size == 8 and codes.size > 0 and codes.max() > np.uint64(np.iinfo(np.int64).max):
            raise Error("codes holds %d, beyond the largest int64" % codes.max())
        return codes.astype(np.int64 if size >= 4 else np.dtype("int%d" % (16 * size)))
    if not codes.dtype.isnative:
        return codes.astype(codes.dtype.newbyteorder("="))
    return codes


def _texts_of(uniques, name):
    """The texts, as bytes, of a column's distinct values."""
    if getattr(uniques.dtype, "kind", "O") == "f" and len(uniques) > 0:
        hint = ""
        if np.all(np.mod(uniques, 1) == 0):
            hint = (" (a missing value, None or NaN, turns a column of integers into floats: give"
                    " the column pandas' nullable Int64 dtype or texts)")
        raise Error("Column '%s' holds floating-point numbers: give texts or integers%s" % (name, hint))
    texts = []
    for value in uniques:
        if isinstance(value, str):
            texts.append(value)
        elif isinstance(value, (numbers.Integral, np.integer)) and not isinstance(value, (bool, np.bool_)):
            texts.append(str(int(value)))
        else:
            raise Error("Column '%s' must hold texts or integers, not %s" % (name, type(value).__name__))
    return [_bytes(t) for t in texts]


def _merged(codes, texts):
    """1 and "1" are one text: codes of equal texts become one."""
    if len(set(texts)) == len(texts):
        return codes, texts
    first = {}
    remap = np.array([first.setdefault(t, len(first)) for t in texts], dtype=np.int64)
    return np.where(codes >= 0, remap[np.maximum(codes, 0)], -1), list(first)
