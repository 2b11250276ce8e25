"""The study's figures, drawn from its tables: the mean joint spectrum of a model as a heatmap
(log colour scale), beside the observed one with their difference; the distribution of every
statistic per model, overlaid as outlines over the central 98 % of the replicates (widened
to the observed value), with the observed values as lines when there are any; posterior
densities as weighted kernel densities over the prior's range; estimates of pseudo-observed
replicates against their truth; the forest's out-of-bag error against its trees; and the
reference and the observed data on the discriminant axes. Each function returns the figure;
its caller saves it and closes it."""

import itertools

import matplotlib

matplotlib.use("Agg")
import matplotlib.colors as colors  # noqa: E402
import matplotlib.pyplot as plt  # noqa: E402
import matplotlib.ticker as ticker  # noqa: E402
import numpy as np  # noqa: E402

import formats  # noqa: E402

# Four or more models stay apart: a colour and a line style of their own, outlines only.
COLOURS = ["#0077bb", "#ee7733", "#009988", "#cc3311", "#33bbee", "#ee3377", "#bbbbbb"]
STYLES = ["-", "--", "-.", ":"]


def mean_spectrum(path):
    """The model, its number of replicates and its mean spectrum of a spectra table. Whole
    counts are summed exactly, a block of rows at a time; the spectra of loci projected to
    common sample sizes (cells with decimals) as floats.

    Returns
    -------
    model : str
    nreps : int
    spectrum : ndarray of float64, shape (nA + 1, nB + 1)
    """
    with open(path) as f:
        header = f.readline().rstrip("\n").split("\t")
        na, nb = (int(x) for x in header[-1][1:].split("_"))
        model, nreps, total = None, 0, None
        while True:
            block = [line.rstrip("\n") for line in itertools.islice(f, formats.BLOCK_ROWS)]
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
                raise ValueError(f"{path}: {formats.renumbered(str(error), nreps)}")
            total += counts.sum(axis=0)
            nreps += len(block)
    if nreps == 0:
        raise ValueError(f"{path}: no replicates")
    return model, nreps, (total / nreps).reshape(na + 1, nb + 1)


def observed_values(path):
    """The 31 statistics of the observed dataset's ABCstat.txt, as a list of floats."""
    with open(path) as f:
        return [float(x) for x in formats.abcstat_rows(f.read(), 1, path)[0]]


def spectrum_figure(model, nreps, spectrum):
    """A model's mean joint spectrum as a heatmap on a log colour scale, its empty cells
    left blank.

    Parameters
    ----------
    spectrum : ndarray of float64, shape (nA + 1, nB + 1)
    """
    figure, axes = plt.subplots(figsize=(6, 5))
    shown = np.ma.masked_less_equal(spectrum, 0)
    norm = colors.LogNorm(vmin=shown.min(), vmax=shown.max()) if shown.count() else None
    image = axes.imshow(shown, origin="lower", cmap="viridis", norm=norm, aspect="auto")
    figure.colorbar(image, ax=axes, label="mean number of sites")
    axes.set_xlabel("derived copies in species B")
    axes.set_ylabel("derived copies in species A")
    axes.set_title(f"{model}: mean joint spectrum over {nreps} replicates")
    return figure


def observed_spectrum_figure(observed, model, mean):
    """The observed spectrum, the model's mean spectrum (both as shares of the sites) and
    their difference.

    Parameters
    ----------
    observed, mean : ndarray of float64, shape (nA + 1, nB + 1)
    """
    obs, avg = observed / max(observed.sum(), 1), mean / max(mean.sum(), 1)
    figure, grid = plt.subplots(1, 3, figsize=(13, 3.8))
    top = max(obs.max(), avg.max())
    for axes, values, title in ((grid[0], obs, "observed"), (grid[1], avg, f"{model}: mean")):
        image = axes.imshow(values, origin="lower", cmap="viridis", vmin=0, vmax=top, aspect="auto")
        axes.set_title(title)
        figure.colorbar(image, ax=axes, label="share of sites")
    diff = obs - avg
    bound = max(abs(diff).max(), 1e-12)
    image = grid[2].imshow(diff, origin="lower", cmap="RdBu_r", vmin=-bound, vmax=bound, aspect="auto")
    grid[2].set_title("observed - mean")
    figure.colorbar(image, ax=grid[2], label="difference of shares")
    for axes in grid:
        axes.set_xlabel("derived copies in species B")
        axes.set_ylabel("derived copies in species A")
    figure.tight_layout()
    return figure


