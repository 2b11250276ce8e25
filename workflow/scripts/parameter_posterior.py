"""The posterior of a model's parameters by rejection, local-linear regression and the random
forest: rejection with local-linear regression adjustment on a logit scale within the prior
bounds (Beaumont et al. 2002), and random-forest regression with quantile-regression-forest
weights (Raynal et al. 2019; Meinshausen 2006), at the observed data or at a pseudo-observed
replicate; and the cross-validation of both at pseudo-observed replicates left out of the
reference: the coverage of their 90 % intervals and the error ratio of their medians."""

import math

import numpy as np
from sklearn.linear_model import RidgeCV

import abc_data
import forests
import heterogeneity
import models
import refusals
import seeds

QUANTILES = (0.025, 0.05, 0.5, 0.95, 0.975)
EDGE = 1e-9  # shares of the prior range kept away from its bounds before the logit


def priors(study, model):
    """(kind, low, high) of every column of the model's parameters and prop: a fixed value
    has low = high; a period time lies between 0 and the highest Tsplit; the number of
    barrier loci is fixed when every replicate has the same."""
    if model not in study.models:
        raise abc_data.DataError(f"model {model} is not one of the study's"
                                 f" ({', '.join(study.model_names)})")
    entry = study.models[model]
    variant = entry.variant
    out = {}
    for name in heterogeneity.drawn(variant):
        out[name] = prior_bounds(entry.priors[name])
    for name in models.PERIOD_TIMES[variant.base]:
        out[name] = ("uniform", 0.0, out["Tsplit"][2])
    for name in heterogeneity.hyperparameters(variant):
        out[name] = prior_bounds(entry.priors[name])
    if "n_barrier" in entry.parameter_names:
        nloc = len(study.loci)
        fixed = heterogeneity.fixed_barriers(variant, nloc)
        out["n_barrier"] = (("uniform", 0.0, float(nloc)) if fixed is None
                            else ("fixed", float(fixed), float(fixed)))
    low, high = (float(p) for p in study.misorientation)
    out["prop"] = ("fixed", low, low) if low == high else ("uniform", low, high)
    return out


def prior_bounds(prior):
    return ("fixed", float(prior[1]), float(prior[1])) if prior[0] == "fixed" else (
        prior[0], float(prior[1]), float(prior[2]))


def estimated(prior):
    return prior[0] != "fixed" and prior[1] < prior[2]


def to_logit(values, prior):
    """Values as the logit of their place in the prior range (log scale when log-uniform).

    Parameters
    ----------
    values : ndarray of float64, shape (rows,)
    prior : (kind, low, high) of `priors`

    Returns
    -------
    ndarray of float64, shape (rows,)
    """
    share = np.clip(to_share(values, prior), EDGE, 1 - EDGE)
    return np.log(share / (1 - share))


def to_share(values, prior):
    """Values as their place in the prior range, from 0 to 1 (on the log scale when
    log-uniform).

    Parameters
    ----------
    values : ndarray of float64, shape (rows,)
    prior : (kind, low, high) of `priors`

    Returns
    -------
    ndarray of float64, shape (rows,)
    """
    kind, low, high = prior
    if kind == "loguniform":
        return (np.log(values) - math.log(low)) / (math.log(high) - math.log(low))
    return (values - low) / (high - low)


def from_share(share, prior):
    """The values at places `share` (ndarray of float64, any shape) of the prior range: the
    inverse of to_share."""
    kind, low, high = prior
    if kind == "loguniform":
        return np.exp(math.log(low) + share * (math.log(high) - math.log(low)))
    return low + share * (high - low)


def reflected(share):
    """Places in the prior range beyond a bound reflected back into it (within one range of
    it; the rest at the bound): ndarray of float64, of the shape of `share`."""
    share = np.abs(share)
    return np.clip(np.where(share > 1, 2 - share, share), 0.0, 1.0)


