"""The rules that turn the alignment of one locus (a matrix of base codes, one row per
sequence, and the population of each row) into its sample: sequences left out for missing
data (above a limit, then those chosen out so that the locus keeps the most data), complete
deletion of columns, polarisation by the outgroup, the locus kept or not."""

from collections import Counter
from dataclasses import dataclass, field

import numpy as np

BASES = "ACGT"
MISSING = 0  # the code of a missing character; every other code is a base
OUTGROUP = "outgroup"
# How sequences are kept at a locus: chosen per locus to keep the most data, or all of
# those within the missing-data limit.
MISSING_MODES = ("choose", "delete")


@dataclass
class LocusSample:
    """What the rules make of one locus. `haplotypes`: one string of 0/1 per sequence of A,
    then of B, in input order, one character per segregating site; `site_indices`: the index
    of each segregating site among the `length` sites of the locus."""
    columns: int
    too_much_missing: list = field(default_factory=list)  # rows left out by rule 1
    chosen_out: list = field(default_factory=list)  # rows left out by rule 2
    callable: int = 0  # columns at which every outgroup sequence has a base
    outgroup_missing: int = 0  # columns of missing_column at which an outgroup sequence misses
    listed: dict = field(default_factory=dict)  # sequences of A and of B in the alignment
    missing_column: int = 0
    outgroup_disagreement: int = 0
    more_than_two_bases: int = 0
    length: int = 0
    nA: int = 0
    nB: int = 0
    haplotypes: list = field(default_factory=list)
    site_indices: list = field(default_factory=list)
    divergence: float = 0.0
    left_out: str = ""  # why the locus is left out; empty when it is kept

    @property
    def segregating(self):
        return len(self.site_indices)


def sparse_rows(matrix, populations, max_missing):
    """Rule 1: the rows of species A or B whose fraction of missing columns is above
    max_missing."""
    columns = matrix.shape[1]
    missing = (matrix == MISSING).sum(axis=1)
    return [i for i, p in enumerate(populations)
            if p != OUTGROUP and columns and missing[i] / columns > max_missing]


def kept_data(missing, rows):
    """The data that the rows keep: their complete columns times their number."""
    return int((~missing[rows].any(axis=0)).sum()) * len(rows)


def removal_path(missing, species, min_sequences):
    """The rows kept by taking rows out one at a time, each time the one whose removal
    leaves the most complete columns (of equal ones, the row missing most, then the last),
    while its species keeps more than min_sequences: the rows of the step that keeps the
    most data (the earliest of equal ones)."""
    kept = list(range(missing.shape[0]))
    gaps = missing.sum(axis=0)
    complete = int((gaps == 0).sum())
    own = missing.sum(axis=1)
    best, best_rows = complete * len(kept), list(kept)
    while True:
        counts = Counter(species[i] for i in kept)
        removable = [i for i in kept if counts[species[i]] > min_sequences]
        if not removable:
            return best_rows
        gains = missing[removable][:, gaps == 1].sum(axis=1)
        _, _, row, gain = max((int(g), int(own[i]), i, int(g)) for i, g in zip(removable, gains))
        kept.remove(row)
        gaps = gaps - missing[row]
        complete += gain
        if complete * len(kept) > best:
            best, best_rows = complete * len(kept), list(kept)


def addition_path(missing, species, min_sequences):
    """The rows kept by adding rows one at a time, first up to min_sequences of each
    species, each time the one that loses the fewest complete columns (of equal ones, the
    row missing least, then the first): the rows of the step, once both species have their
    minimum, that keeps the most data (the earliest of equal ones)."""
    need = {p: min(min_sequences, species.count(p)) for p in set(species)}
    kept, left = [], list(range(missing.shape[0]))
    holes = np.zeros(missing.shape[1], dtype=bool)
    own = missing.sum(axis=1)
    best, best_rows = -1, list(left)
    while left:
        counts = Counter(species[i] for i in kept)
        pool = [i for i in left if counts[species[i]] < need[species[i]]] or left
        losses = (missing[pool] & ~holes).sum(axis=1)
        _, _, row = min((int(n), int(own[i]), i) for i, n in zip(pool, losses))
        kept.append(row)
        left.remove(row)
        holes |= missing[row]
        counts[species[row]] += 1
        if all(counts[p] >= n for p, n in need.items()):
            data = int((~holes).sum()) * len(kept)
            if data > best:
                best, best_rows = data, sorted(kept)
    return best_rows


