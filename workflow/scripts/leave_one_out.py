"""The leave-one-out check of model choice by plain rejection, on the statistics of the
reference tables: replicates drawn from each model serve in turn as pseudo-observed data; the
nearest replicates of all the others (Euclidean distance on statistics scaled by their median
absolute deviation) vote for their model. Statistics of no spread and rows not finite in the
others are left out first. The tables are measured from their spilled columns
(table_columns.Spilled) a column or a block of rows at a time, so that memory does not grow
with the number of tables; the functions of arrays held whole are the same computation, the
oracle of the spilled one."""

from dataclasses import dataclass
from typing import Dict, List

import numpy as np

import formats
import refusals
import seeds


class CheckRefused(Exception):
    """Tables the check cannot classify: nothing varies, or a model has too few usable
    replicates."""


class Scaled:
    """The usable rows of spilled tables (the row mask `rows`) in the columns `keep`, divided
    by their deviations `mads`: the numbers of usable(), a block of rows at a time."""

    def __init__(self, spilled, keep, mads, rows):
        self.spilled, self.keep, self.rows = spilled, keep, rows
        self.mads = mads[keep]

    def __len__(self):
        return int(self.rows.sum())

    def blocks(self):
        start = 0
        for block in self.spilled.blocks():
            yield block[self.rows[start:start + len(block)]][:, self.keep] / self.mads
            start += len(block)

    def take(self, places):
        """The rows at `places` (among the usable rows), in their order, from one pass."""
        places = np.asarray(places, dtype=np.int64)
        out = np.empty((len(places), len(self.mads)))
        start = 0
        for block in self.blocks():
            inside = (places >= start) & (places < start + len(block))
            out[inside] = block[places[inside] - start]
            start += len(block)
        return out


def column_deviation(column):
    """The median absolute deviation of a column's finite values (0 without any)."""
    finite = column[np.isfinite(column)]
    return np.median(np.abs(finite - np.median(finite))) if finite.size else 0.0


def usable(stats):
    """Columns with a median absolute deviation above 0, then rows finite in all of them;
    returns the scaled statistics, the row mask and the names of the dropped columns. The
    scaled statistics are written over `stats`, a block of rows at a time, so that a table
    of millions of rows is not copied."""
    mads = np.array([column_deviation(column) for column in stats.T])
    keep = mads > 0
    step = formats.BLOCK_ROWS
    rows = np.empty(len(stats), dtype=bool)
    for start in range(0, len(stats), step):
        block = stats[start:start + step][:, keep]
        rows[start:start + step] = np.all(np.isfinite(block), axis=1)
    dropped = [n for n, k in zip(formats.STATISTICS, keep) if not k]
    if not keep.any():
        return np.empty((0, 0)), rows, dropped
    # Row j of the result lies in memory at or before row j of stats, hence at or before
    # the rows still to be read.
    scaled = stats.reshape(-1)[:int(rows.sum()) * int(keep.sum())].reshape(-1, int(keep.sum()))
    done = 0
    for start in range(0, len(stats), step):
        block = stats[start:start + step][rows[start:start + step]][:, keep]
        scaled[done:done + len(block)] = block / mads[keep]
        done += len(block)
    return scaled, rows, dropped


# Usable replicates each model needs: its pseudo-observed one left out, another of its own.
FEWEST = 2


def never_finite(by_model, models, dropped):
    """Per model, the statistics in use (not among `dropped`) that none of its replicates
    has finite, from `by_model` (statistics by models: whether any of its values is finite)."""
    used = [j for j, n in enumerate(formats.STATISTICS) if n not in dropped]
    return {m: [formats.STATISTICS[j] for j in used if not by_model[j, i]]
            for i, m in enumerate(models)}


def choose_pods(labels, models, pods, seed):
    """Up to `pods` row indices of each model, drawn without replacement, sorted."""
    rng = np.random.default_rng(seed)
    chosen = []
    for model in models:
        rows = np.flatnonzero(labels == model)
        chosen.extend(sorted(rng.choice(rows, size=min(pods, rows.size), replace=False)))
    return chosen


def row_blocks(scaled):
    """The rows of `scaled` (an array, or Scaled rows) a block at a time."""
    if isinstance(scaled, Scaled):
        return scaled.blocks()
    step = formats.BLOCK_ROWS
    return (scaled[start:start + step] for start in range(0, len(scaled), step))


def rows_at(scaled, places):
    """The rows of `scaled` at `places`."""
    if isinstance(scaled, Scaled):
        return scaled.take(places)
    return scaled[np.asarray(places, dtype=np.int64)]


def distances(scaled, pods, points=None):
    """Euclidean distance of every row to each row of `pods` (their rows `points` when
    given), a row of the result per pod, computed a block of rows at a time."""
    points = rows_at(scaled, pods) if points is None else points
    distance = np.empty((len(pods), len(scaled)))
    start = 0
    for block in row_blocks(scaled):
        for row, point in zip(distance, points):
            row[start:start + len(block)] = np.sqrt(((block - point) ** 2).sum(axis=1))
        start += len(block)
    return distance


