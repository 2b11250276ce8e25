"""Goodness of fit: the posterior predictive check of the chosen model (parameter sets drawn
from its local-linear posterior by ppc_draw.py, simulated by the chunk steps) and, for every
model, the prior check (fit_checks), with a PCA plot of the statistics.

Usage: fit.py --config CONFIG_JSON --observed OBSERVED_ABCSTAT --ppc-model MODEL
           --ppc-stats PPC_ABCSTAT --out-fit OUT_TSV --out-plot PLOT_PNG TABLE...
           PPC_ABCSTAT is the chunk steps' table of the sets MODEL (of ppc_draw.py) names"""

import argparse
import sys

import numpy as np

import abc_data
import errors
import fit_checks
import formats
import study_object


def pca_plot(blocks, ppc, observed, out):
    """The models' samples (name, statistics) of fit_checks.pca_sample, the posterior
    predictive replicates and the observed data on the first two principal components.

    Parameters
    ----------
    blocks : list of (name, ndarray of float64, shape (shown, statistics))
    ppc : ndarray of float64, shape (replicates, statistics), or None
    observed : ndarray of float64, shape (statistics,)
    """
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    pooled = np.vstack([b for _, b in blocks])
    use = (pooled.std(axis=0) > 0) & np.isfinite(observed)
    mean, scale = pooled[:, use].mean(axis=0), pooled[:, use].std(axis=0)
    _, _, axes_t = np.linalg.svd((pooled[:, use] - mean) / scale, full_matrices=False)
    pcs = axes_t[:2].T
    if pcs.shape[1] < 2:  # a single statistic varies: the second component is flat at 0
        pcs = np.hstack([pcs, np.zeros((len(pcs), 2 - pcs.shape[1]))])

    def project(x):
        return ((x[:, use] - mean) / scale) @ pcs

    figure, axes = plt.subplots(figsize=(7, 6))
    colours = plt.get_cmap("tab10").colors
    for k, (name, stats) in enumerate(blocks):
        xy = project(stats)
        axes.scatter(xy[:, 0], xy[:, 1], s=6, alpha=0.35, color=colours[k % 10], label=name)
    if ppc is not None:
        finite = ppc[np.all(np.isfinite(ppc[:, use]), axis=1)]
        xy = project(finite)
        axes.scatter(xy[:, 0], xy[:, 1], s=14, marker="x", color="black", label="posterior predictive")
    xy = project(observed[None, :])
    axes.scatter(xy[:, 0], xy[:, 1], s=220, marker="*", color="#ee3377", edgecolor="black",
                 zorder=5, label="observed")
    axes.set_xlabel("first principal component")
    axes.set_ylabel("second principal component")
    axes.set_title("statistics of the replicates (standardised), first two components")
    axes.legend(fontsize=8, markerscale=1.5)
    figure.tight_layout()
    figure.savefig(out, dpi=90)
    plt.close(figure)


def fit_tsv(chosen, predictive, prior):
    """The posterior predictive rows of the chosen model's statistics, then the prior
    check's of every model (of fit_checks)."""
    lines = ["check\tmodel\tstatistic\tobserved\tp_value\treplicates\tp_holm"]
    lines += [f"posterior_predictive\t{chosen}\t{name}\t{value:.7g}\t{p:.6g}\t{n}\t{q:.6g}"
              for name, value, p, n, q in predictive]
    lines += [f"prior\t{name}\tdistance\t{value:.7g}\t{p:.6g}\t{n}\t{q:.6g}"
              for name, value, p, n, q in prior]
    return "\n".join(lines) + "\n"


def goodness_of_fit(study, observed_path, ppc_model, ppc_stats, out, plot, tables):
    with open(observed_path) as f:
        observed = np.array([float(v) for v in formats.abcstat_rows(f.read(), 1, observed_path)[0]])
    with open(ppc_model) as f:
        chosen = f.read().strip()
    with open(ppc_stats) as f:
        rows = formats.abcstat_rows(f.read(), study.inference["ppc_replicates"], ppc_stats)
    ppc = np.array([[float(v) for v in r] for r in rows]).reshape(len(rows), len(formats.STATISTICS))
    predictive = fit_checks.predictive_rows(ppc, observed)
    prior, shown = fit_checks.prior_rows(study, tables, observed)
    with open(out, "w") as f:
        f.write(fit_tsv(chosen, predictive, prior))
    pca_plot(shown, ppc, observed, plot)


def parse_arguments(argv):
    parser = argparse.ArgumentParser(prog="fit.py", description="Goodness of fit: the"
                                     " posterior predictive check and the prior check.")
    parser.add_argument("--config", required=True, metavar="CONFIG_JSON")
    parser.add_argument("--observed", required=True, metavar="OBSERVED_ABCSTAT")
    parser.add_argument("--ppc-model", required=True, metavar="MODEL")
    parser.add_argument("--ppc-stats", required=True, metavar="PPC_ABCSTAT")
    parser.add_argument("--out-fit", required=True, metavar="OUT_TSV")
    parser.add_argument("--out-plot", required=True, metavar="PLOT_PNG")
    parser.add_argument("tables", nargs="+", metavar="TABLE")
    return parser.parse_args(argv)


def main(argv):
    args = parse_arguments(argv[1:])
    try:
        goodness_of_fit(study_object.load(args.config), args.observed, args.ppc_model,
                        args.ppc_stats, args.out_fit, args.out_plot, args.tables)
    except (abc_data.DataError, errors.TableError, OSError, KeyError) as error:
        print(f"fit.py: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
