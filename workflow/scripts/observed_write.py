"""Writes the observed sample of the kept loci: the ms blocks, the run description of
spstats, the locus table and the filtering table, all or none of them (each written to a
temporary name, the names replaced only when every file is complete)."""

import os

import study

SLASH_LINE = "// " + " ".join(["0"] * 12)
LOCI_HEADER = ("locus", "length", "nA", "nB", "segregating", "divergence")
FILTERING_HEADER = ("locus", "columns", "sequences", "unlisted", "too_much_missing",
                    "sequences_left_out", "missing_column", "outgroup_disagreement",
                    "more_than_two_bases", "length", "nA", "nB", "locus_left_out")


def positions(site_indices, length):
    """ms-like positions in (0, 1): site k of the L sites at (k + 0.5) / L, with as many
    decimals as L has digits (at least four), so that no two are printed alike."""
    decimals = max(4, len(str(length)))
    return " ".join(f"{(k + 0.5) / length:.{decimals}f}" for k in site_indices)


def ms_block(sample):
    """One locus as spstats and kelvar read it, after an empty line."""
    lines = ["", SLASH_LINE, f"segsites: {sample.segregating}"]
    if sample.segregating:
        lines.append("positions: " + positions(sample.site_indices, sample.length))
        lines += sample.haplotypes
    return "\n".join(lines) + "\n"


def table(header, rows):
    return "".join("\t".join(str(v) for v in row) + "\n" for row in [header] + rows)


def loci_table(kept):
    """kept: (name, sample) pairs of the kept loci."""
    return table(LOCI_HEADER, [(name, s.length, s.nA, s.nB, s.segregating, repr(s.divergence))
                               for name, s in kept])


def filtering_table(loci):
    """loci: (alignment, sample) pairs of every input locus."""
    rows = []
    for alignment, s in loci:
        dropped = ",".join(alignment.names[i] for i in s.too_much_missing)
        rows.append((alignment.name, s.columns, len(alignment.names), alignment.unlisted,
                     len(s.too_much_missing), dropped, s.missing_column, s.outgroup_disagreement,
                     s.more_than_two_bases, s.length, s.nA, s.nB, s.left_out))
    return table(FILTERING_HEADER, rows)


def output_files(loci):
    """The four files of DIR, by name, from the (alignment, sample) pairs of every locus."""
    kept = [(a.name, s) for a, s in loci if not s.left_out]
    description = [{"nA": s.nA, "nB": s.nB, "length": s.length} for _, s in kept]
    return {
        "samples.ms": "".join(ms_block(s) for _, s in kept),
        "spinput.txt": study.run_description(description, 1, "samples.ms"),
        "loci.tsv": loci_table(kept),
        "filtering.tsv": filtering_table(loci),
    }


def write_all(folder, files):
    """Writes the files in the folder (made when missing), each to a temporary name first;
    the names are replaced only when all are written. On failure nothing is left."""
    os.makedirs(folder, exist_ok=True)
    temporary = {name: os.path.join(folder, f".{name}.{os.getpid()}.tmp") for name in files}
    try:
        for name, text in files.items():
            with open(temporary[name], "w") as f:
                f.write(text)
        for name in files:
            os.replace(temporary[name], os.path.join(folder, name))
    finally:
        for path in temporary.values():
            if os.path.exists(path):
                os.remove(path)
