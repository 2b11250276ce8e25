"""Goodness of fit: the posterior predictive check of the chosen model (parameter sets drawn
from its local-linear posterior, simulated by the chunk steps) and, for every model, the
prior check of the distance of the observed data to its nearest replicates against that of
the model's own replicates (as the goodness-of-fit test of the R package abc), with a PCA
plot of the statistics.

Usage: fit.py draw --config CONFIG_JSON --summary SUMMARY --posterior POSTERIOR_TSV...
           --out-given GIVEN_TSV --out-prop PROP --out-model MODEL
           draws from the chosen model's posterior (the one of the POSTERIOR_TSVs named
           posterior_MODEL.tsv) the parameter sets (GIVEN_TSV), a prior table of their
           proportions (PROP) and the model's name (MODEL), for run_chunk.sh
       fit.py check --config CONFIG_JSON --observed OBSERVED_ABCSTAT --ppc-model MODEL
           --ppc-stats PPC_ABCSTAT --out-fit OUT_TSV --out-plot PLOT_PNG TABLE...
           PPC_ABCSTAT is the chunk steps' table of the sets MODEL (of fit.py draw) names"""

import argparse
import os
import sys

import numpy as np

import abc_data
import errors
import formats
import models
import seeds
import study_object


def read_summary(path):
    with open(path) as f:
        return dict(line.rstrip("\n").split("\t", 1) for line in f if "\t" in line)


def read_posterior(path):
    """The weights and values (by column name) of a posterior sample: ndarray of float64,
    shape (rows,), and a dict of them."""
    names = abc_data.header(path)
    values = abc_data.columns(path, names)
    return values[:, 0], dict(zip(names[1:], values[:, 1:].T))


def draw_sets(study, model, weights, columns, count):
    """`count` rows of the posterior sample drawn by weight; period times sorted and kept
    below the split time, as the model needs.

    Parameters
    ----------
    weights : ndarray of float64, shape (rows,)
    columns : dict of ndarray of float64, shape (rows,), by parameter

    Returns
    -------
    dict of ndarray of float64, shape (count,), by parameter
    """
    rng = np.random.default_rng(seeds.derive_seed("ppc", study.seed, model))
    rows = rng.choice(len(weights), size=count, replace=True, p=weights / weights.sum())
    chosen = {name: values[rows] for name, values in columns.items()}
    times = models.PERIOD_TIMES[study.models[model].base]
    if times:
        stacked = np.sort(np.column_stack([chosen[t] for t in times]), axis=1)
        stacked = np.minimum(stacked, chosen["Tsplit"][:, None])
        for k, t in enumerate(times):
            chosen[t] = stacked[:, k]
    return chosen


def chosen_posterior(model, posteriors):
    """The posterior sample of the model among the paths, by its name posterior_MODEL.tsv."""
    for path in posteriors:
        if os.path.basename(path) == f"posterior_{model}.tsv":
            return path
    raise abc_data.DataError(f"no posterior_{model}.tsv among the posterior samples given")


def draw(study, summary_path, posteriors, given, prop, model_path):
    count = study.inference["ppc_replicates"]
    model = read_summary(summary_path).get("chosen")
    if model is None:
        raise abc_data.DataError(f"{summary_path}: no chosen model")
    if model not in study.models:
        raise abc_data.DataError(f"{summary_path}: the chosen model {model} is not one of the"
                                 f" study's ({', '.join(study.model_names)})")
    weights, columns = read_posterior(chosen_posterior(model, posteriors))
    chosen = draw_sets(study, model, weights, columns, count)
    names = study.models[model].parameter_names
    # Replicate numbers after the study's own, so every scrm seed is new.
    first = study.total_replicates
    lines = ["replicate\t" + "\t".join(names)]
    lines += [str(first + r) + "\t" + "\t".join(models.format_value(float(chosen[n][r])) for n in names)
              for r in range(count)]
    with open(given, "w") as f:
        f.write("\n".join(lines) + "\n")
    with open(prop, "w") as f:
        f.write(formats.PRIOR_HEADER + "\n" + "".join(f"* {models.format_value(float(p))}\n"
                                                       for p in chosen["prop"]))
    with open(model_path, "w") as f:
        f.write(model + "\n")


