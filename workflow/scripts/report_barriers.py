"""The barrier scan in the report: its section (P_barrier along the genome, the loci most
likely barriers, the scan's validation on pseudo-observed replicates) and its line of the
summary."""

import os

import numpy as np

from report_html import esc, folded, image_file, read_tsv, sig, table_html


BARRIER_TOP = 20  # loci of highest P_barrier in the table of the barrier scan


def barrier_measures(run):
    with open(f"{run}/inference/barrier_scan.tsv") as f:
        return dict(line.rstrip("\n").split("\t", 1) for line in list(f)[1:] if "\t" in line)


def barrier_place(row):
    if row["contig"] == "NA":
        return ""
    return f"{row['contig']}:{row['start']}-{row['end']}"


# What the per-locus statistics of spstats are, in words.
LOCUS_STATISTICS = {
    "bialsites": "biallelic sites", "sf": "fixed differences",
    "sxA": "polymorphisms exclusive to A", "sxB": "polymorphisms exclusive to B",
    "ss": "shared polymorphisms", "Wald": "runs test of fixed differences and polymorphisms",
    "piA": "diversity of A", "piB": "diversity of B", "thetaA": "Watterson's theta of A",
    "thetaB": "Watterson's theta of B", "DtajA": "Tajima's D of A", "DtajB": "Tajima's D of B",
    "divAB": "divergence between A and B", "netdivAB": "net divergence",
    "FST": "fixation index",
}


def barrier_loci_html(header, rows):
    """The scanned loci by P_barrier: name, rank, place (where the loci have one),
    P_barrier and the statistics."""
    shown = header[7:]
    placed = any(r["contig"] != "NA" for r in rows)
    ordered = sorted(rows, key=lambda r: int(r["rank"]))
    cells = [[r["name"], r["rank"]] + ([barrier_place(r)] if placed else []) + [r["P_barrier"]]
             + [r[s] for s in shown] for r in ordered]
    names = ["locus", "rank"] + (["place"] if placed else []) + ["P_barrier"] + shown
    parts = [table_html(names, cells[:BARRIER_TOP])]
    if len(cells) > BARRIER_TOP:
        parts += folded(f"Every locus ({len(cells)}), by P_barrier", [table_html(names, cells)])
    return parts


def calibration_words(measures, bins):
    """The calibration's verdict in words, from the scan's measures and the rows of its
    calibration bins."""
    p = float(measures["calibration_p_value"])
    if not np.isfinite(p):
        return "too few validation loci to test the calibration"
    if p >= 0.05:
        return (f"P_barrier is calibrated within the noise of the validation (p = {sig(p)}: the"
                " smallest p-value of a bin's test, times the bins)")
    low = float(measures["calibration_worst_bin"])
    row = next(b for b in bins if abs(float(b[0]) - low) < 1e-9)
    way = ("below it: cautious there, the loci are barriers more often than it says"
           if float(row[3]) < float(row[4]) else "above it: too sure there")
    return (f"P_barrier strays from the fraction of barriers beyond the validation's noise in"
            f" the bin from {sig(low)} (p = {sig(p)}), {way}; read it there as a ranking of the"
            " loci more than as a probability")


def barrier_section(run):
    """The barrier scan, when it ran: P_barrier along the genome, the loci most likely
    barriers, and the scan's validation on pseudo-observed replicates of known barriers."""
    path = f"{run}/inference/barrier_loci.tsv"
    if not os.path.exists(path):
        return []
    header, cells = read_tsv(path)
    rows = [dict(zip(header, c)) for c in cells]
    m = barrier_measures(run)
    threshold = m["threshold"]
    above = sum(float(r["P_barrier"]) > float(threshold) for r in rows)
    parts = ["<h2>Barrier loci</h2>",
             f"<p>Which loci resist gene flow, under {esc(m['model'])}: for each locus, the"
             " probability P_barrier that it is a barrier (both migration rates 0 there), given"
             " its own statistics and the model's posterior. A random forest learnt barrier"
             f" against migrating loci from {esc(m['training_loci'])} loci of the study"
             f" simulated both ways at {esc(m['draws'])} parameter sets of the posterior"
             f" (out-of-bag error {esc(sig(m['oob_error']))}, ROC area"
             f" {esc(sig(m['oob_roc_area']))}); the posterior's share of barriers"
             f" (mean {esc(sig(m['mean_prior_share']))}) enters as the prior, so P_barrier is"
             f" a posterior probability, not the forest's vote. {above} of {len(rows)} loci"
             f" have P_barrier above {esc(sig(threshold))}; the expected number of barriers"
             f" (the sum of P_barrier) is {esc(sig(m['expected_barriers']))}.</p>",
             image_file(f"{run}/plots/barrier_loci.png", "P_barrier along the genome")]
    parts += barrier_loci_html(header, rows)
    words = ", ".join(f"{k} {LOCUS_STATISTICS.get(k, k)}" for k in header[7:])
    parts.append(f"<p>The statistics shown are the locus's values of those that weigh most in"
                 f" the forest ({esc(words)}); inference/barrier_loci.tsv holds every locus in"
                 " the study's order.</p>")
    bins_header, bins = read_tsv(f"{run}/inference/barrier_validation.tsv")
    shown = [[f"{sig(b[0])} to {sig(b[1])}", b[2], b[3], b[4],
              f"{sig(b[5])} to {sig(b[6])}"] for b in bins if b[2] != "0"]
    parts += ["<h3>How far the scan can be trusted</h3>",
              f"<p>The scan was run on {esc(m['validation_replicates'])} pseudo-observed"
              " replicates of the model, drawn from its posterior, whose barrier loci are known"
              f" ({esc(sig(m['validation_barrier_share']))} of their loci). ROC area"
              f" {esc(sig(m['validation_roc_area']))} (the probability that a true barrier"
              " scores above a migrating locus; 0.5 is chance). Within a replicate, its true"
              f" barriers fill a share {esc(sig(m['validation_top_share']))} of its loci of"
              " highest P_barrier, as many as it has barriers (by chance"
              f" {esc(sig(m['validation_top_share_chance']))}). Calibration: the loci binned by"
              " P_barrier against the fraction of them that are barriers; "
              f"{esc(calibration_words(m, bins))}.</p>",
              table_html(["P_barrier", "loci", "mean P_barrier", "fraction barriers",
                          "95 % interval"], shown)]
    return parts


def barrier_verdict(run):
    """The barrier scan in one line: the loci above the threshold, the expected number of
    barriers and the validation's ROC area."""
    m = barrier_measures(run)
    return (f"{m['loci_above_threshold']} of {m['loci']} loci with P_barrier above"
            f" {sig(m['threshold'])} under {m['model']}; expected barriers"
            f" {sig(m['expected_barriers'])}; ROC area {sig(m['validation_roc_area'])} on"
            " pseudo-observed replicates (below).")

