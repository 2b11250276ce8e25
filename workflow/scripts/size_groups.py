"""Loci sampled with their own sample sizes. kelvar takes one pair of sizes a run, so the loci
are grouped by their pair, nA and nB, in the order of each group's first locus: each group is
a kelvar run of its own on the blocks of its loci, the spectra of the runs are put back in
locus order, and the merge projects each locus's spectrum to the common sizes of the summed
spectra (downsampling) before it sums the loci of a replicate.

study/groups.tsv holds the groups as a chunk reads them (groups_text): nA, nB and the loci,
one line a group. A chunk streams the blocks of each group to its own kelvar (GroupStreams)
and puts the runs' lines back in locus order in run_chunk.sh, with an awk that takes, for
each replicate, each locus's next line from the spectra of its group, a line at a time as
kelvar's files are read; in_locus_order is the same rule for the observed data's one
replicate."""

from typing import NamedTuple, Tuple

import downsampling
import errors


class Group(NamedTuple):
    """The loci of one pair of sample sizes, in locus order."""
    nA: int
    nB: int
    members: Tuple[int, ...]


def groups(sizes):
    """The Groups of the loci whose sample sizes are `sizes`, (nA, nB) a locus, in the order
    of their first locus."""
    found = {}
    for i, pair in enumerate(sizes):
        found.setdefault(tuple(pair), []).append(i)
    return [Group(na, nb, tuple(members)) for (na, nb), members in found.items()]


def of_study(study):
    """The Groups of the study's loci."""
    return groups([(locus.nA, locus.nB) for locus in study.loci])


def groups_text(found):
    """study/groups.tsv: nA, nB and the loci of each group, one line a group."""
    return "".join(f"{g.nA}\t{g.nB}\t{','.join(str(i) for i in g.members)}\n" for g in found)


def group_text(pieces, group):
    """The blocks of a group's loci, of `pieces` (the text of each locus's block, in locus
    order), as the group's kelvar reads them."""
    return "".join(pieces[i] for i in group.members)


def in_locus_order(texts, found):
    """The spectrum lines of the kelvar runs of one replicate, `texts` a run's output a
    group, in locus order."""
    lines = {}
    for text, group in zip(texts, found):
        given = text.split("\n")[:-1]
        if len(given) != len(group.members):
            raise errors.SimulationError(f"kelvar gave {len(given)} spectra for"
                                         f" {len(group.members)} loci")
        lines.update(zip(group.members, given))
    return "".join(lines[i] + "\n" for i in range(len(lines)))


def projected_sum(counts, sizes, target):
    """The spectra of the loci of a replicate (`counts`, the cells' texts of each locus),
    each projected from its sample sizes (`sizes`, (nA, nB) a locus) to the target sizes,
    summed, as the cells' texts."""
    total = [0.0] * ((target[0] + 1) * (target[1] + 1))
    for cells, locus_sizes in zip(counts, sizes):
        projected = downsampling.project([int(c) for c in cells], locus_sizes, target)
        total = [t + v for t, v in zip(total, projected)]
    return [downsampling.cell_text(v) for v in total]


class GroupStreams:
    """The streams of the kelvar runs, one per Group of loci: each gets the blocks of its
    loci. A run that stops is no longer written to, as tee does; its own message says why."""

    def __init__(self, found, paths, buffering):
        if len(paths) != len(found):
            raise errors.SimulationError(f"{len(paths)} streams for {len(found)} groups of loci")
        self.groups = found
        self.files = [open(p, "w", buffering=buffering) for p in paths]

    def write(self, pieces):
        for i, group in enumerate(self.groups):
            if self.files[i] is None:
                continue
            try:
                self.files[i].write(group_text(pieces, group))
            except BrokenPipeError:
                self.close(i)

    def close(self, i):
        try:
            self.files[i].close()
        except BrokenPipeError:
            pass
        self.files[i] = None

    def close_all(self):
        for i in range(len(self.files)):
            if self.files[i] is not None:
                self.close(i)