def from_logit(z, prior):
    """The values of logits `z` (ndarray of float64, any shape): the inverse of to_logit."""
    kind, low, high = prior
    share = 1 / (1 + np.exp(-z))
    if kind == "loguniform":
        return np.exp(math.log(low) + share * (math.log(high) - math.log(low)))
    return low + share * (high - low)


def weighted_quantiles(values, weights, probs):
    """Quantiles of a weighted sample: the inverse of the cumulative weight, each value at
    the middle of its weight.

    Parameters
    ----------
    values, weights : ndarray of float64, shape (rows,)
    probs : ndarray of float64, shape (quantiles,)

    Returns
    -------
    ndarray of float64, shape (quantiles,)
    """
    order = np.argsort(values, kind="stable")
    v, w = values[order], weights[order]
    total = w.sum()
    cdf = (np.cumsum(w) - 0.5 * w) / total
    return np.interp(probs, cdf, v)


def epanechnikov(distance):
    """Weights 1 - (d / h)^2 with h the largest accepted distance (uniform if all are 0),
    of the shape and type of `distance` (ndarray of float64, shape (accepted,))."""
    h = distance.max()
    if h <= 0:
        return np.ones_like(distance)
    weights = 1 - (distance / h) ** 2
    return weights if weights.sum() > 0 else np.ones_like(distance)


def ridge_projection(x, z):
    """Ridge coefficients of each transformed parameter on the standardised statistics, the
    penalty chosen by generalised cross-validation: the regression's predictors are these
    projections (one per parameter), so that it stays determined with many statistics and
    few accepted replicates, and a small table does not fit its own noise.

    Parameters
    ----------
    x : ndarray of float64, shape (rows, features)
    z : ndarray of float64, shape (rows, free parameters)

    Returns
    -------
    mean, scale : ndarray of float64, shape (features,)
    ridge : the fitted RidgeCV
    """
    mean, scale = x.mean(axis=0), x.std(axis=0)
    scale[scale == 0] = 1
    ridge = RidgeCV(alphas=np.logspace(-3, 4, 15) * len(x) / x.shape[1], alpha_per_target=True)
    ridge.fit((x - mean) / scale, z)
    return mean, scale, ridge


def project(fit, x):
    """The projections by a ridge_projection `fit` of the rows x (ndarray of float64, shape
    (rows, features)): ndarray of float64, shape (rows, free parameters)."""
    mean, scale, ridge = fit
    return ridge.predict((x - mean) / scale).reshape(len(x), -1)


FOLDS = 5  # of the held-out projections, of at least ten rows each


def held_out(x, z, seed, folds=FOLDS):
    """The projections of the training rows x, each from the fit without its fold (None when
    there are too few rows for folds): the reference rows' projections then carry the same
    error as the target's, as a fit that had seen them would not.

    Parameters
    ----------
    x : ndarray of float64, shape (rows, features)
    z : ndarray of float64, shape (rows, free parameters)

    Returns
    -------
    ndarray of float64, shape (rows, free parameters), or None
    """
    if len(x) < 10 * folds:
        return None
    fold = np.random.default_rng(seed).permutation(len(x)) % folds
    p = np.empty((len(x), z.shape[1]))
    for k in range(folds):
        p[fold == k] = project(ridge_projection(x[fold != k], z[fold != k]), x[fold == k])
    return p


def local_linear(z, p, target, weights):
    """Adjusted values z - (p - target) b, b from the regression of z on p weighted by
    `weights` (with an intercept).

    Parameters
    ----------
    z, p : ndarray of float64, shape (accepted, free parameters)
        The accepted rows' transformed parameters and their projections.
    target : ndarray of float64, shape (1, free parameters)
    weights : ndarray of float64, shape (accepted,)

    Returns
    -------
    ndarray of float64, shape (accepted, free parameters)
    """
    design = np.hstack([np.ones((len(p), 1)), p - target])
    root = np.sqrt(weights)[:, None]
    beta = np.linalg.lstsq(design * root, z * root, rcond=None)[0]
    return z - (p - target) @ beta[1:]


