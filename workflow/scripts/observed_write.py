"""Writes the observed sample of the kept loci: the ms blocks, the run description of
spstats, the locus table, the filtering table and its totals, all or none of them (each
written to a temporary name, the names replaced only when every file is complete); and the
account of the filtering that the conversion prints."""

import os

import formats

SLASH_LINE = "// " + " ".join(["0"] * 12)
LOCI_HEADER = ("locus", "length", "nA", "nB", "segregating", "divergence")
FILTERING_HEADER = ("locus", "columns", "sequences", "unlisted", "too_much_missing",
                    "sequences_left_out", "missing_column", "outgroup_disagreement",
                    "more_than_two_bases", "length", "nA", "nB", "locus_left_out",
                    "callable", "outgroup_missing", "sequences_A", "sequences_B", "chosen_out",
                    "sequences_chosen_out", "callable_kept")
# The totals of filtering_summary.tsv: column counts over every input locus (those of the
# loci left out counted as such), sequences kept over the kept loci.
SUMMARY_HEADER = ("loci", "loci_kept", "columns", "callable", "missing_column",
                  "outgroup_missing", "outgroup_disagreement", "more_than_two_bases",
                  "locus_left_out", "length", "callable_kept", "sequences_A", "sequences_B",
                  "nA_min", "nA_max", "nB_min", "nB_max")
SHORT_OF_CALLABLE = 0.5  # a kept locus with fewer of its callable columns is warned of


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


def share(part, whole):
    """part / whole with four decimals, empty when whole is 0."""
    return f"{part / whole:.4f}" if whole else ""


def filtering_table(loci):
    """loci: (alignment, sample) pairs of every input locus."""
    rows = []
    for alignment, s in loci:
        dropped = ",".join(alignment.names[i] for i in s.too_much_missing)
        chosen_out = ",".join(alignment.names[i] for i in s.chosen_out)
        rows.append((alignment.name, s.columns, len(alignment.names), alignment.unlisted,
                     len(s.too_much_missing), dropped, s.missing_column, s.outgroup_disagreement,
                     s.more_than_two_bases, s.length, s.nA, s.nB, s.left_out,
                     s.callable, s.outgroup_missing, s.listed["A"], s.listed["B"],
                     len(s.chosen_out), chosen_out, share(s.length, s.callable)))
    return table(FILTERING_HEADER, rows)


def totals(samples):
    """The values of SUMMARY_HEADER, by name, from the samples of every input locus."""
    kept = [s for s in samples if not s.left_out]
    total = {key: sum(getattr(s, key) for s in kept)
             for key in ("missing_column", "outgroup_missing", "outgroup_disagreement",
                         "more_than_two_bases", "length")}
    total.update(loci=len(samples), loci_kept=len(kept),
                 columns=sum(s.columns for s in samples),
                 callable=sum(s.callable for s in samples),
                 locus_left_out=sum(s.columns for s in samples if s.left_out),
                 sequences_A=max(s.listed["A"] for s in samples),
                 sequences_B=max(s.listed["B"] for s in samples))
    total["callable_kept"] = share(total["length"], total["callable"])
    for key in ("nA", "nB"):
        sizes = [getattr(s, key) for s in kept] or [0]
        total[f"{key}_min"], total[f"{key}_max"] = min(sizes), max(sizes)
    return total


def summary_table(samples):
    total = totals(samples)
    return table(SUMMARY_HEADER, [tuple(total[key] for key in SUMMARY_HEADER)])


def percent(part, whole, what=""):
    """ (P % WHAT) with one decimal, empty when whole is 0."""
    return f" ({100 * part / whole:.1f} %{what})" if whole else ""


def sizes_text(low, high, listed):
    return f"{low} of {listed}" if low == high else f"{low}-{high} of {listed}"


def columns_text(columns, called, kept, dropped):
    """columns: in, callable, kept and dropped by reason (dropped: missing_column,
    outgroup_missing, outgroup_disagreement, more_than_two_bases)."""
    missing, outgroup, disagree, multiple = dropped
    return (f"{columns} columns, {called} callable (outgroup called), {kept} kept"
            f"{percent(kept, called, ' of callable')}; dropped: {missing} missing data"
            f" ({outgroup} where the outgroup misses), {disagree} outgroup disagreement,"
            f" {multiple} more than two bases")


def locus_line(name, s):
    sequences = f"sequences A {s.nA} of {s.listed['A']}, B {s.nB} of {s.listed['B']}"
    if s.left_out:
        return (f"locus {name}: left out ({s.left_out}), its {s.columns} columns with it"
                f" ({s.callable} callable); {sequences}")
    return f"locus {name}: " + columns_text(s.columns, s.callable, s.length, (
        s.missing_column, s.outgroup_missing, s.outgroup_disagreement,
        s.more_than_two_bases)) + f"; {sequences}"


def account_lines(loci, out):
    """What the conversion prints: a line per input locus, the totals, a warning per kept
    locus that keeps fewer than half of its callable columns, and where the tables are."""
    samples = [s for _, s in loci]
    lines = [locus_line(a.name, s) for a, s in loci]
    t = totals(samples)
    text = columns_text(t["columns"], t["callable"], t["length"],
                        (t["missing_column"], t["outgroup_missing"], t["outgroup_disagreement"],
                         t["more_than_two_bases"]))
    lines.append(f"total: {text}, {t['locus_left_out']} in loci left out; sequences per kept"
                 f" locus A {sizes_text(t['nA_min'], t['nA_max'], t['sequences_A'])},"
                 f" B {sizes_text(t['nB_min'], t['nB_max'], t['sequences_B'])}")
    for a, s in loci:
        if not s.left_out and s.length < SHORT_OF_CALLABLE * s.callable:
            lines.append(f"warning: locus {a.name} keeps {s.length} of its {s.callable} callable"
                         f" columns{percent(s.length, s.callable)}, fewer than half")
    lines.append(f"{t['loci_kept']} of {t['loci']} loci kept; see {out}/filtering.tsv and"
                 " filtering_summary.tsv")
    return lines


def output_files(loci):
    """The five files of DIR, by name, from the (alignment, sample) pairs of every locus."""
    kept = [(a.name, s) for a, s in loci if not s.left_out]
    description = [{"nA": s.nA, "nB": s.nB, "length": s.length} for _, s in kept]
    return {
        "samples.ms": "".join(ms_block(s) for _, s in kept),
        "spinput.txt": formats.run_description(description, 1, "samples.ms"),
        "loci.tsv": loci_table(kept),
        "filtering.tsv": filtering_table(loci),
        "filtering_summary.tsv": summary_table([s for _, s in loci]),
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