def choose_rows(missing, species, min_sequences):
    """Rule 2: the rows kept, from a boolean matrix of the missing calls of the candidate
    rows at the callable columns and the species of each row: those of the removal path or
    of the addition path that keep more data (complete columns times rows; the removal
    path's when equal), at least min_sequences of a species (or all it has). In order."""
    removed = removal_path(missing, species, min_sequences)
    added = addition_path(missing, species, min_sequences)
    return added if kept_data(missing, added) > kept_data(missing, removed) else removed


def complete_columns(matrix):
    """Rule 3: the columns at which every row has a base."""
    return (matrix != MISSING).all(axis=0)


def distinct_bases(matrix):
    """Per column, the number of different bases among the rows."""
    return sum((matrix == code).any(axis=0).astype(int) for code in np.unique(matrix))


def polarise(ingroup, outgroup):
    """Rule 4 on complete columns: (outgroup disagreement, more than two bases, site) masks
    and the derived states (ingroup base not the outgroup's) at the sites."""
    ancestral = outgroup[0]
    disagree = (outgroup != ancestral).any(axis=0)
    multiple = ~disagree & (distinct_bases(np.vstack([ingroup, outgroup])) > 2)
    sites = ~disagree & ~multiple
    derived = ingroup[:, sites] != ancestral[sites]
    return disagree, multiple, sites, derived


def segregating_sites(derived):
    """The sites at which the sequences of A and B do not all carry one base; with at most
    two bases, one of them the outgroup's, these are the columns where derived varies."""
    if derived.shape[0] == 0:
        return np.zeros(derived.shape[1], dtype=bool)
    return (derived != derived[0]).any(axis=0)


def verdict(sample, min_sequences):
    """Rule 5: why the locus is left out, or the empty string."""
    if sample.nA < min_sequences:
        return f"fewer than {min_sequences} sequences of A"
    if sample.nB < min_sequences:
        return f"fewer than {min_sequences} sequences of B"
    if sample.length == 0:
        return "no site"
    return ""


def chosen_out_rows(matrix, populations, candidates, called, min_sequences):
    """Rule 2 on the candidate rows (of A and B) at the callable columns: the rows that the
    choice leaves out."""
    missing = matrix[candidates][:, called] == MISSING
    kept = set(choose_rows(missing, [populations[i] for i in candidates], min_sequences))
    return [row for k, row in enumerate(candidates) if k not in kept]


def locus_sample(matrix, populations, max_missing, min_sequences, missing="choose"):
    """The rules in order on one locus (at least one row of the outgroup); `missing` is
    "choose" (rule 2) or "delete" (every sequence within the limit kept)."""
    if OUTGROUP not in populations:
        raise ValueError("a locus without an outgroup sequence")
    sample = LocusSample(columns=matrix.shape[1])
    sample.listed = {p: populations.count(p) for p in ("A", "B")}
    outgroup_rows = [i for i, p in enumerate(populations) if p == OUTGROUP]
    called = complete_columns(matrix[outgroup_rows])
    sample.callable = int(called.sum())
    sample.too_much_missing = sparse_rows(matrix, populations, max_missing)
    if missing == "choose":
        candidates = [i for i, p in enumerate(populations)
                      if p != OUTGROUP and i not in set(sample.too_much_missing)]
        sample.chosen_out = chosen_out_rows(matrix, populations, candidates, called,
                                            min_sequences)
    left = set(sample.too_much_missing) | set(sample.chosen_out)
    rows_of = {p: [i for i, q in enumerate(populations) if q == p and i not in left]
               for p in ("A", "B", OUTGROUP)}
    ingroup_rows = rows_of["A"] + rows_of["B"]
    sample.nA, sample.nB = len(rows_of["A"]), len(rows_of["B"])
    complete = complete_columns(matrix[ingroup_rows + rows_of[OUTGROUP]])
    sample.missing_column = int((~complete).sum())
    sample.outgroup_missing = sample.columns - sample.callable
    ingroup = matrix[ingroup_rows][:, complete]
    disagree, multiple, sites, derived = polarise(ingroup, matrix[rows_of[OUTGROUP]][:, complete])
    sample.outgroup_disagreement = int(disagree.sum())
    sample.more_than_two_bases = int(multiple.sum())
    sample.length = int(sites.sum())
    sample.left_out = verdict(sample, min_sequences)
    if sample.left_out:
        return sample
    segregating = segregating_sites(derived)
    sample.site_indices = np.flatnonzero(segregating).tolist()
    characters = np.where(derived[:, segregating], ord("1"), ord("0")).astype(np.uint8)
    sample.haplotypes = [row.tobytes().decode("ascii") for row in characters]
    sample.divergence = float(derived.sum()) / (derived.shape[0] * sample.length)
    return sample
