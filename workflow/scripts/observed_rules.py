"""The rules that turn the alignment of one locus (a matrix of base codes, one row per
sequence, and the population of each row) into its sample: sequences left out for missing
data (above a limit, then those chosen out so that the locus keeps the most data), complete
deletion of columns, polarisation by the outgroup, the locus kept or not."""

import zlib
from collections import Counter
from dataclasses import dataclass, field

import numpy as np

BASES = "ACGT"
MISSING = 0  # the code of a missing character; every other code is a base
OUTGROUP = "outgroup"
# How sequences are kept at a locus: chosen per locus to keep the most data, all of those
# within the missing-data limit, or drawn per column among those called there.
MISSING_MODES = ("choose", "delete", "subsample")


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


def subsample_sizes(called_a, called_b, min_sequences):
    """Rule 2 with --missing subsample: the sequences of A and of B (a, b) drawn at every kept
    column, from the number of called sequences of each species per callable column: those
    that keep the most data (columns with at least a and b called, times a + b; of equal
    ones, the most sequences, then the most of A), at least min_sequences of a species (or
    all it has)."""
    listed_a, listed_b = called_a.shape[0], called_b.shape[0]
    count_a, count_b = called_a.sum(axis=0), called_b.sum(axis=0)
    columns = np.zeros((listed_a + 1, listed_b + 1), dtype=np.int64)
    np.add.at(columns, (count_a, count_b), 1)
    at_least = columns[::-1, ::-1].cumsum(axis=0).cumsum(axis=1)[::-1, ::-1]
    low_a, low_b = min(min_sequences, listed_a), min(min_sequences, listed_b)
    return max(((int(at_least[a, b]) * (a + b), a + b, a, b)
                for a in range(low_a, listed_a + 1) for b in range(low_b, listed_b + 1)))[2:]


def draw_rows(called, count, rng):
    """Per column, `count` of the rows called there drawn at random, in row order: an index
    array of shape (count, columns) (every column has at least `count` called rows)."""
    keys = rng.random(called.shape)
    keys[~called] = 2.0
    return np.sort(np.argsort(keys, axis=0, kind="stable")[:count], axis=0)


def subsample(matrix, populations, candidates, called, min_sequences, rng):
    """Rule 2 with --missing subsample on the candidate rows: the columns kept (a mask),
    the drawn sequences of A then B at them (a matrix of base codes) and their sizes."""
    drawn = []
    rows = {p: [i for i in candidates if populations[i] == p] for p in ("A", "B")}
    calls = {p: matrix[rows[p]] != MISSING for p in ("A", "B")}
    sizes = subsample_sizes(calls["A"][:, called], calls["B"][:, called], min_sequences)
    kept = called.copy()
    for p, size in zip(("A", "B"), sizes):
        kept &= calls[p].sum(axis=0) >= size
    for p, size in zip(("A", "B"), sizes):
        chosen = draw_rows(calls[p][:, kept], size, rng)
        drawn.append(matrix[rows[p]][:, kept][chosen, np.arange(chosen.shape[1])])
    return kept, np.vstack(drawn), sizes


def locus_generator(seed, name):
    """The generator of the draws of one locus, from the conversion's seed and the locus's
    name."""
    return np.random.default_rng([seed, zlib.crc32(name.encode("utf-8"))])


def locus_sample(matrix, populations, max_missing, min_sequences, missing="choose", rng=None):
    """The rules in order on one locus (at least one row of the outgroup); `missing` is
    "choose" (rule 2), "delete" (every sequence within the limit kept) or "subsample" (the
    sequences of each column drawn with the generator rng)."""
    if OUTGROUP not in populations:
        raise ValueError("a locus without an outgroup sequence")
    sample = LocusSample(columns=matrix.shape[1])
    sample.listed = {p: populations.count(p) for p in ("A", "B")}
    outgroup_rows = [i for i, p in enumerate(populations) if p == OUTGROUP]
    called = complete_columns(matrix[outgroup_rows])
    sample.callable = int(called.sum())
    sample.outgroup_missing = sample.columns - sample.callable
    sample.too_much_missing = sparse_rows(matrix, populations, max_missing)
    candidates = [i for i, p in enumerate(populations)
                  if p != OUTGROUP and i not in set(sample.too_much_missing)]
    if missing == "subsample":
        complete, ingroup, (sample.nA, sample.nB) = subsample(matrix, populations, candidates,
                                                              called, min_sequences, rng)
    else:
        if missing == "choose":
            sample.chosen_out = chosen_out_rows(matrix, populations, candidates, called,
                                                min_sequences)
        left = set(sample.chosen_out)
        rows = [i for p in ("A", "B") for i in candidates
                if populations[i] == p and i not in left]
        sample.nA = sum(populations[i] == "A" for i in rows)
        sample.nB = len(rows) - sample.nA
        complete = complete_columns(matrix[rows + outgroup_rows])
        ingroup = matrix[rows][:, complete]
    sample.missing_column = int((~complete).sum())
    return polarised(sample, ingroup, matrix[outgroup_rows][:, complete], min_sequences)


def polarised(sample, ingroup, outgroup, min_sequences):
    """Rules 4 and 5 on the ingroup and outgroup rows at the kept columns: the sites, the
    locus kept or not, and its haplotypes."""
    disagree, multiple, sites, derived = polarise(ingroup, outgroup)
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
