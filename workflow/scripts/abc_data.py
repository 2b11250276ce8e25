"""The numbers the inference steps learn from: a model's parameters and the statistics of its
reference table and table of spectra, read a block of rows at a time (only the columns
needed), the observed data's, and the columns and rows that can be used.

Statistics (the inference.statistics setting): "table", the 31 statistics of the reference
table; "spectrum", the joint spectrum of each replicate as proportions of its sites; "both"."""

import itertools
import math
import os

import numpy as np

import errors
import formats
import refusals
import seeds


class DataError(Exception):
    pass


def header(path):
    with open(path) as f:
        return f.readline().rstrip("\n").split("\t")


# Rows parsed at a time: a block of the spectra is a few MB, whatever the size of the table.
BLOCK_ROWS = 4096


def data_lines(f):
    """The lines of a table after its header, blank ones left out."""
    return (line for line in f if line.strip())


def parse(lines, index, path, first):
    """The columns `index` of tab-separated lines, as float64 (NaN, Inf, -Inf as such):
    ndarray of float64, shape (lines, len(index)). `first` is the number of the first line
    among the table's rows, from 0, for the messages."""
    try:
        values = np.loadtxt(lines, delimiter="\t", usecols=index, dtype=np.float64, ndmin=2,
                            comments=None)
    except ValueError as error:
        raise DataError(f"{path}: {formats.renumbered(str(error), first)}")
    return values.reshape(-1, len(index))


def columns(path, names):
    """The named columns of a tab-separated table with one header line (NaN, Inf, -Inf as
    such), read a block of rows at a time: ndarray of float64, shape (rows, len(names))."""
    head = header(path)
    missing = [n for n in names if n not in head]
    if missing:
        raise DataError(f"{path}: no column {', '.join(missing)}")
    index = [head.index(n) for n in names]
    values = np.empty((formats.count_rows(path), len(names)))
    with open(path) as f:
        f.readline()
        lines, first = data_lines(f), 0
        while block := list(itertools.islice(lines, BLOCK_ROWS)):
            values[first:first + len(block)] = parse(block, index, path, first)
            first += len(block)
    return values[:first]  # without the blank lines counted


def model_of(path):
    """The model of a reference table: the first cell of its first row."""
    with open(path) as f:
        f.readline()
        first = f.readline()
    if not first:
        raise DataError(f"{path}: no replicate")
    return first.split("\t", 1)[0]


def spectrum_names(path):
    return [name for name in header(path) if name.startswith("s") and "_" in name]


def to_proportions(counts):
    """Each row's counts as proportions of its sites, in place; a row of no site is NaN.

    Parameters
    ----------
    counts : ndarray of float64, shape (rows, cells)

    Returns
    -------
    the same array
    """
    totals = counts.sum(axis=1, keepdims=True)
    with np.errstate(invalid="ignore", divide="ignore"):
        counts /= totals
    counts[totals[:, 0] == 0] = np.nan
    return counts


def features(stats, spectrum, statistics):
    """The statistics the steps learn from, as float32 columns, and their names. The
    spectrum's counts become its proportions in place.

    Parameters
    ----------
    stats : ndarray of float64, shape (rows, 31)
    spectrum : (cell names, ndarray of float64, shape (rows, cells)), or None for "table"
    statistics : "table", "spectrum" or "both"

    Returns
    -------
    x : ndarray of float32, shape (rows, features)
    names : list of str, one per feature
    """
    parts, names = [], []
    if statistics in ("table", "both"):
        parts.append(stats)
        names += formats.STATISTICS
    if statistics in ("spectrum", "both"):
        parts.append(to_proportions(spectrum[1]))
        names += spectrum[0]
    x = np.empty((len(parts[0]), sum(p.shape[1] for p in parts)), dtype=np.float32)
    first = 0
    for part in parts:
        x[:, first:first + part.shape[1]] = part
        first += part.shape[1]
    return x, names


def picked(rows, first, count):
    """The places, within the block of `count` rows from `first`, of the sorted `rows` in it
    (rows: ndarray of int64, shape (n,)): ndarray of int64."""
    low, high = np.searchsorted(rows, [first, first + count])
    return rows[low:high] - first