def fewest(free):
    """The fewest usable replicates from which `free` parameters are estimated: those the
    forests need to split, and more than the coefficients of the local-linear regression, so
    that its fit leaves residuals."""
    return max(abc_data.FEWEST, free + 2)


# The fewest replicates the local-linear regression accepts: ten in each tail beyond its 90 %
# interval. With fewer, the quantiles of the adjusted sample fall inside the posterior's and
# the intervals cover less than they say (0.84 for 90 % intervals of 30 replicates, 0.89 of
# 200, over pseudo-observed replicates of toy tables whose posterior is known).
FEWEST_ACCEPTED = 200


class Estimator:
    """A model's reference replicates made ready for estimation at any target (the observed
    data or a pseudo-observed replicate), `exclude` rows left out of the reference. Statistics
    that are constant over the replicates, or not finite at the target (when given), are left
    out, and so are replicates with a statistic that is not finite.

    It holds, per usable replicate, the transformed parameters, their projections and the
    columns of the rejection distance as read (the statistics, or the spectrum's shares in
    float32), scaled a block at a time as a distance is measured; the features only of the
    training rows. The others' are read again, a block at a time, to project them.

    Parameters
    ----------
    model : abc_data.Model, with its parameter values
    prior : dict of (kind, low, high) by parameter, of `priors`
    settings : the study's inference settings
    x_target : ndarray of float32, shape (features,), or None
    exclude : ndarray of int64, shape (rows left out,), or None
        Rows of the model's table, from 0.
    """

    def __init__(self, model, prior, settings, x_target, study_seed, threads, exclude=None):
        self.model, self.prior = model, prior
        self.names = model.param_names
        self.free = [i for i, n in enumerate(self.names) if estimated(prior[n])]
        keep, self.constant, _ = abc_data.used([model], x_target)
        self.keep = keep
        self.rows = model.finite(keep)
        if exclude is not None:
            self.rows[exclude] = False
        self.index = np.flatnonzero(self.rows)
        abc_data.refuse_too_few(
            "estimation", fewest(len(self.free)), f"a forest splits no fewer than"
            f" {abc_data.FEWEST}, and the local-linear regression needs more than its"
            f" {len(self.free) + 1} coefficients", [model], [self.rows], keep)
        self.z = np.column_stack([to_logit(model.params[self.index, i], prior[self.names[i]])
                                  for i in self.free]) if self.free else np.empty((len(self.index), 0))
        self.settings, self.seed, self.threads = settings, study_seed, threads
        # The rejection distance is on the table's statistics, unless only the spectrum is used.
        self.by_spectrum = settings["statistics"] == "spectrum"
        self.train = abc_data.model_training_rows(len(self.index), settings["training_rows"],
                                                  study_seed, model.name)
        self.x_train = np.ascontiguousarray(model.take(self.index[self.train])[2][:, keep])
        x = self.x_train.astype(np.float64)
        self.fit = ridge_projection(x, self.z[self.train])
        self.p, self.columns = self.projected_rows()
        held = held_out(x, self.z[self.train], seeds.derive_seed("folds", study_seed, model.name))
        self.held = held is not None
        if self.held:
            self.p[self.train] = held
        # The rejection's columns are divided by their median absolute deviations as their
        # distances are measured.
        self.mads = abc_data.mad_scale(self.columns)
        # The nearest `tolerance` of the replicates, and no fewer than ten per coefficient of
        # the regression nor than FEWEST_ACCEPTED (or all of them).
        self.accepted = min(len(self.index), max(
            abc_data.accepted_count(settings["tolerance"], len(self.index)), 10 * (len(self.free) + 1),
            FEWEST_ACCEPTED))

    def projected_rows(self):
        """Over the usable rows, a block at a time: their projections by the fit, and the
        columns of the rejection distance."""
        p = np.empty((len(self.index), self.z.shape[1]))
        width = int(self.keep.sum()) if self.by_spectrum else self.model.stat_count
        columns = np.empty((len(self.index), width),
                           dtype=np.float32 if self.by_spectrum else np.float64)
        first = 0
        for _, stats, x in self.model.blocks(self.index):
            x = x[:, self.keep]
            p[first:first + len(x)] = project(self.fit, x.astype(np.float64))
            columns[first:first + len(x)] = x if self.by_spectrum else stats
            first += len(x)
        return p, columns

    def target_distance(self, stats_target, x_target):
        """The rejection distance of every usable row to a target: ndarray of float64,
        shape (usable rows,)."""
        columns = x_target[self.keep].astype(np.float64) if self.by_spectrum else stats_target
        use = (self.mads > 0) & np.isfinite(columns)
        if not use.any():
            raise abc_data.DataError(f"model {self.model.name}: no statistic of the distance varies")
        return abc_data.distances(self.columns, columns[use] / self.mads[use], use,
                                  divisor=self.mads[use])

    def loclinear(self, stats_target, x_target):
        """The accepted replicates' adjusted transformed values and their weights.

        Parameters
        ----------
        stats_target : ndarray of float64, shape (statistics,)
        x_target : ndarray of float32, shape (features,)

        Returns
        -------
        adjusted : ndarray of float64, shape (accepted, free parameters)
        weights : ndarray of float64, shape (accepted,)
        """
        distance = self.target_distance(stats_target, x_target)
        nearest = np.argsort(distance, kind="stable")[:self.accepted]
        weights = epanechnikov(distance[nearest])
        target = project(self.fit, x_target[self.keep][None, :].astype(np.float64))
        adjusted = local_linear(self.z[nearest], self.p[nearest], target, weights)
        return adjusted, weights

    def forest_weights(self, x_targets):
        """Per free parameter in turn, its forest's posterior at each target: the
        quantile-regression-forest weights of the training rows (rows: targets), the training
        rows' out-of-bag residuals and the forest's prediction at each target, whose sum with
        the residuals is the weighted sample of rf_values. The forest is grown on the
        parameter's logit, its predictions and residuals are of its place in the prior range
        (to_share; the leaves' means of it over the rows each tree drew). Each forest is
        grown when its turn comes and let go after it.

        Parameters
        ----------
        x_targets : ndarray of float32, shape (targets, features)

        Yields
        ------
        weights : ndarray of float64, shape (targets, training rows)
        residuals : ndarray of float64, shape (training rows,)
        centres : ndarray of float64, shape (targets,)
        """
        x = self.x_train
        targets = x_targets[:, self.keep]
        for j, i in enumerate(self.free):
            share = to_share(self.model.params[self.index[self.train], i], self.prior[self.names[i]])
            forest = forests.regressor(
                x, self.z[self.train, j], self.settings["trees"],
                seeds.derive_seed("forest", self.seed, self.model.name, self.names[i]), self.threads)
            weights, oob, centres = forests.leaf_terms(forest, x, targets, self.threads, share)
            yield weights, share - oob, centres

    def rf_weights(self, x_targets):
        """The triples of forest_weights, as a list."""
        return list(self.forest_weights(x_targets))