def predictive_p_values(simulated, observed):
    """Two-sided posterior predictive p-value of each statistic, 2 min(P(T >= t), P(T <= t))
    over the finite simulated values, at most 1; with the number of those values.

    Parameters
    ----------
    simulated : ndarray of float64, shape (replicates, statistics)
    observed : ndarray of float64, shape (statistics,)

    Returns
    -------
    list of (p-value, values), one per statistic
    """
    out = []
    for column, value in zip(simulated.T, observed):
        finite = column[np.isfinite(column)]
        if finite.size == 0 or not np.isfinite(value):
            out.append((float("nan"), int(finite.size)))
            continue
        p = 2 * min(np.mean(finite >= value), np.mean(finite <= value))
        out.append((float(min(1.0, p)), int(finite.size)))
    return out


def holm(p_values):
    """Holm's step-down adjustment of a family of p-values (Holm 1979): the i-th smallest of
    m times (m - i + 1), at most 1, and never below the adjusted value before it. A p-value
    that is not a number is no test of the family and stays so.

    Parameters
    ----------
    p_values : array-like of float, shape (tests,)

    Returns
    -------
    ndarray of float64, shape (tests,)
    """
    p = np.asarray(p_values, dtype=float)
    adjusted = np.full(len(p), np.nan)
    tested = np.flatnonzero(np.isfinite(p))
    order = tested[np.argsort(p[tested], kind="stable")]
    m = len(order)
    adjusted[order] = np.minimum(1.0, np.maximum.accumulate((m - np.arange(m)) * p[order]))
    return adjusted


def nearest_median(scaled, point, use, accepted, skip=None):
    """The median distance to `point` (ndarray of float64, shape (used,)) of the `accepted`
    rows of `scaled` (ndarray of float64, shape (rows, statistics)) nearest to it, over the
    statistics of the mask `use`, the row `skip` left out."""
    distance = abc_data.distances(scaled, point, use)
    if skip is not None:
        distance[skip] = np.inf
    return float(np.median(np.partition(distance, accepted - 1)[:accepted]))


def usable_rows(name, stats):
    """The replicates finite in every statistic that varies over the model's replicates,
    the rule of the other inference steps (abc_data.varying).

    Parameters
    ----------
    stats : ndarray of float64, shape (replicates, statistics)

    Returns
    -------
    ndarray of bool, shape (replicates,)
    """
    model = abc_data.of_statistics(name, stats)
    keep, _, _ = abc_data.used([model])
    rows = model.finite(keep)
    refusal = abc_data.too_few("the prior check", 2, "one is measured against the others",
                               {name: int(rows.sum())}, {name: abc_data.never_finite(model, keep)})
    if refusal:
        raise abc_data.DataError(refusal)
    return rows


def prior_check(stats, rows, observed, tolerance, pods, seed):
    """The median distance of the observed data to its nearest accepted replicates, and the
    fraction of `pods` replicates of the model whose own median distance (to the others)
    is at least as large: a small fraction says the model does not produce such data.
    Over the replicates of the mask `rows` (of usable_rows); `stats` is scaled in place.

    Parameters
    ----------
    stats : ndarray of float64, shape (replicates, statistics)
    rows : ndarray of bool, shape (replicates,)
    observed : ndarray of float64, shape (statistics,)

    Returns
    -------
    The observed median distance, the fraction, and the number of replicates measured.
    """
    if not rows.all():
        stats = stats[rows]
    use, point = abc_data.rejection_point(abc_data.scale_in_place(stats), observed)
    accepted = min(len(stats) - 1, abc_data.accepted_count(tolerance, len(stats)))
    value = nearest_median(stats, point, use, accepted)
    rng = np.random.default_rng(seed)
    chosen = rng.choice(len(stats), size=min(pods, len(stats)), replace=False)
    null = np.array([nearest_median(stats, stats[i][use], use, accepted, skip=i) for i in chosen])
    return value, float(np.mean(null >= value)), len(chosen)


def pca_sample(stats, rows, rng, per_model=2000):
    """At most `per_model` of a model's replicates of the mask `rows`, for the PCA plot:
    ndarray of float64, shape (shown, statistics), of `stats` of shape (replicates,
    statistics)."""
    stats = stats[rows]
    if len(stats) > per_model:
        stats = stats[np.sort(rng.choice(len(stats), size=per_model, replace=False))]
    return stats