class Tables:
    """A model's reference table and table of spectra, read a block of rows at a time: the
    parameters (the columns between the replicate and the proportion, whatever switches the
    model has), the 31 statistics and the features the steps learn from."""

    def __init__(self, name, table, spectra, statistics):
        head = header(table)
        if head[:2] != ["model", "replicate"] or "prop" not in head:
            raise DataError(f"{table}: not the reference table of model {name}")
        missing = [n for n in formats.STATISTICS if n not in head]
        if missing:
            raise DataError(f"{table}: no column {', '.join(missing)}")
        self.name, self.table, self.spectra, self.statistics = name, table, spectra, statistics
        self.param_names = head[2:head.index("prop") + 1]
        self.table_index = [head.index(n) for n in ["replicate"] + self.param_names + formats.STATISTICS]
        self.stat_count = len(formats.STATISTICS)
        self.cells = []
        if statistics != "table":
            self.cells = spectrum_names(spectra)
            self.spectra_index = [header(spectra).index(n) for n in ["replicate"] + self.cells]
        self.feature_names = (formats.STATISTICS if statistics in ("table", "both") else []) + self.cells

    def blocks(self, rows=None, spectrum=True):
        """(params, stats, x) of the sorted `rows` (every row when None), a block at a time;
        x is None without `spectrum` when the features hold the spectrum. Every row's replicate
        is checked against the spectra's when both are read from the first row to the last.

        Parameters
        ----------
        rows : ndarray of int64, shape (n,), sorted, or None

        Yields
        ------
        params : ndarray of float64, shape (block, parameters)
        stats : ndarray of float64, shape (block, 31)
        x : ndarray of float32, shape (block, features), or None
        """
        spectrum = spectrum and self.statistics != "table"
        with open(self.table) as t, open(self.spectra if spectrum else os.devnull) as s:
            t.readline()
            s.readline()
            table_lines, spectra_lines = data_lines(t), data_lines(s)
            first = 0
            while rows is None or (len(rows) and first <= rows[-1]):
                lines = list(itertools.islice(table_lines, BLOCK_ROWS))
                cells = list(itertools.islice(spectra_lines, BLOCK_ROWS)) if spectrum else None
                if spectrum and len(cells) != len(lines):
                    raise DataError(f"{self.spectra}: its replicates are not those of {self.table}")
                if not lines:
                    break
                count = len(lines)
                if rows is not None:
                    places = picked(rows, first, count)
                    lines = [lines[i] for i in places]
                    cells = [cells[i] for i in places] if spectrum else None
                if lines:
                    yield self.block(lines, cells, first)
                first += count

    def block(self, lines, cells, first):
        read = parse(lines, self.table_index, self.table, first)
        params = read[:, 1:1 + len(self.param_names)].copy()
        stats = read[:, 1 + len(self.param_names):].copy()
        counts = None
        if cells is not None:
            counts = parse(cells, self.spectra_index, self.spectra, first)
            if not np.array_equal(counts[:, 0], read[:, 0]):
                raise DataError(f"{self.spectra}: its replicates are not those of {self.table}")
            counts = counts[:, 1:].copy()
        if counts is None and self.statistics != "table":
            return params, stats, None
        x, _ = features(stats, (self.cells, counts), self.statistics)
        return params, stats, x


class Arrays:
    """A model's replicates already in memory, served as the tables are."""

    def __init__(self, name, params, param_names, x, feature_names, stats):
        self.name, self.params, self.param_names = name, params, param_names
        self.x, self.feature_names, self.stats = x, feature_names, stats
        self.stat_count = stats.shape[1]

    def blocks(self, rows=None, spectrum=True):
        every = np.arange(len(self.params)) if rows is None else rows
        for first in range(0, len(every), BLOCK_ROWS):
            at = every[first:first + BLOCK_ROWS]
            yield self.params[at], self.stats[at], self.x[at]


