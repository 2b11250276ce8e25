"""The posterior of the models on the observed data: a random forest of the model from the
statistics and their linear discriminant axes (discriminant_axes; each training row's fitted
without its fold) votes, the posterior probability of the chosen model is one minus a
regression forest's prediction of the out-of-bag misclassification (Pudlo et al. 2016), and
rejection gives a second opinion; with the confusion of the out-of-bag predictions, the
importance of the statistics and a sample of the training rows on the first two axes."""

import math

import numpy as np

import abc_data
import column_file
import discriminant_axes
import forests
import seeds


DISTANCE_ROWS = 8192  # rows of the statistics read back at a time for their distances


def forest_seed(study_seed, part):
    return seeds.derive_seed("inference", part, study_seed) % (2**31 - 1)


class Reference:
    """The usable replicates of every model: their count, the rejection's answer over all of
    them (the fraction of each model among the `tolerance` of them nearest to the observed
    statistics `observed_stats`, and that number of replicates), and the features (x) and
    model index (y) of the training subset of the forests. Statistics constant over the
    replicates, or not finite in the observed data, are left out, and so are replicates with
    a statistic that is not finite. The statistics of the rejection wait in a temporary file
    of `folder` (the system's when None) while their deviations are found; the rejection is
    done before the forests grow, so that its distances are let go.

    Parameters
    ----------
    loaded : list of abc_data.Model
    observed : ndarray of float32, shape (features,)
    observed_stats : ndarray of float64, shape (statistics,)

    Attributes
    ----------
    x : ndarray of float32, shape (training rows, features used)
    y : ndarray of int64, shape (training rows,)
        The index of each training row's model in `models`.
    observed : ndarray of float32, shape (features used,)
    rejected : ndarray of float64, shape (models,)
    """

    def __init__(self, loaded, observed, observed_stats, limit, study_seed, tolerance,
                 folder=None):
        self.models = [m.name for m in loaded]
        names = loaded[0].feature_names
        keep, self.constant, self.unobserved = abc_data.used(loaded, observed)
        rows = [m.finite(keep) for m in loaded]
        self.names = [n for n, k in zip(names, keep) if k]
        self.left_out = {m.name: int((~r).sum()) for m, r in zip(loaded, rows)}
        abc_data.refuse_too_few("model choice", abc_data.FEWEST, "its forests' out-of-bag error"
                                " and posterior are measured on them", loaded, rows, keep)
        y = np.concatenate([np.full(int(r.sum()), i) for i, r in enumerate(rows)])
        self.usable = len(y)
        stats = column_file.ColumnFile(len(y), loaded[0].stat_count, folder)
        x, train, first = [], [], 0
        try:
            for m, r in zip(loaded, rows):
                where = np.flatnonzero(r)
                for _, block, _ in m.blocks(where, spectrum=False):
                    stats.append(block)
                pick = abc_data.model_training_rows(where.size, limit, study_seed, m.name)
                x.append(m.take(where[pick])[2][:, keep])
                train.append(first + pick)
                first += where.size
            distance = rejection_distance(stats, observed_stats)
        finally:
            stats.close()
        self.x, self.y = np.vstack(x), y[np.concatenate(train)]
        self.observed = observed[keep]
        self.rejected, self.accepted = rejection(distance, y, tolerance, len(loaded))


def tree_votes(forest, points, count):
    """The fraction of trees voting for each model at each point.

    Parameters
    ----------
    points : ndarray of float32, shape (points, features + axes)

    Returns
    -------
    ndarray of float64, shape (points, count)
    """
    votes = np.zeros((len(points), count))
    for tree in forest.estimators_:
        votes[np.arange(len(points)), forest.classes_[tree.predict(points).astype(int)]] += 1
    return votes / len(forest.estimators_)


def posteriors(errors, points):
    """The posterior probability of the model chosen at each point (rows of the statistics
    and their axes, ndarray of float32, shape (points, features + axes)): one minus the
    error forest's prediction of its misclassification, ndarray of float64, shape (points,)."""
    return 1.0 - errors.predict(points)


def rejection_distance(stats, observed):
    """The model check's scaled distance of each row of the table's statistics (a
    ColumnFile) to the observed ones: each column divided by its median absolute deviation,
    a column at a time, then the distances a block of rows at a time.

    Parameters
    ----------
    observed : ndarray of float64, shape (statistics,)

    Returns
    -------
    ndarray of float64, shape (rows,)
    """
    mads = np.array([abc_data.median_deviation(stats.column(j)) for j in range(stats.width)])
    use, point = abc_data.rejection_point(mads, observed)
    distance = np.empty(stats.rows)
    for first, rows in stats.row_blocks(DISTANCE_ROWS):
        distance[first:first + len(rows)] = abc_data.distances(rows, point, use,
                                                               divisor=mads[use])
    return distance


def rejection(distance, y, tolerance, count):
    """Fraction of each model among the nearest replicates: the `tolerance` of them, rounded
    up (abc_data.accepted_count; at least one), and their number.

    Parameters
    ----------
    distance : ndarray of float64, shape (rows,)
    y : ndarray of int64, shape (rows,)

    Returns
    -------
    ndarray of float64, shape (count,), and an int
    """
    accepted = abc_data.accepted_count(tolerance, len(y))
    nearest = np.argsort(distance, kind="stable")[:accepted]
    return np.bincount(y[nearest], minlength=count) / accepted, accepted


def confusion(truth, predicted, count):
    """How often each model (row) was predicted as each (column), over the rows of a
    prediction (truth and predicted: ndarray of int64, shape (rows,); -1 for none):
    ndarray of int64, shape (count, count)."""
    table = np.zeros((count, count), dtype=int)
    for t, p in zip(truth, predicted):
        if p >= 0:
            table[t, p] += 1
    return table


