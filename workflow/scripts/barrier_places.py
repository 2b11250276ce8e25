"""Where the barrier scan's loci lie: each locus's name, contig, start and end, from a BED
file (its regions named as the observed data name their loci), else from a name of the form
chrom:start-end; and the loci's places along one axis of the genome, the contigs one after
another."""

import re

import numpy as np

REGION = re.compile(r"(.+):([0-9]+)-([0-9]+)")


def bed_regions(path):
    """name -> (contig, start, end) of the regions of a BED file, named as the observed
    data's loci are (by the fourth column, else chrom:start-end)."""
    regions = {}
    with open(path) as f:
        for line in f:
            if not line.strip() or line.startswith(("#", "track", "browser")):
                continue
            fields = line.rstrip("\n").split("\t")
            if len(fields) < 3:
                continue
            name = fields[3].strip() if len(fields) > 3 and fields[3].strip() else \
                f"{fields[0]}:{fields[1]}-{fields[2]}"
            regions[name] = (fields[0], fields[1], fields[2])
    return regions


def locus_places(loci, bed=None):
    """(name, contig, start, end) of every locus (study_object.Locus): from the BED, else
    from a name of the form chrom:start-end, else its name with contig, start and end NA."""
    regions = bed_regions(bed) if bed else {}
    out = []
    for i, locus in enumerate(loci):
        name = locus.label(i)
        place = regions.get(name)
        found = REGION.fullmatch(name)
        if place is None and found:
            place = found.groups()
        out.append((name,) + (tuple(place) if place else ("NA", "NA", "NA")))
    return out


def genome_axis(places):
    """The x position of every locus along the genome, the contigs one after another in
    the order of their first locus with a gap between them, and the contigs' (middle,
    name); by locus order when a locus has no position."""
    if any(p[1] == "NA" for p in places):
        return np.arange(len(places), dtype=float), []
    contigs = {}
    for name, contig, start, end in places:
        span = contigs.setdefault(contig, [int(start), int(end)])
        span[0], span[1] = min(span[0], int(start)), max(span[1], int(end))
    total = sum(e - s for s, e in contigs.values())
    gap = 0.02 * total
    offset, at, ticks = 0.0, {}, []
    for contig, (s, e) in contigs.items():
        at[contig] = offset - s
        ticks.append((offset + (e - s) / 2, contig))
        offset += (e - s) + gap
    x = np.array([at[c] + (int(s) + int(e)) / 2 for _, c, s, e in places])
    return x, ticks
