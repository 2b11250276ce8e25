"""A first check of the reference tables: leave-one-out model choice by plain rejection.
Replicates drawn from each model serve in turn as pseudo-observed data; the nearest
replicates of all the others (Euclidean distance on statistics scaled by their median
absolute deviation) vote for their model.

Usage: check.py STUDY_SEED PODS TOLERANCE OUT_TSV TABLE..."""

import itertools
import re
import sys

import numpy as np

import merge
import seeds


# Rows read and converted at a time: the tables are read into arrays of floats a block of
# lines at a time, never as one list of strings.
BLOCK_ROWS = 1 << 14


def count_rows(path):
    """Rows of a table below its header line."""
    lines, last = 0, b"\n"
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            lines, last = lines + block.count(b"\n"), block[-1:]
    return max(0, lines + (last != b"\n") - 1)


def renumbered(message, first):
    """numpy's message on a block of rows, its row numbers counted from the table's first."""
    return re.sub(r"at row (\d+)", lambda m: f"at row {int(m.group(1)) + first}", message)


def read_tables(paths, names):
    """The first column of the tables (the model of each row) as an array of strings, and
    the named columns as one array of float64 (NaN for values that are not finite); each
    table's columns are found by the names of its header. A table without one of the
    columns, or with a cell that is not a number, is refused (ValueError) with its name."""
    values = np.empty((sum(count_rows(p) for p in paths), len(names)))
    runs, filled = [], 0  # the labels as (label, rows) runs, in row order
    for path in paths:
        start = filled
        with open(path) as f:
            header = f.readline().rstrip("\n").split("\t")
            missing = [s for s in names if s not in header]
            if missing:
                raise ValueError(f"{path}: no column {', '.join(missing)}")
            columns = [header.index(s) for s in names]
            while True:
                block = [line.rstrip("\n") for line in itertools.islice(f, BLOCK_ROWS)]
                if not block:
                    break
                for label in (line.partition("\t")[0] for line in block):
                    if runs and runs[-1][0] == label:
                        runs[-1][1] += 1
                    else:
                        runs.append([label, 1])
                try:
                    values[filled:filled + len(block)] = np.loadtxt(
                        block, delimiter="\t", usecols=columns, comments=None, ndmin=2)
                except ValueError as error:
                    raise ValueError(f"{path}: {renumbered(str(error), filled - start)}")
                filled += len(block)
    labels = np.repeat(np.array([r[0] for r in runs], dtype=str), [r[1] for r in runs])
    return labels, values[:filled]


def read_table(path):
    """Models and statistics of a reference table (NaN for values that are not finite)."""
    return read_tables([path], merge.STATISTICS)


def usable(stats):
    """Columns with a median absolute deviation above 0, then rows finite in all of them;
    returns the scaled statistics, the row mask and the names of the dropped columns. The
    scaled statistics are written over `stats`, a block of rows at a time, so that a table
    of millions of rows is not copied."""
    mads = []
    for column in stats.T:
        finite = column[np.isfinite(column)]
        mads.append(np.median(np.abs(finite - np.median(finite))) if finite.size else 0.0)
    mads = np.array(mads)
    keep = mads > 0
    rows = np.empty(len(stats), dtype=bool)
    for start in range(0, len(stats), BLOCK_ROWS):
        block = stats[start:start + BLOCK_ROWS][:, keep]
        rows[start:start + BLOCK_ROWS] = np.all(np.isfinite(block), axis=1)
    dropped = [n for n, k in zip(merge.STATISTICS, keep) if not k]
    if not keep.any():
        return np.empty((0, 0)), rows, dropped
    # Row j of the result lies in memory at or before row j of stats, hence at or before
    # the rows still to be read.
    scaled = stats.reshape(-1)[:int(rows.sum()) * int(keep.sum())].reshape(-1, int(keep.sum()))
    done = 0
    for start in range(0, len(stats), BLOCK_ROWS):
        block = stats[start:start + BLOCK_ROWS][rows[start:start + BLOCK_ROWS]][:, keep]
        scaled[done:done + len(block)] = block / mads[keep]
        done += len(block)
    return scaled, rows, dropped


# Usable replicates each model needs: its pseudo-observed one left out, another of its own.
FEWEST = 2


def never_finite(labels, stats, models, dropped):
    """Per model, the statistics in use (not among `dropped`) that none of its replicates
    has finite."""
    used = [j for j, n in enumerate(merge.STATISTICS) if n not in dropped]
    return {m: [merge.STATISTICS[j] for j in used if not np.isfinite(stats[labels == m, j]).any()]
            for m in models}


def listed(names, most=6):
    """The names, comma-separated, the first `most` of a long list and how many more."""
    if len(names) <= most:
        return ", ".join(names)
    return f"{', '.join(names[:most])} and {len(names) - most} more"


