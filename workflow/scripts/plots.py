"""Plots of a study: the mean joint spectrum of each model as a heatmap (log colour scale),
and the distribution of every statistic per model, overlaid as outlines over the central
98 % of the replicates (widened to the observed value), with the observed values as lines
when there are any.

Usage: plots.py spectrum SPECTRA_TSV OUT_PNG
       plots.py statistics OUT_PNG OBSERVED_ABCSTAT|- TABLE..."""

import itertools
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.colors as colors  # noqa: E402
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

import check  # noqa: E402
import merge  # noqa: E402


def mean_spectrum(path):
    """The model, its number of replicates and its mean spectrum as a (nA + 1) x (nB + 1)
    array. Whole counts are summed exactly, a block of rows at a time; the spectra of loci
    projected to common sample sizes (cells with decimals) as floats."""
    with open(path) as f:
        header = f.readline().rstrip("\n").split("\t")
        na, nb = (int(x) for x in header[-1][1:].split("_"))
        model, nreps, total = None, 0, None
        while True:
            block = [line.rstrip("\n") for line in itertools.islice(f, check.BLOCK_ROWS)]
            if not block:
                break
            model = model or block[0].partition("\t")[0]
            if total is None:
                kind = np.float64 if "." in block[0] else np.int64
                total = np.zeros(len(header) - 2, dtype=kind)
            try:
                counts = np.loadtxt(block, dtype=kind, delimiter="\t", comments=None,
                                    usecols=range(2, len(header)), ndmin=2)
            except ValueError as error:
                raise ValueError(f"{path}: {check.renumbered(str(error), nreps)}")
            total += counts.sum(axis=0)
            nreps += len(block)
    if nreps == 0:
        raise ValueError(f"{path}: no replicates")
    return model, nreps, (total / nreps).reshape(na + 1, nb + 1)


def plot_spectrum(spectra_tsv, out):
    model, nreps, spectrum = mean_spectrum(spectra_tsv)
    figure, axes = plt.subplots(figsize=(6, 5))
    shown = np.ma.masked_less_equal(spectrum, 0)
    norm = colors.LogNorm(vmin=shown.min(), vmax=shown.max()) if shown.count() else None
    image = axes.imshow(shown, origin="lower", cmap="viridis", norm=norm, aspect="auto")
    figure.colorbar(image, ax=axes, label="mean number of sites")
    axes.set_xlabel("derived copies in species B")
    axes.set_ylabel("derived copies in species A")
    axes.set_title(f"{model}: mean joint spectrum over {nreps} replicates")
    figure.savefig(out, dpi=100, bbox_inches="tight")
    plt.close(figure)


def observed_values(path):
    """The 31 statistics of the observed dataset's ABCstat.txt."""
    with open(path) as f:
        return [float(x) for x in merge.abcstat_rows(f.read(), 1, path)[0]]


def histograms(columns, bins=30, span=None):
    """The bin edges, shared by all models, of the histograms of one statistic (None when
    no value is finite), and the finite values of each model. Shared edges keep a model
    whose values are all equal from dwarfing the others with a spike of narrow bins. With
    a span (low, high) the edges cover it alone."""
    finite = [c[np.isfinite(c)] for c in columns]
    pooled = np.concatenate(finite) if finite else np.empty(0)
    edges = np.histogram_bin_edges(pooled, bins=bins, range=span) if pooled.size else None
    return edges, finite


def view_span(columns, observed=None, share=0.01):
    """The range shown of a statistic: the central 1 - 2 share of the pooled finite values,
    widened to take in the observed value, so that a long tail of the prior does not squeeze
    the observed region into a few bins (None when no value is finite)."""
    finite = [c[np.isfinite(c)] for c in columns]
    pooled = np.concatenate(finite) if finite else np.empty(0)
    if not pooled.size:
        return None
    low, high = np.quantile(pooled, [share, 1 - share])
    if observed is not None and np.isfinite(observed):
        low, high = min(low, observed), max(high, observed)
    if low == high:
        low, high = low - 0.5, high + 0.5
    return float(low), float(high)


# Four or more models stay apart: a colour and a line style of their own, outlines only.
COLOURS = ["#0077bb", "#ee7733", "#009988", "#cc3311", "#33bbee", "#ee3377", "#bbbbbb"]
STYLES = ["-", "--", "-.", ":"]


def plot_statistics(out, observed, tables):
    figure, grid = plt.subplots(6, 6, figsize=(18, 16))
    data = [(t, *check.read_table(t)) for t in tables]  # arrays of floats, a table each
    for k, (name, axes) in enumerate(zip(merge.STATISTICS, grid.flat)):
        columns = [stats[:, k] for _, _, stats in data]
        span = view_span(columns, observed[k] if observed is not None else None)
        edges, columns = histograms(columns, span=span)
        for m, ((_, labels, _), values) in enumerate(zip(data, columns)):
            if values.size:
                axes.hist(values, bins=edges, density=True, histtype="step", linewidth=1.6,
                          color=COLOURS[m % len(COLOURS)], linestyle=STYLES[m % len(STYLES)],
                          label=labels[0])
        if observed is not None and np.isfinite(observed[k]):
            axes.axvline(observed[k], color="black", linewidth=1.5, label="observed")
        axes.set_title(name, fontsize=9)
        axes.tick_params(labelsize=7)
    for axes in list(grid.flat)[len(merge.STATISTICS):]:
        axes.axis("off")
    handles, names = grid.flat[0].get_legend_handles_labels()
    grid.flat[-1].legend(handles, names, loc="center")
    figure.tight_layout()
    figure.savefig(out, dpi=80)
    plt.close(figure)


def main(argv):
    try:
        if argv[1] == "spectrum":
            plot_spectrum(argv[2], argv[3])
        elif argv[1] == "statistics":
            observed = None if argv[3] == "-" else observed_values(argv[3])
            plot_statistics(argv[2], observed, argv[4:])
        else:
            raise ValueError(f"unknown plot {argv[1]}")
    except (ValueError, OSError, merge.MergeError) as error:
        print(f"plots.py: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