def grow(reference, settings, study_seed, threads):
    """The discriminant fit, the training rows' features, the forest of the models, its
    out-of-bag prediction of each training row (of forests.oob_predictions) and its
    out-of-bag error against its number of trees."""
    x, y = reference.x, reference.y
    lda, xa = discriminant_axes.training_features(x, y, forest_seed(study_seed, "folds"))
    forest = forests.classifier(xa, y, settings["trees"], forest_seed(study_seed, "models"), threads)
    votes, curve = forests.oob_votes(forest, xa, y)
    return lda, xa, forest, forests.oob_predictions(forest, votes), curve


LDA_POINTS = 300  # training rows of each model shown on the discriminant axes


def lda_points(lda, x, y, observed_axes, study_seed, shown=LDA_POINTS):
    """The first two discriminant axes (the second nan with one axis, of two models) of at
    most `shown` training rows of each model, drawn at random, as (model index, ld1, ld2)
    rows, and the observed data's (model index -1) last.

    Parameters
    ----------
    x : ndarray of float32, shape (rows, features)
    y : ndarray of int64, shape (rows,)
    observed_axes : ndarray of float32, shape (axes,)
    """
    rng = np.random.default_rng(seeds.lda_points_seed(study_seed))
    rows = []
    for model in np.unique(y):
        where = np.flatnonzero(y == model)
        pick = np.sort(rng.choice(where, min(shown, where.size), replace=False))
        rows += [(int(model), *axes) for axes in first_two(lda.transform(x[pick]))]
    return rows + [(-1, *first_two(observed_axes[None, :])[0])]


def first_two(axes):
    """The first two columns of the axes (array-like, shape (rows, axes)), the second nan
    where there is one: ndarray of float64, shape (rows, 2)."""
    axes = np.asarray(axes, dtype=float)
    if axes.shape[1] >= 2:
        return axes[:, :2]
    return np.hstack([axes[:, :1], np.full((len(axes), 1), np.nan)])


def choose(reference, settings, study_seed, threads):
    """Everything model_choice.tsv and its summary hold, as plain values; among them
    `votes` and `rejection` (ndarray of float64, shape (models,)), `confusion` (ndarray of
    int64, shape (models, models): true model by row, predicted by column) and `importance`
    (ndarray of float64, shape (features + axes,), named by `importance_names`)."""
    count = len(reference.models)
    x, y = reference.x, reference.y
    lda, xa, forest, predicted, curve = grow(reference, settings, study_seed, threads)
    point = discriminant_axes.with_axes(lda, reference.observed[None, :])
    votes = tree_votes(forest, point, count)[0]
    chosen = int(np.argmax(votes))
    errors = forests.error_forest(xa, predicted, y, settings["trees"],
                                  forest_seed(study_seed, "posterior"), threads)
    posterior = float(posteriors(errors, point)[0])
    names = reference.names + [f"LD{i + 1}" for i in range(xa.shape[1] - x.shape[1])]
    return {
        "lda_points": lda_points(lda, x, y, point[0, x.shape[1]:], study_seed),
        "votes": votes, "rejection": reference.rejected, "chosen": reference.models[chosen],
        "posterior": posterior, "prior_error_rate": forests.error_rate(predicted, y),
        "scored": int((predicted >= 0).sum()),
        "confusion": confusion(y, predicted, count), "importance": forest.feature_importances_,
        "importance_names": names, "accepted": reference.accepted, "training": len(y),
        "oob_curve": curve,
    }


ROWS_PER_STATISTIC = 10  # training rows of each model per statistic, below which a warning says so


def caveats(reference, result):
    """What the choice of few training rows against its statistics rests on, one line each."""
    counts = np.bincount(reference.y, minlength=len(reference.models))
    fewest = int(np.argmin(counts))
    width = len(reference.names)
    if counts[fewest] >= ROWS_PER_STATISTIC * width:
        return []
    error, scored = result["prior_error_rate"], result["scored"]
    return [f"model {reference.models[fewest]} has {counts[fewest]} training replicates for {width}"
            f" statistics, fewer than {ROWS_PER_STATISTIC} a statistic: the forest and its"
            " discriminant axes learn from few rows, and the prior error rate, measured on rows"
            f" left out, is {fmt(error)} within about {fmt(math.sqrt(error * (1 - error) / scored))}"
            " (one standard error)"]


def fmt(value):
    return f"{value:.6g}"


def reference_of(study, pairs, observed, observed_stats, folder):
    """The Reference of the models' tables (their parameter values are not needed), with the
    model check's tolerance, its temporary file in `folder`; what the models hold is let go
    once it has what it needs."""
    settings = study.inference
    loaded = [abc_data.load_model(model, table, spectra, settings["statistics"], params=False)
              for model, (table, spectra) in pairs]
    return Reference(loaded, observed, observed_stats, settings["training_rows"], study.seed,
                     study.check["tolerance"], folder)


def choose_on_observed(study, pairs, stats_path, spectrum_path, folder, threads):
    """The Reference of the models' tables `pairs` ((model, (table, spectra)), one a model)
    against the observed statistics and spectrum, and its choice (of choose); the
    reference's columns wait in a temporary file of `folder`."""
    settings = study.inference
    observed, observed_stats = abc_data.load_observed(stats_path, spectrum_path,
                                                      settings["statistics"])
    reference = reference_of(study, pairs, observed, observed_stats, folder)
    if len(reference.models) < 2:
        raise abc_data.DataError("model choice needs at least two models")
    return reference, choose(reference, settings, study.seed, threads)
