"""The barrier scan: which observed loci resist gene flow, under a model with barrier loci
(migration: hetero), the chosen one or the one inference.barrier_scan names.

Parameter sets drawn by weight from the model's posterior sample are simulated twice, the
loci of the study (their lengths, sample sizes and factors; every locus, or as many drawn at
random as keep the loci of a class within inference.barrier_loci_per_class) migrating at the
set's rates and as barriers (both rates 0); spstats gives each simulated locus its per-locus
statistics, and a classification forest of barrier against migrating, trained on them in
equal numbers, gives each observed locus its likelihood ratio and, under the posterior's mean
share of barrier loci, its probability P_barrier of being a barrier (barrier_forest.py says
how). Many draws of few loci each cover the posterior better than few draws of every locus.
Pseudo-observed replicates of the model, from other posterior draws, whose barrier loci are
drawn as the model draws them, are scanned the same way: the ROC area of their P_barrier
against the truth, how the true barriers of each rank among its loci, and the calibration of
P_barrier (binned against the fraction that are barriers). Every draw, scrm call, size factor
and barrier draw takes its seed from the scan's own study seed (seeds.barrier_scan_seed).
barrier_probabilities.py computes the scan from the loci that barrier_simulation.py
simulates, and barrier_places.py places the loci along the genome.

Usage: barrier_scan.py --config CONFIG_JSON --summary SUMMARY --posterior POSTERIOR_TSV
           --observed OBSERVED_MS --scrm SCRM --spstats SPSTATS --threads N
           --out-loci TSV --out-scan TSV --out-validation TSV --out-plot PNG [--bed BED]
POSTERIOR_TSV is the scanned model's posterior_MODEL.tsv. Writes the loci (each observed
locus in order: its index, name, contig, start and end from the BED or a name
chrom:start-end, P_barrier, its rank, and its values of the statistics that weigh most in
the forest), the scan (the forest's out-of-bag error and ROC area, the validation's figures,
the statistics' importance), the validation (the calibration bins) and the plot, P_barrier
along the genome."""

import argparse
import sys

import numpy as np

import abc_data
import barrier_forest
import barrier_places
import barrier_probabilities
import errors
import study_object
from barrier_probabilities import FORMAT
from barrier_simulation import ScanError


def loci_tsv(places, probability, x, shown):
    """barrier_loci.tsv: the loci in order with P_barrier, rank and the shown statistics."""
    order = np.argsort(-probability, kind="stable")
    rank = np.empty(len(order), dtype=int)
    rank[order] = np.arange(1, len(order) + 1)
    columns = [barrier_forest.FEATURES.index(s) for s in shown]
    lines = ["\t".join(["locus", "name", "contig", "start", "end", "P_barrier", "rank"] + shown)]
    for i, place in enumerate(places):
        lines.append("\t".join([str(i), *place, FORMAT % probability[i], str(rank[i])]
                               + [FORMAT % x[i, c] for c in columns]))
    return "\n".join(lines) + "\n"


def scan_tsv(rows):
    return "measure\tvalue\n" + "".join(f"{name}\t{value}\n" for name, value in rows)


def validation_tsv(rows):
    lines = ["bin_low\tbin_high\tloci\tmean_P_barrier\tbarrier_fraction\tfraction_low"
             "\tfraction_high"]
    lines += ["\t".join([FORMAT % low, FORMAT % high, str(n)] + [FORMAT % v for v in rest])
              for low, high, n, *rest in rows]
    return "\n".join(lines) + "\n"


def genome_plot(places, probability, threshold, model, out):
    """P_barrier of each locus along the genome, the loci above the threshold marked and
    named, drawn to `out`."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    x, ticks = barrier_places.genome_axis(places)
    above = probability > threshold
    figure, axes = plt.subplots(figsize=(10, 3.8))
    shades = ["#4477aa", "#88aacc"]
    contig_index = {c: k for k, (_, c) in enumerate(ticks)}
    colours = [shades[contig_index.get(p[1], 0) % 2] for p in places]
    axes.scatter(x[~above], probability[~above], s=22,
                 c=[c for c, a in zip(colours, above) if not a])
    axes.scatter(x[above], probability[above], s=40, c="#ee6677", edgecolor="black",
                 label=f"P_barrier above {threshold:g}")
    for i in np.flatnonzero(above)[:30]:
        axes.annotate(places[i][0], (x[i], probability[i]), fontsize=7, rotation=30,
                      xytext=(3, 3), textcoords="offset points")
    axes.axhline(threshold, color="#aa3377", linestyle="--", linewidth=1)
    axes.set_ylim(-0.03, 1.1)
    axes.set_ylabel("P_barrier")
    if ticks:
        axes.set_xticks([t for t, _ in ticks], [c for _, c in ticks], fontsize=8)
        axes.set_xlabel("contig and position")
    else:
        axes.set_xlabel("locus (in the order of the study)")
    axes.set_title(f"barrier scan under {model}: probability that each locus is a barrier")
    if above.any():
        axes.legend(fontsize=8, loc="center right")
    figure.tight_layout()
    figure.savefig(out, dpi=90)
    plt.close(figure)


def write_outputs(found, out):
    """The scan's tables and plot, written to the paths of `out` (loci, scan, validation,
    plot)."""
    texts = {"loci": loci_tsv(found.places, found.probability, found.features, found.shown),
             "scan": scan_tsv(found.measures), "validation": validation_tsv(found.calibration)}
    for name, text in texts.items():
        with open(out[name], "w") as f:
            f.write(text)
    genome_plot(found.places, found.probability, found.threshold, found.model, out["plot"])


def log(message):
    print(f"barrier_scan.py: {message}", file=sys.stderr, flush=True)


def parse_arguments(argv):
    parser = argparse.ArgumentParser(prog="barrier_scan.py", description="Which observed loci"
                                     " resist gene flow, under a model with barrier loci.")
    for option, metavar in (("--config", "CONFIG_JSON"), ("--summary", "SUMMARY_TSV"),
                            ("--posterior", "POSTERIOR_TSV"), ("--observed", "OBSERVED_MS"),
                            ("--scrm", "SCRM"), ("--spstats", "SPSTATS"),
                            ("--out-loci", "TSV"), ("--out-scan", "TSV"),
                            ("--out-validation", "TSV"), ("--out-plot", "PNG")):
        parser.add_argument(option, required=True, metavar=metavar)
    parser.add_argument("--threads", required=True, type=int, metavar="N")
    parser.add_argument("--bed", metavar="BED")
    return parser.parse_args(argv)


def main(argv):
    args = parse_arguments(argv[1:])
    out = {"loci": args.out_loci, "scan": args.out_scan, "validation": args.out_validation,
           "plot": args.out_plot}
    try:
        study = study_object.load(args.config)
        found = barrier_probabilities.scan(study, args.summary, args.posterior, args.observed,
                                           args.scrm, args.spstats, args.threads, args.bed, log)
        write_outputs(found, out)
    except (ScanError, errors.SimulationError, abc_data.DataError, OSError,
            ValueError) as error:
        print(f"barrier_scan.py: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