def histograms(columns, bins=30, span=None):
    """The bin edges, shared by all models, of the histograms of one statistic (None when
    no value is finite), and the finite values of each model. Shared edges keep a model
    whose values are all equal from dwarfing the others with a spike of narrow bins. With
    a span (low, high) the edges cover it alone.

    Parameters
    ----------
    columns : list of ndarray of float64, each of shape (replicates,), a model each

    Returns
    -------
    edges : ndarray of float64, shape (bins + 1,), or None
    finite : list of ndarray of float64, a model each
    """
    finite = [c[np.isfinite(c)] for c in columns]
    pooled = np.concatenate(finite) if finite else np.empty(0)
    edges = np.histogram_bin_edges(pooled, bins=bins, range=span) if pooled.size else None
    return edges, finite


def view_span(columns, observed=None, share=0.01):
    """The range (low, high) shown of a statistic: the central 1 - 2 share of the pooled
    finite values, widened to take in the observed value, so that a long tail of the prior
    does not squeeze the observed region into a few bins (None when no value is finite).

    Parameters
    ----------
    columns : list of ndarray of float64, each of shape (replicates,), a model each
    """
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


def statistics_figure(observed, spilled):
    """Every statistic of every table on a grid of panels, a model's outline each, from
    the tables' statistics spilled to disk (table_columns.Spilled), read back a statistic
    at a time.

    Parameters
    ----------
    observed : list of float, one a statistic of formats.STATISTICS, or None
    """
    figure, grid = plt.subplots(6, 6, figsize=(18, 16))
    labels = [runs[0][0] if runs else None for runs in spilled.runs]  # each table's model
    ends = np.cumsum(spilled.counts)[:-1]
    for k, (name, axes) in enumerate(zip(formats.STATISTICS, grid.flat)):
        columns = np.split(spilled.column(k), ends)  # a table each
        span = view_span(columns, observed[k] if observed is not None else None)
        edges, columns = histograms(columns, span=span)
        for m, (label, values) in enumerate(zip(labels, columns)):
            if values.size:
                axes.hist(values, bins=edges, density=True, histtype="step", linewidth=1.6,
                          color=COLOURS[m % len(COLOURS)], linestyle=STYLES[m % len(STYLES)],
                          label=label)
        if observed is not None and np.isfinite(observed[k]):
            axes.axvline(observed[k], color="black", linewidth=1.5, label="observed")
        axes.set_title(name, fontsize=9)
        axes.tick_params(labelsize=7)
    for axes in list(grid.flat)[len(formats.STATISTICS):]:
        axes.axis("off")
    handles, names = grid.flat[0].get_legend_handles_labels()
    grid.flat[-1].legend(handles, names, loc="center")
    figure.tight_layout()
    return figure