def rf_values(residuals, centre, prior):
    """The random forest's posterior sample at a target, on the natural scale: the forest's
    prediction there plus each training row's out-of-bag residual, weighted by the row's
    quantile-regression-forest weight, on the scale of the place in the prior range and
    reflected into it at its bounds. The training rows' own values, so weighted, would spread
    the posterior by the variation of the parameter across each leaf as well as by its
    variation at the target (50 % intervals covering 0.65-0.80 of pseudo-observed replicates
    of a toy model, 90 % intervals 0.97-0.98); the residuals leave only the latter. On the
    logit scale the residuals of rows near a bound are the largest, and those a target's
    weights take from its neighbourhood widened its 90 % interval (0.92-0.96).

    Parameters
    ----------
    residuals : ndarray of float64, shape (training rows,)
    centre : float

    Returns
    -------
    ndarray of float64, shape (training rows,)
    """
    return from_share(reflected(centre + residuals), prior)


def caveats(estimator):
    """What the estimates of a model of few usable replicates rest on, one line each."""
    name, lines = estimator.model.name, []
    if not estimator.held:
        lines.append(f"model {name}: {len(estimator.train)} training replicates, fewer than the"
                     f" {10 * FOLDS} of {FOLDS} held-out folds of ten: the regression's"
                     " projections of them are fitted on them, so its posterior may be too narrow")
    coefficients = len(estimator.free) + 1
    if estimator.accepted < 10 * coefficients:
        lines.append(f"model {name}: the local-linear regression fits {coefficients} coefficients"
                     f" on {estimator.accepted} replicates, fewer than ten per coefficient")
    return lines


