"""A first check of the reference tables: leave-one-out model choice by plain rejection.
Replicates drawn from each model serve in turn as pseudo-observed data; the nearest
replicates of all the others (Euclidean distance on statistics scaled by their median
absolute deviation) vote for their model.

Usage: check.py STUDY_SEED PODS TOLERANCE OUT_TSV TABLE..."""

import sys

import numpy as np

import merge
import seeds


def read_table(path):
    """Models and statistics of a reference table (NaN for values that are not finite)."""
    with open(path) as f:
        header = f.readline().rstrip("\n").split("\t")
        columns = [header.index(s) for s in merge.STATISTICS]
        labels, values = [], []
        for line in f:
            cells = line.rstrip("\n").split("\t")
            labels.append(cells[0])
            values.append([float(cells[c]) for c in columns])
    return labels, np.array(values, dtype=float).reshape(len(values), len(columns))


def usable(stats):
    """Columns with a median absolute deviation above 0, then rows finite in all of them;
    returns the scaled statistics, the row mask and the names of the dropped columns."""
    mads = []
    for column in stats.T:
        finite = column[np.isfinite(column)]
        mads.append(np.median(np.abs(finite - np.median(finite))) if finite.size else 0.0)
    mads = np.array(mads)
    keep = mads > 0
    rows = np.all(np.isfinite(stats[:, keep]), axis=1)
    dropped = [n for n, k in zip(merge.STATISTICS, keep) if not k]
    return stats[rows][:, keep] / mads[keep], rows, dropped


def choose_pods(labels, models, pods, seed):
    """Up to `pods` row indices of each model, drawn without replacement, sorted."""
    rng = np.random.default_rng(seed)
    chosen = []
    for model in models:
        rows = np.flatnonzero(labels == model)
        chosen.extend(sorted(rng.choice(rows, size=min(pods, rows.size), replace=False)))
    return chosen


def predict(scaled, labels, models, pod, accepted_count):
    """The model most frequent among the nearest replicates of `pod` (itself left out); a
    tie goes to the tied model of the nearest accepted replicate."""
    distance = np.sqrt(((scaled - scaled[pod]) ** 2).sum(axis=1))
    distance[pod] = np.inf
    nearest = np.argsort(distance, kind="stable")[:accepted_count]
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
    seed, pods, tolerance, out, paths = int(argv[1]), int(argv[2]), float(argv[3]), argv[4], argv[5:]
    labels, stats = [], []
    for path in paths:
        l, s = read_table(path)
        labels += l
        stats.append(s)
    stats = np.vstack(stats)
    models = list(dict.fromkeys(labels))
    scaled, rows, dropped = usable(stats)
    if scaled.shape[1] == 0:
        print("check.py: no statistic varies over the replicates", file=sys.stderr)
        return 1
    kept_labels = [l for l, r in zip(labels, rows) if r]
    table = confusion(kept_labels, scaled, models, pods, tolerance, seeds.pods_seed(seed))
    text = confusion_tsv(table, models)
    with open(out, "w") as f:
        f.write(text)
    if dropped:
        print("statistics left out (median absolute deviation 0: at least half of the"
              f" replicates share one value): {', '.join(dropped)}")
    if not all(rows):
        print(f"replicates left out (statistics not finite): {int(np.sum(~rows))}")
    print(f"leave-one-out rejection, nearest {tolerance:.0%}: true model by predicted model")
    print(text, end="")
    for t in models:
        n = sum(table[t].values())
        print(f"{t}: {table[t][t]} of {n} classified correctly")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
