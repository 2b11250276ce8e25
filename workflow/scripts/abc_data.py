"""The numbers the inference steps learn from: a model's parameters and the statistics of its
reference table and table of spectra read into arrays (only the columns needed), the observed
data's, and the columns and rows that can be used.

Statistics (the inference.statistics setting): "table", the 31 statistics of the reference
table; "spectrum", the joint spectrum of each replicate as proportions of its sites; "both"."""

import math

import numpy as np

import merge


class DataError(Exception):
    pass


def header(path):
    with open(path) as f:
        return f.readline().rstrip("\n").split("\t")


def columns(path, names, dtype=np.float64):
    """The named columns of a tab-separated table with one header line, as an n x k array
    (NaN, Inf, -Inf as such)."""
    head = header(path)
    missing = [n for n in names if n not in head]
    if missing:
        raise DataError(f"{path}: no column {', '.join(missing)}")
    index = [head.index(n) for n in names]
    try:
        values = np.loadtxt(path, delimiter="\t", skiprows=1, usecols=index, dtype=dtype, ndmin=2,
                            comments=None)
    except ValueError as error:
        raise DataError(f"{path}: {error}")
    return values.reshape(-1, len(names))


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
    """Each row's counts (float64) as proportions of its sites, in place; a row of no site
    is NaN."""
    totals = counts.sum(axis=1, keepdims=True)
    with np.errstate(invalid="ignore", divide="ignore"):
        counts /= totals
    counts[totals[:, 0] == 0] = np.nan
    return counts


def features(stats, spectrum, statistics):
    """The statistics the steps learn from, as float32 columns, and their names. The
    spectrum's counts become its proportions in place."""
    parts, names = [], []
    if statistics in ("table", "both"):
        parts.append(stats)
        names += merge.STATISTICS
    if statistics in ("spectrum", "both"):
        parts.append(to_proportions(spectrum[1]))
        names += spectrum[0]
    x = np.empty((len(parts[0]), sum(p.shape[1] for p in parts)), dtype=np.float32)
    first = 0
    for part in parts:
        x[:, first:first + part.shape[1]] = part
        first += part.shape[1]
    return x, names


class Model:
    """One model's replicates: parameter values (the drawn ones and prop), statistics."""

    def __init__(self, name, params, param_names, x, feature_names, stats):
        self.name, self.params, self.param_names = name, params, param_names
        self.x, self.feature_names, self.stats = x, feature_names, stats


def load_model(model, table, spectra, statistics):
    # The parameters are the columns between the replicate and the proportion, whatever
    # switches the model has.
    head = header(table)
    if head[:2] != ["model", "replicate"] or "prop" not in head:
        raise DataError(f"{table}: not the reference table of model {model}")
    param_names = head[2:head.index("prop") + 1]
    # One pass over the table: the replicate, the parameters, the statistics.
    read = columns(table, ["replicate"] + param_names + merge.STATISTICS)
    replicates = read[:, 0]
    params = read[:, 1:1 + len(param_names)].copy()
    stats = read[:, 1 + len(param_names):].copy()
    del read
    spectrum = None
    if statistics != "table":
        names = spectrum_names(spectra)
        if not np.array_equal(columns(spectra, ["replicate"])[:, 0], replicates):
            raise DataError(f"{spectra}: its replicates are not those of {table}")
        spectrum = (names, columns(spectra, names))
    x, feature_names = features(stats, spectrum, statistics)
    return Model(model, params, param_names, x, feature_names, stats)


def load_observed(abcstat, spectrum_tsv, statistics):
    """The observed data's statistics as one row of the features."""
    with open(abcstat) as f:
        try:
            row = merge.abcstat_rows(f.read(), 1, abcstat)[0]
        except merge.MergeError as error:
            raise DataError(str(error))
    stats = np.array([[float(v) for v in row]])
    spectrum = None
    if statistics != "table":
        names = spectrum_names(spectrum_tsv)
        spectrum = (names, columns(spectrum_tsv, names))
    x, _ = features(stats, spectrum, statistics)
    return x[0], stats[0]


def usable(blocks, names):
    """Columns that vary among the finite values of the blocks taken together, and per block
    the rows finite in every such column; with the names of the constant columns."""
    low = np.full(len(names), np.inf)
    high = np.full(len(names), -np.inf)
    for block in blocks:
        finite = np.isfinite(block)
        low = np.minimum(low, np.where(finite, block, np.inf).min(axis=0, initial=np.inf))
        high = np.maximum(high, np.where(finite, block, -np.inf).max(axis=0, initial=-np.inf))
    keep = low < high
    rows = [np.all(np.isfinite(b[:, keep]), axis=1) for b in blocks]
    constant = [n for n, k in zip(names, keep) if not k]
    return keep, rows, constant


def mad_scale(values):
    """The median absolute deviation of each column (of finite rows)."""
    return np.median(np.abs(values - np.median(values, axis=0)), axis=0)


def distance_space(stats, observed):
    """The scaled statistics of the rejection steps, as in the model check: each column
    divided by its median absolute deviation over the rows given, columns of deviation 0
    (or not finite in the observed data) left out. Returns the scaled rows and observed
    point."""
    mads = mad_scale(stats)
    keep = (mads > 0) & np.isfinite(observed)
    if not keep.any():
        raise DataError("no statistic of the rejection distance varies over the replicates")
    return stats[:, keep] / mads[keep], observed[keep] / mads[keep]


def distances(scaled, point, block=65536):
    """Euclidean distance of each row to the point, a block of rows at a time."""
    out = np.empty(len(scaled))
    for first in range(0, len(scaled), block):
        out[first:first + block] = np.sqrt(((scaled[first:first + block] - point) ** 2).sum(axis=1))
    return out


def training_rows(count, limit, seed):
    """At most `limit` of `count` row indices, drawn without replacement, sorted."""
    if count <= limit:
        return np.arange(count)
    return np.sort(np.random.default_rng(seed).choice(count, size=limit, replace=False))


def accepted_count(tolerance, total):
    return min(total, max(1, int(math.ceil(tolerance * total))))