def summary(values, weights):
    """mean, median, q025, q05, q95, q975 of a weighted sample (values and weights: ndarray
    of float64, shape (rows,)), as a list of six floats."""
    q = weighted_quantiles(values, weights, np.array(QUANTILES))
    mean = float(np.sum(values * weights) / np.sum(weights))
    return [mean, q[2], q[0], q[1], q[3], q[4]]


def estimate(estimator, stats_target, x_target):
    """Per parameter and method: (parameter, method, summary) of the posterior at one target,
    and the local-linear sample (natural scale, every column) with its weights.

    Parameters
    ----------
    estimator : Estimator
    stats_target : ndarray of float64, shape (statistics,)
    x_target : ndarray of float32, shape (features,)

    Returns
    -------
    rows : list of (parameter, method, list of six floats of `summary`)
    sample : ndarray of float64, shape (accepted, parameters)
    weights : ndarray of float64, shape (accepted,)
    forest : list of (weights, values), ndarray of float64, shape (training rows,) each,
        per free parameter: the forest's weighted sample of rf_values
    """
    names, prior = estimator.names, estimator.prior
    adjusted, weights = estimator.loclinear(stats_target, x_target)
    rf = estimator.rf_weights(x_target[None, :])
    sample = np.empty((len(weights), len(names)))
    rows = []
    for i, name in enumerate(names):
        if i not in estimator.free:
            sample[:, i] = prior[name][1]
            rows += [(name, m, [prior[name][1]] * 6) for m in ("loclinear", "rf")]
            continue
        j = estimator.free.index(i)
        sample[:, i] = from_logit(adjusted[:, j], prior[name])
        rows.append((name, "loclinear", summary(sample[:, i], weights)))
        forest, residuals, centres = rf[j]
        rows.append((name, "rf", summary(rf_values(residuals, centres[0], prior[name]), forest[0])))
    return rows, sample, weights, [(w[0], rf_values(r, c[0], prior[names[i]]))
                                   for (w, r, c), i in zip(rf, estimator.free)]


# The cross-validation of the estimates: pseudo-observed replicates, left out of the
# reference, estimated as the observed data are.
class TooFewReplicates(Exception):
    """Too few usable replicates of a model for its validation, which is then left empty."""