def weighted_density(values, weights, low, high, log=False, points=200):
    """A weighted Gaussian kernel density of values within [low, high], reflected at both
    bounds so that no mass leaks past them: the grid (points values from low to high,
    evenly spaced on the log scale with log) and the density per unit of that scale, so
    that a prior uniform on the scale is flat. Silverman's bandwidth on the effective
    sample size of the weights. None when fewer than two values weigh, or they are equal.

    Parameters
    ----------
    values, weights : array_like of float, shape (draws,)

    Returns
    -------
    grid, density : ndarray of float64, shape (points,)
    """
    values, weights = np.asarray(values, float), np.asarray(weights, float)
    keep = np.isfinite(values) & (weights > 0)
    if log:
        keep &= values > 0
    u, w = values[keep], weights[keep]
    if u.size < 2 or w.sum() <= 0:
        return None
    if log:
        u, low, high = np.log(u), np.log(low), np.log(high)
    w = w / w.sum()
    mean = np.sum(w * u)
    sd = np.sqrt(np.sum(w * (u - mean) ** 2))
    if not sd > 0 or not high > low:
        return None
    neff = 1.0 / np.sum(w ** 2)
    h = 1.06 * sd * neff ** -0.2
    grid = np.linspace(low, high, points)
    density = np.zeros(points)
    for centres in (u, 2 * low - u, 2 * high - u):
        z = (grid[:, None] - centres[None, :]) / h
        density += np.exp(-0.5 * z ** 2) @ w
    density /= h * np.sqrt(2 * np.pi)
    return (np.exp(grid) if log else grid), density


def prior_density(prior, grid):
    """The density of a uniform or log-uniform prior (kind, low, high) on its own scale.

    Parameters
    ----------
    grid : array_like of float, shape (points,)

    Returns
    -------
    ndarray of float64, shape (points,)
    """
    kind, low, high = prior
    width = np.log(high) - np.log(low) if kind == "loguniform" else high - low
    return np.full(len(grid), 1.0 / width)


