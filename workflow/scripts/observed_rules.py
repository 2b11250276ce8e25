"""The rules that turn the alignment of one locus (a matrix of base codes, one row per
sequence, and the population of each row) into its sample: sequences left out for missing
data, complete deletion of columns, polarisation by the outgroup, the locus kept or not."""

from dataclasses import dataclass, field

import numpy as np

BASES = "ACGT"
MISSING = 0  # the code of a missing character; every other code is a base
OUTGROUP = "outgroup"


@dataclass
class LocusSample:
    """What the rules make of one locus. `haplotypes`: one string of 0/1 per sequence of A,
    then of B, in input order, one character per segregating site; `site_indices`: the index
    of each segregating site among the `length` sites of the locus."""
    columns: int
    too_much_missing: list = field(default_factory=list)  # rows left out by rule 1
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


def complete_columns(matrix):
    """Rule 2: the columns at which every row has a base."""
    return (matrix != MISSING).all(axis=0)


def distinct_bases(matrix):
    """Per column, the number of different bases among the rows."""
    return sum((matrix == code).any(axis=0).astype(int) for code in np.unique(matrix))


def polarise(ingroup, outgroup):
    """Rule 3 on complete columns: (outgroup disagreement, more than two bases, site) masks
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
    """Rule 4: why the locus is left out, or the empty string."""
    if sample.nA < min_sequences:
        return f"fewer than {min_sequences} sequences of A"
    if sample.nB < min_sequences:
        return f"fewer than {min_sequences} sequences of B"
    if sample.length == 0:
        return "no site"
    return ""


def locus_sample(matrix, populations, max_missing, min_sequences):
    """The rules in order on one locus (at least one row of the outgroup)."""
    if OUTGROUP not in populations:
        raise ValueError("a locus without an outgroup sequence")
    sample = LocusSample(columns=matrix.shape[1])
    sample.too_much_missing = sparse_rows(matrix, populations, max_missing)
    left = set(sample.too_much_missing)
    rows_of = {p: [i for i, q in enumerate(populations) if q == p and i not in left]
               for p in ("A", "B", OUTGROUP)}
    ingroup_rows = rows_of["A"] + rows_of["B"]
    sample.nA, sample.nB = len(rows_of["A"]), len(rows_of["B"])
    complete = complete_columns(matrix[ingroup_rows + rows_of[OUTGROUP]])
    sample.missing_column = int((~complete).sum())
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