def too_few(step, fewest, reason, counts, never=None):
    """The refusal of the models of `counts` (name: usable replicates) with fewer than
    `fewest`, or None: `reason` says what the step does with them, and `never` (name: the
    statistics in use that none of its replicates has finite, as of never_finite) why a
    model has fewer."""
    told = [f"{m} has {n}" + (f" ({listed(never[m])} not finite in any of its replicates)"
                              if never and never.get(m) else "")
            for m, n in counts.items() if n < fewest]
    if not told:
        return None
    return (f"{step} needs at least {fewest} replicates of each model finite in every statistic"
            f" it uses ({reason}): {', '.join(told)}")


def choose_pods(labels, models, pods, seed):
    """Up to `pods` row indices of each model, drawn without replacement, sorted."""
    rng = np.random.default_rng(seed)
    chosen = []
    for model in models:
        rows = np.flatnonzero(labels == model)
        chosen.extend(sorted(rng.choice(rows, size=min(pods, rows.size), replace=False)))
    return chosen


def distances(scaled, pod):
    """Euclidean distance of every row to row `pod`, a block of rows at a time."""
    distance = np.empty(len(scaled))
    for start in range(0, len(scaled), BLOCK_ROWS):
        block = scaled[start:start + BLOCK_ROWS]
        distance[start:start + len(block)] = np.sqrt(((block - scaled[pod]) ** 2).sum(axis=1))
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


def predict(scaled, labels, models, pod, accepted_count):
    """The model most frequent among the nearest replicates of `pod` (itself left out); a
    tie goes to the tied model of the nearest accepted replicate."""
    distance = distances(scaled, pod)
    distance[pod] = np.inf
    nearest = nearest_rows(distance, accepted_count)
    votes = {m: int(np.sum(labels[nearest] == m)) for m in models}
    best = max(votes.values())
    tied = {m for m, v in votes.items() if v == best}
    return next(labels[i] for i in nearest if labels[i] in tied)


def confusion(labels, scaled, models, pods, tolerance, seed):
    """Counts of true model (rows) by predicted model (columns)."""
    labels = np.asarray(labels)
    accepted_count = max(1, int(round(tolerance * (len(labels) - 1))))
    table = {t: {p: 0 for p in models} for t in models}
    for pod in choose_pods(labels, models, pods, seed):
        table[labels[pod]][predict(scaled, labels, models, pod, accepted_count)] += 1
    return table


def confusion_tsv(table, models):
    lines = ["true\t" + "\t".join(models)]
    lines += [t + "\t" + "\t".join(str(table[t][p]) for p in models) for t in models]
    return "\n".join(lines) + "\n"


def main(argv):
    try:
        return run(argv)
    except (ValueError, OSError) as error:
        print(f"check.py: {error}", file=sys.stderr)
        return 1


def run(argv):
    seed, pods, tolerance, out, paths = int(argv[1]), int(argv[2]), float(argv[3]), argv[4], argv[5:]
    labels, stats = read_tables(paths, merge.STATISTICS)
    first = np.unique(labels, return_index=True)[1]
    models = labels[np.sort(first)].tolist()  # in the order of the tables
    undefined = [n for n, column in zip(merge.STATISTICS, stats.T) if not np.isfinite(column).any()]
    scaled, rows, dropped = usable(stats)
    if scaled.shape[1] == 0:
        print(f"check.py: no statistic varies over the replicates of {', '.join(models)}: each is"
              " the same in at least half of them or not finite in any (as without segregating"
              " sites, with a theta of 0)", file=sys.stderr)
        return 1
    counts = {m: int(np.sum(labels[rows] == m)) for m in models}
    if min(counts.values()) < FEWEST:
        del scaled, stats  # written over by usable: the tables are read again to tell why
        labels, stats = read_tables(paths, merge.STATISTICS)
        refusal = too_few("the leave-one-out check", FEWEST, "one is left out, another of its"
                          " own must be found", counts, never_finite(labels, stats, models, dropped))
        print(f"check.py: {refusal}", file=sys.stderr)
        return 1
    table = confusion(labels[rows], scaled, models, pods, tolerance, seeds.pods_seed(seed))
    text = confusion_tsv(table, models)
    with open(out, "w") as f:
        f.write(text)
    if undefined:
        print(f"statistics left out (not finite in any replicate): {', '.join(undefined)}")
    shared = [n for n in dropped if n not in undefined]
    if shared:
        print("statistics left out (median absolute deviation 0: at least half of the"
              f" replicates share one value): {', '.join(shared)}")
    if not rows.all():
        print(f"replicates left out (statistics not finite): {int(np.sum(~rows))}")
    print(f"leave-one-out rejection, nearest {tolerance:.0%}: true model by predicted model")
    print(text, end="")
    for t in models:
        n = sum(table[t].values())
        print(f"{t}: {table[t][t]} of {n} classified correctly")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