class Model:
    """One model's replicates as the steps see them, from one pass over its source: every
    parameter value, the range of each feature over its finite values, and which features of
    each row are not finite (the parameter values left out without `params`). The statistics
    themselves are read again from the source, only the rows a step needs."""

    def __init__(self, source, params=True):
        self.source, self.name = source, source.name
        self.param_names, self.feature_names = source.param_names, source.feature_names
        self.stat_count = source.stat_count
        width = len(self.feature_names)
        self.low, self.high = np.full(width, np.inf), np.full(width, -np.inf)
        values, nonfinite, self.count = [], [], 0
        for p, _, x in source.blocks():
            finite = np.isfinite(x)
            self.low = np.minimum(self.low, np.where(finite, x, np.inf).min(axis=0, initial=np.inf))
            self.high = np.maximum(self.high, np.where(finite, x, -np.inf).max(axis=0, initial=-np.inf))
            if params:
                values.append(p)
            nonfinite.append(np.packbits(~finite, axis=1))
            self.count += len(x)
        self.params = None
        if params:
            self.params = np.vstack(values) if values else np.empty((0, len(self.param_names)))
        self.nonfinite = (np.vstack(nonfinite) if nonfinite
                          else np.empty((0, (width + 7) // 8), dtype=np.uint8))

    def finite(self, columns):
        """Whether each row is finite in every feature of the mask `columns` (ndarray of bool,
    shape (features,)): ndarray of bool, shape (rows,)."""
        return ~np.any(self.nonfinite & np.packbits(columns), axis=1)

    def blocks(self, rows=None, spectrum=True):
        return self.source.blocks(rows, spectrum)

    def take(self, rows):
        """(params, stats, x) of the sorted `rows` (ndarray of int64, shape (n,)), as arrays
        of shapes (n, parameters), (n, statistics) and (n, features), x in float32."""
        parts = list(zip(*self.blocks(rows)))
        if not parts:
            return (np.empty((0, len(self.param_names))), np.empty((0, self.stat_count)),
                    np.empty((0, len(self.feature_names)), dtype=np.float32))
        return tuple(np.vstack(p) for p in parts)


def load_model(model, table, spectra, statistics, params=True):
    return Model(Tables(model, table, spectra, statistics), params)


def load_observed(abcstat, spectrum_tsv, statistics):
    """The observed data's features and statistics: ndarray of float32, shape (features,),
    and ndarray of float64, shape (31,)."""
    with open(abcstat) as f:
        try:
            row = formats.abcstat_rows(f.read(), 1, abcstat)[0]
        except errors.TableError as error:
            raise DataError(str(error))
    stats = np.array([[float(v) for v in row]])
    spectrum = None
    if statistics != "table":
        names = spectrum_names(spectrum_tsv)
        spectrum = (names, columns(spectrum_tsv, names))
    x, _ = features(stats, spectrum, statistics)
    return x[0], stats[0]


def varying(loaded):
    """The features that vary among the finite values of the models taken together, and the
    names of those that do not. Every step learns from these alone, and from the rows finite
    in them: a statistic the same in every replicate, or not finite in any (the diversity of
    a species sampled once), is left out, not the replicates. The mask: ndarray of bool,
    shape (features,)."""
    low = np.min([m.low for m in loaded], axis=0)
    high = np.max([m.high for m in loaded], axis=0)
    keep = low < high
    return keep, [n for n, k in zip(loaded[0].feature_names, keep) if not k]


def used(loaded, observed=None):
    """The features the steps learn from, as a mask: those of `varying`, and finite in the
    observed data when given; with the names of the features that do not vary and of those
    that do but are not finite in the observed data. Refuses when no feature is left.

    Parameters
    ----------
    loaded : list of Model
    observed : ndarray of float32, shape (features,), or None

    Returns
    -------
    keep : ndarray of bool, shape (features,)
    constant, unobserved : list of str
    """
    keep, constant = varying(loaded)
    unobserved = []
    if observed is not None:
        finite = np.isfinite(observed)
        unobserved = [n for n, k, f in zip(loaded[0].feature_names, keep, finite) if k and not f]
        keep = keep & finite
    if not keep.any():
        raise DataError(f"no statistic varies over the replicates of {', '.join(m.name for m in loaded)}"
                        + (f" and is finite in the observed data ({refusals.listed(unobserved)} are"
                           " not)" if unobserved else ""))
    return keep, constant, unobserved


def of_statistics(name, stats):
    """The Model of a table's statistics already read (ndarray of float64, shape (rows,
    31)), so that they go by the rule of `varying` as the tables do."""
    return Model(Arrays(name, np.empty((len(stats), 0)), [], stats, list(formats.STATISTICS), stats),
                 params=False)


# The fewest usable replicates of a model that the inference steps learn from: a regression
# forest's leaves hold at least five replicates (forests.regressor), so a forest of fewer
# than ten never splits, and the out-of-bag error of model choice's forest would be that of
# a handful of rows.
FEWEST = 10


def never_finite(model, keep):
    """The names of the features of the mask `keep` (ndarray of bool, shape (features,))
    that no replicate of the model has finite."""
    return [n for n, k, low in zip(model.feature_names, keep, model.low) if k and not np.isfinite(low)]


def refuse_too_few(step, fewest, reason, loaded, rows, keep):
    """DataError when a model of `loaded` has fewer than `fewest` usable replicates, in the
    words of the model check: each model's count (of its mask in `rows`, ndarray of bool,
    shape (replicates,)), why `step` needs them, and the features of the mask `keep` that it
    never has finite."""
    refusal = refusals.too_few(step, fewest, reason,
                               {m.name: int(r.sum()) for m, r in zip(loaded, rows)},
                               {m.name: never_finite(m, keep) for m in loaded})
    if refusal:
        raise DataError(refusal)


def median_deviation(column):
    """The median absolute deviation of a column (ndarray of float64, shape (rows,))."""
    return np.median(np.abs(column - np.median(column)))


def mad_scale(values):
    """The median absolute deviation of each column (of finite rows), a column at a time, in
    float64 whatever the columns hold: ndarray of float64, shape (columns,), of `values`
    (ndarray, shape (rows, columns))."""
    return np.array([median_deviation(np.asarray(values[:, j], dtype=np.float64))
                     for j in range(values.shape[1])])


def scale_in_place(values):
    """Each column divided by its median absolute deviation, in place where that is above 0
    (values: ndarray of float64, shape (rows, columns)); returns the deviations, ndarray of
    float64, shape (columns,)."""
    mads = mad_scale(values)
    values /= np.where(mads > 0, mads, 1.0)
    return mads


def rejection_point(mads, observed):
    """The statistics of the rejection distance (those of deviation above 0 and finite in the
    observed data), and the observed point scaled as the rows are.

    Parameters
    ----------
    mads : ndarray of float64, shape (statistics,)
    observed : ndarray of float64, shape (statistics,)

    Returns
    -------
    use : ndarray of bool, shape (statistics,)
    point : ndarray of float64, shape (used,)
    """
    use = (mads > 0) & np.isfinite(observed)
    if not use.any():
        raise DataError("no statistic of the rejection distance varies over the replicates")
    return use, observed[use] / mads[use]


def distances(scaled, point, columns=None, block=8192, divisor=None):
    """Euclidean distance of each row to the point, a block of rows at a time; over the
    boolean mask `columns` of the rows' columns when given (the point has those only).
    The mask makes each block's copy, whose layout sets the order of the sums: the same
    whichever columns it keeps. With `divisor` (one value per column of the point), the rows
    are held unscaled, in any float type, and each block is divided by it in float64: the
    same numbers as rows scaled in place.

    Parameters
    ----------
    scaled : ndarray, shape (rows, columns)
    point : ndarray of float64, shape (used,)
    columns : ndarray of bool, shape (columns,), or None
    divisor : ndarray of float64, shape (used,), or None

    Returns
    -------
    ndarray of float64, shape (rows,)
    """
    out = np.empty(len(scaled))
    for first in range(0, len(scaled), block):
        rows = scaled[first:first + block]
        if columns is not None:
            rows = rows[:, columns]
        if divisor is not None:
            rows = rows.astype(np.float64, copy=False) / divisor
        out[first:first + block] = np.sqrt(((rows - point) ** 2).sum(axis=1))
    return out


def training_rows(count, limit, seed):
    """At most `limit` of `count` row indices, drawn without replacement, sorted: ndarray of
    int64, shape (min(count, limit),)."""
    if count <= limit:
        return np.arange(count)
    return np.sort(np.random.default_rng(seed).choice(count, size=limit, replace=False))


def training_seed(study_seed, model):
    """Draw of the rows of a model that the forests and the regression train on."""
    return seeds.derive_seed("training", study_seed, model)


def model_training_rows(count, limit, study_seed, model):
    """The training rows of a model among its `count` usable rows, the same for every step
    that learns from them (model choice, its levels, estimation): at most `limit`, drawn with
    the model's training seed; ndarray of int64, shape (min(count, limit),), sorted."""
    return training_rows(count, limit, training_seed(study_seed, model))


def accepted_count(tolerance, total):
    """The replicates a rejection keeps of `total`: the `tolerance` of them rounded up, at
    least one."""
    return min(total, max(1, int(math.ceil(tolerance * total))))