def choose_pods(model, count, free, study_seed):
    """Up to `count` replicates, drawn without replacement, of those finite in the features
    estimation uses (as abc_data.varying keeps them): at most half of them, so that the
    reference keeps as many as estimation needs of `free` parameters. Returns their rows of
    the model's table: ndarray of int64, shape (pods,), sorted."""
    keep, _, _ = abc_data.used([model])
    finite = np.flatnonzero(model.finite(keep))
    refusal = refusals.too_few(
        "validation", 2 * fewest(free), "half of them, at most check.pods, are estimated"
        " from the others", {model.name: finite.size},
        {model.name: abc_data.never_finite(model, keep)})
    if refusal:
        raise TooFewReplicates(f"{refusal}; its validation table is left empty")
    count = min(count, finite.size // 2)
    rng = np.random.default_rng(seeds.derive_seed("validation", study_seed, model.name))
    return np.sort(rng.choice(finite, size=count, replace=False))


# The posterior quantiles of every pseudo-observed replicate: the 95 % interval, the 90 %
# interval of coverage90 and the median.
PROBS = np.array([0.025, 0.05, 0.5, 0.95, 0.975])
Q025, Q05, MEDIAN, Q95, Q975 = range(len(PROBS))


def pod_quantiles(model, prior, settings, pods_count, study_seed, threads):
    """The pseudo-observed replicates (row indices), the estimator of the reference left
    without them, and per (free parameter index, method) the PROBS quantiles of each
    replicate's posterior.

    Returns
    -------
    pods : ndarray of int64, shape (pods,)
    estimator : Estimator
    quantiles : dict of ndarray of float64, shape (pods, 5), by (parameter index, method)
    """
    free = [n for n in model.param_names if estimated(prior[n])]
    pods = choose_pods(model, pods_count, len(free), study_seed)
    estimator = Estimator(model, prior, settings, None, study_seed, threads, exclude=pods)
    found = {(i, m): [] for i in estimator.free for m in ("loclinear", "rf")}
    if not estimator.free:
        return pods, estimator, {}
    _, pod_stats, pod_x = model.take(pods)
    for stats, x in zip(pod_stats, pod_x):
        adjusted, weights = estimator.loclinear(stats, x)
        for j, i in enumerate(estimator.free):
            values = from_logit(adjusted[:, j], prior[model.param_names[i]])
            found[i, "loclinear"].append(weighted_quantiles(values, weights, PROBS))
    for i, (weights, residuals, centres) in zip(estimator.free, estimator.forest_weights(pod_x)):
        prior_i = prior[model.param_names[i]]
        found[i, "rf"] = [weighted_quantiles(rf_values(residuals, c, prior_i), w, PROBS)
                          for w, c in zip(weights, centres)]
    return pods, estimator, {key: np.array(q) for key, q in found.items()}


def scores(q, truth, prior_median):
    """The coverage of the 90 % interval and the error ratio of the median (nan when every
    true value is the prior median) of one parameter and method, as two floats.

    Parameters
    ----------
    q : ndarray of float64, shape (pods, 5)
        The PROBS quantiles of each pseudo-observed replicate's posterior.
    truth : ndarray of float64, shape (pods,)
    prior_median : float
    """
    coverage = float(np.mean((q[:, Q05] <= truth) & (truth <= q[:, Q95])))
    baseline = np.mean(np.abs(prior_median - truth))
    ratio = float(np.mean(np.abs(q[:, MEDIAN] - truth)) / baseline) if baseline > 0 else float("nan")
    return coverage, ratio


def validate(model, prior, settings, pods_count, study_seed, threads):
    """Rows (parameter, method, pods, coverage of the 90 % interval, error ratio) and the
    points (pod, parameter, method, truth, median, q025, q975) they are measured on."""
    pods, estimator, found = pod_quantiles(model, prior, settings, pods_count, study_seed, threads)
    rows, points = [], []
    for (i, method), q in found.items():
        name, truth = model.param_names[i], model.params[pods, i]
        prior_median = np.median(model.params[estimator.index, i])
        rows.append((name, method, len(pods), *scores(q, truth, prior_median)))
        points += [(int(p), name, method, t, *row[[MEDIAN, Q025, Q975]])
                   for p, t, row in zip(pods, truth, q)]
    points.sort(key=lambda point: point[0])
    return rows, points


def cross_validate(model, prior, settings, pods_count, study_seed, threads):
    """The rows of validate."""
    return validate(model, prior, settings, pods_count, study_seed, threads)[0]