def nearest_rows(distance, count):
    """The `count` rows of smallest distance, nearest first, ties in row order (as a stable
    sort of all rows gives them), sorting only the rows within the count-th distance."""
    if count >= len(distance):
        return np.argsort(distance, kind="stable")[:count]
    bound = np.partition(distance, count - 1)[count - 1]
    if np.isnan(bound):
        return np.argsort(distance, kind="stable")[:count]
    within = np.flatnonzero(distance <= bound)
    return within[np.argsort(distance[within], kind="stable")][:count]


def vote(distance, labels, models, pod, accepted_count):
    """The model most frequent among the nearest replicates of `pod` (itself left out, its
    entry of `distance` written over); a tie goes to the tied model of the nearest accepted
    replicate."""
    distance[pod] = np.inf
    nearest = nearest_rows(distance, accepted_count)
    votes = {m: int(np.sum(labels[nearest] == m)) for m in models}
    best = max(votes.values())
    tied = {m for m, v in votes.items() if v == best}
    return next(labels[i] for i in nearest if labels[i] in tied)


def predict(scaled, labels, models, pod, accepted_count):
    """The vote of the nearest replicates of `pod`."""
    return vote(distances(scaled, [pod])[0], labels, models, pod, accepted_count)


# The rows of distances held at once, in bytes: the pseudo-observed replicates are measured
# against the table in batches, a pass over its rows a batch.
BATCH_BYTES = 1 << 27


def confusion(labels, scaled, models, pods, tolerance, seed):
    """Counts of true model (rows) by predicted model (columns)."""
    labels = np.asarray(labels)
    accepted_count = max(1, int(round(tolerance * (len(labels) - 1))))
    table = {t: {p: 0 for p in models} for t in models}
    chosen = choose_pods(labels, models, pods, seed)
    points = rows_at(scaled, chosen)
    batch = max(1, BATCH_BYTES // (8 * max(1, len(labels))))
    for first in range(0, len(chosen), batch):
        some = chosen[first:first + batch]
        for pod, distance in zip(some, distances(scaled, some, points[first:first + batch])):
            table[labels[pod]][vote(distance, labels, models, pod, accepted_count)] += 1
    return table


def summaries(spilled, codes, count):
    """Per statistic, its median absolute deviation, and whether any value of each of the
    `count` models (the codes of the rows) is finite (statistics by models)."""
    mads, by_model = [], []
    for j in range(spilled.width):
        column = spilled.column(j)
        finite = np.isfinite(column)
        mads.append(column_deviation(column))
        by_model.append(np.bincount(codes[finite], minlength=count) > 0)
        del column, finite
    return np.array(mads), np.array(by_model).reshape(-1, count)


def finite_rows(spilled, keep):
    """Whether each row is finite in every statistic of the mask `keep`."""
    rows = np.empty(sum(spilled.counts), dtype=bool)
    start = 0
    for block in spilled.blocks():
        rows[start:start + len(block)] = np.all(np.isfinite(block[:, keep]), axis=1)
        start += len(block)
    return rows


@dataclass(frozen=True)
class Check:
    """The check's result: the models in the order of the tables, the counts of true model by
    predicted model, the statistics left out as not finite in any replicate and those left out
    as of median absolute deviation 0 though finite somewhere, and the replicates left out as
    not finite in a statistic in use."""
    models: List[str]
    table: Dict[str, Dict[str, int]]
    undefined: List[str]
    shared: List[str]
    rows_left_out: int


def check(spilled, study_seed, pods, tolerance):
    """The check of the spilled tables, up to `pods` pseudo-observed replicates of each model
    drawn from the study seed, the nearest `tolerance` of the replicates voting; CheckRefused
    when nothing varies or a model has fewer than FEWEST usable replicates."""
    models = spilled.models()  # in the order of the tables
    codes = spilled.codes(models)
    mads, by_model = summaries(spilled, codes, len(models))
    undefined = [n for n, found in zip(formats.STATISTICS, by_model) if not found.any()]
    keep = mads > 0
    dropped = [n for n, k in zip(formats.STATISTICS, keep) if not k]
    if not keep.any():
        raise CheckRefused(f"no statistic varies over the replicates of {', '.join(models)}:"
                           " each is the same in at least half of them or not finite in any"
                           " (as without segregating sites, with a theta of 0)")
    rows = finite_rows(spilled, keep)
    counts = {m: int(np.sum(codes[rows] == i)) for i, m in enumerate(models)}
    if min(counts.values()) < FEWEST:
        raise CheckRefused(refusals.too_few(
            "the leave-one-out check", FEWEST, "one is left out, another of its own must be"
            " found", counts, never_finite(by_model, models, dropped)))
    indices = list(range(len(models)))
    found = confusion(codes[rows], Scaled(spilled, keep, mads, rows), indices, pods, tolerance,
                      seeds.pods_seed(study_seed))
    table = {models[t]: {models[p]: found[t][p] for p in indices} for t in indices}
    return Check(models=models, table=table, undefined=undefined,
                 shared=[n for n in dropped if n not in undefined],
                 rows_left_out=int(np.sum(~rows)))