def pca_plot(blocks, ppc, observed, out):
    """The models' samples (name, statistics) of pca_sample, the posterior predictive
    replicates and the observed data on the first two principal components.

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


def goodness_of_fit(study, observed_path, ppc_model, ppc_stats, out, plot, tables):
    settings = study.inference
    with open(observed_path) as f:
        observed = np.array([float(v) for v in formats.abcstat_rows(f.read(), 1, observed_path)[0]])
    with open(ppc_model) as f:
        chosen = f.read().strip()
    with open(ppc_stats) as f:
        rows = formats.abcstat_rows(f.read(), settings["ppc_replicates"], ppc_stats)
    ppc = np.array([[float(v) for v in r] for r in rows]).reshape(len(rows), len(formats.STATISTICS))
    lines = ["check\tmodel\tstatistic\tobserved\tp_value\treplicates\tp_holm"]
    predictive = predictive_p_values(ppc, observed)
    adjusted = holm([p for p, _ in predictive])
    for name, value, (p, n), q in zip(formats.STATISTICS, observed, predictive, adjusted):
        lines.append(f"posterior_predictive\t{chosen}\t{name}\t{value:.7g}\t{p:.6g}\t{n}\t{q:.6g}")
    pods = study.check["pods"]
    # One model's statistics at a time: its sample for the plot is drawn before its check
    # scales them.
    rng = np.random.default_rng(seeds.derive_seed("pca", study.seed))
    shown, prior = [], []
    for table in tables:
        name, stats = abc_data.model_of(table), abc_data.columns(table, formats.STATISTICS)
        rows = usable_rows(name, stats)
        shown.append((name, pca_sample(stats, rows, rng)))
        value, p, n = prior_check(stats, rows, observed, settings["tolerance"], pods,
                                  seeds.derive_seed("gfit", study.seed, name))
        prior.append((name, value, p, n))
        del stats
    # The prior check's p-values are a family of their own, one per model.
    for (name, value, p, n), q in zip(prior, holm([p for _, _, p, _ in prior])):
        lines.append(f"prior\t{name}\tdistance\t{value:.7g}\t{p:.6g}\t{n}\t{q:.6g}")
    with open(out, "w") as f:
        f.write("\n".join(lines) + "\n")
    pca_plot(shown, ppc, observed, plot)


def parse_arguments(argv):
    parser = argparse.ArgumentParser(prog="fit.py", description="Goodness of fit: the"
                                     " posterior predictive check and the prior check.")
    steps = parser.add_subparsers(dest="step", required=True, metavar="STEP")
    draw_step = steps.add_parser("draw", help="the posterior predictive parameter sets")
    draw_step.add_argument("--summary", required=True, metavar="SUMMARY")
    draw_step.add_argument("--posterior", required=True, nargs="+", metavar="POSTERIOR_TSV")
    draw_step.add_argument("--out-given", required=True, metavar="GIVEN_TSV")
    draw_step.add_argument("--out-prop", required=True, metavar="PROP")
    draw_step.add_argument("--out-model", required=True, metavar="MODEL")
    check_step = steps.add_parser("check", help="the checks of the fit and the PCA plot")
    check_step.add_argument("--observed", required=True, metavar="OBSERVED_ABCSTAT")
    check_step.add_argument("--ppc-model", required=True, metavar="MODEL")
    check_step.add_argument("--ppc-stats", required=True, metavar="PPC_ABCSTAT")
    check_step.add_argument("--out-fit", required=True, metavar="OUT_TSV")
    check_step.add_argument("--out-plot", required=True, metavar="PLOT_PNG")
    check_step.add_argument("tables", nargs="+", metavar="TABLE")
    for step in (draw_step, check_step):
        step.add_argument("--config", required=True, metavar="CONFIG_JSON")
    return parser.parse_args(argv)


def main(argv):
    args = parse_arguments(argv[1:])
    try:
        study = study_object.load(args.config)
        if args.step == "draw":
            draw(study, args.summary, args.posterior, args.out_given, args.out_prop,
                 args.out_model)
        else:
            goodness_of_fit(study, args.observed, args.ppc_model, args.ppc_stats,
                            args.out_fit, args.out_plot, args.tables)
    except (abc_data.DataError, errors.TableError, OSError, KeyError) as error:
        print(f"fit.py: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