def posterior_figure(model, names, sample, weights, priors, marks=None, prior_draws=None):
    """Per parameter of names, the weighted kernel density of its local-linear sample over
    its prior range (priors[name] = (kind, low, high)), the prior beside it (a flat line for
    a uniform or log-uniform prior, the kernel density of prior_draws[name] where given, as
    for the period times), and vertical lines at marks[name], a list of (label, value, line
    style).

    Parameters
    ----------
    sample : ndarray of float64, shape (draws, parameters), a column a name of names
    weights : ndarray of float64, shape (draws,)
    prior_draws : dict of str to ndarray of float64, shape (prior draws,)
    """
    marks, prior_draws = marks or {}, prior_draws or {}
    cols = min(3, max(1, len(names)))
    rows = max(1, -(-len(names) // cols))
    figure, grid = plt.subplots(rows, cols, figsize=(4.2 * cols, 3 * rows), squeeze=False)
    for axes, (k, name) in zip(grid.flat, enumerate(names)):
        kind, low, high = priors[name]
        log = kind == "loguniform"
        found = weighted_density(sample[:, k], weights, low, high, log=log)
        if name in prior_draws:
            drawn = weighted_density(prior_draws[name], np.ones(len(prior_draws[name])), low, high, log=log)
            if drawn is not None:
                axes.fill_between(*drawn, color="#dddddd", label="prior")
        else:
            x = np.geomspace(low, high, 2) if log else np.linspace(low, high, 2)
            axes.fill_between(x, prior_density(priors[name], x), color="#dddddd", label="prior")
        if found is not None:
            axes.plot(*found, color="#cc3311", linewidth=1.8, label="posterior (local-linear)")
        for m, (label, value, style) in enumerate(marks.get(name, [])):
            axes.axvline(value, color="#0077bb" if m else "#222222", linestyle=style,
                         linewidth=1.2, label=label)
        if log:
            axes.set_xscale("log")
            axes.xaxis.set_minor_formatter(ticker.NullFormatter())
        axes.set_xlim(low, high)
        axes.set_ylim(bottom=0)
        axes.set_title(name, fontsize=10)
        axes.set_ylabel("density (log scale)" if log else "density", fontsize=8)
        axes.tick_params(labelsize=7)
    return finished_grid(figure, grid, len(names), f"{model}: prior and posterior densities")


def finished_grid(figure, grid, used, title):
    """The figure of a grid of panels of which the first `used` are drawn: the others hidden,
    the first panel's legend, the title."""
    for axes in list(grid.flat)[used:]:
        axes.axis("off")
    if used:
        grid.flat[0].legend(fontsize=7)
    figure.suptitle(title)
    figure.tight_layout()
    return figure


def validation_figure(model, points):
    """Per parameter, the median of each pseudo-observed replicate against its true value,
    one colour per method, with its 95 % interval, and the line of equality. points maps a
    parameter to a list of (method, truth, median, q025, q975)."""
    names = list(points)
    cols = min(3, max(1, len(names)))
    rows = max(1, -(-len(names) // cols))
    figure, grid = plt.subplots(rows, cols, figsize=(4 * cols, 3.6 * rows), squeeze=False)
    for axes, name in zip(grid.flat, names):
        methods = sorted({p[0] for p in points[name]})
        for m, method in enumerate(methods):
            rows_m = np.array([p[1:] for p in points[name] if p[0] == method], float)
            axes.errorbar(rows_m[:, 0], rows_m[:, 1], yerr=[rows_m[:, 1] - rows_m[:, 2],
                          rows_m[:, 3] - rows_m[:, 1]], fmt="o", markersize=3, elinewidth=0.5,
                          alpha=0.7, color=COLOURS[m % len(COLOURS)], label=method)
        values = np.array([p[1:] for p in points[name]], float)
        finite = values[np.isfinite(values)]
        if finite.size:
            axes.plot([finite.min(), finite.max()], [finite.min(), finite.max()], color="black",
                      linewidth=0.8)
        axes.set_title(name, fontsize=10)
        axes.set_xlabel("true value", fontsize=8)
        axes.set_ylabel("estimate (median, 95 %)", fontsize=8)
        axes.tick_params(labelsize=7)
    return finished_grid(figure, grid, len(names), f"{model}: estimate against truth")


def oob_figure(trees, error):
    """The forest's out-of-bag prior error rate against its number of trees.

    Parameters
    ----------
    trees : sequence of int, of length points
    error : sequence of float, of length points
    """
    figure, axes = plt.subplots(figsize=(5, 3))
    axes.plot(trees, error, color="#0077bb", linewidth=1.5)
    axes.set_xlabel("trees")
    axes.set_ylabel("out-of-bag error rate")
    axes.set_ylim(bottom=0)
    figure.tight_layout()
    return figure


def lda_figure(points):
    """The reference's replicates and the observed data on the first two discriminant axes:
    points maps a model (`observed` for the observed data, drawn last as a star) to its
    (ld1, ld2) rows; with one axis (two models, ld2 nan), each model's density along it."""
    observed = points.get("observed", [])
    models = [m for m in points if m != "observed"]
    figure, axes = plt.subplots(figsize=(6, 4.5))
    one_axis = all(np.isnan(ld2) for rows in points.values() for _, ld2 in rows)
    for m, model in enumerate(models):
        values = np.array(points[model], float).reshape(-1, 2)
        colour = COLOURS[m % len(COLOURS)]
        if one_axis:
            axes.hist(values[:, 0], bins=30, density=True, histtype="step", color=colour,
                      label=model)
        else:
            axes.scatter(values[:, 0], values[:, 1], s=6, alpha=0.5, color=colour, label=model)
    for ld1, ld2 in observed:
        if one_axis:
            axes.axvline(ld1, color="black", linewidth=1.5, label="observed")
        else:
            axes.scatter([ld1], [ld2], s=160, marker="*", color="black", edgecolor="white",
                         zorder=3, label="observed")
    axes.set_xlabel("LD1")
    axes.set_ylabel("density" if one_axis else "LD2")
    axes.legend(fontsize=7)
    axes.set_title("reference replicates and the observed data on the discriminant axes",
                   fontsize=9)
    figure.tight_layout()
    return figure
