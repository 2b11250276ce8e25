"""The checks of the goodness of fit: the two-sided posterior predictive p-value of each
statistic of the observed data among the chosen model's posterior predictive replicates, and
for every model the prior check of the distance of the observed data to its nearest
replicates against that of the model's own replicates (as the goodness-of-fit test of the R
package abc); each family of p-values adjusted by Holm's method. The prior check reads one
model's table at a time, and draws from it, before scaling it, the replicates the PCA plot
shows."""

import numpy as np

import abc_data
import formats
import seeds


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
    abc_data.refuse_too_few("the prior check", 2, "one is measured against the others",
                            [model], [rows], keep)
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


def predictive_rows(ppc, observed):
    """Per statistic: its name, observed value, posterior predictive p-value, number of finite
    simulated values and Holm-adjusted p-value.

    Parameters
    ----------
    ppc : ndarray of float64, shape (replicates, statistics)
    observed : ndarray of float64, shape (statistics,)
    """
    predictive = predictive_p_values(ppc, observed)
    adjusted = holm([p for p, _ in predictive])
    return [(name, value, p, n, q) for name, value, (p, n), q
            in zip(formats.STATISTICS, observed, predictive, adjusted)]


def prior_rows(study, tables, observed):
    """Per model of the reference tables `tables`: its name, the observed median distance,
    the prior check's p-value, the replicates measured and the Holm-adjusted p-value (the
    models' p-values are a family of their own); and each model's sample of pca_sample, as
    (name, ndarray of float64, shape (shown, statistics)).

    Parameters
    ----------
    observed : ndarray of float64, shape (statistics,)
    """
    pods = study.check["pods"]
    # One model's statistics at a time: its sample for the plot is drawn before its check
    # scales them.
    rng = np.random.default_rng(seeds.derive_seed("pca", study.seed))
    shown, prior = [], []
    for table in tables:
        name, stats = abc_data.model_of(table), abc_data.columns(table, formats.STATISTICS)
        rows = usable_rows(name, stats)
        shown.append((name, pca_sample(stats, rows, rng)))
        value, p, n = prior_check(stats, rows, observed, study.inference["tolerance"], pods,
                                  seeds.derive_seed("gfit", study.seed, name))
        prior.append((name, value, p, n))
        del stats
    adjusted = holm([p for _, _, p, _ in prior])
    return [(name, value, p, n, q) for (name, value, p, n), q in zip(prior, adjusted)], shown
