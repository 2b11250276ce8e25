"""Model choice on the observed data: a random forest of the model from the statistics and
their linear discriminant axes (each training row's fitted without its fold), with the
posterior probability of the chosen model from a regression forest of the out-of-bag
misclassification (Pudlo et al. 2016), and rejection as a second opinion.

Usage: model_choice.py --config CONFIG_JSON --threads THREADS --stats OBSERVED_ABCSTAT
           --spectrum OBSERVED_SPECTRUM --out-table TABLE_TSV --out-summary SUMMARY_TSV
           --out-oob OOB_TSV --out-lda-points LDA_TSV --out-plot PLOT_PNG
           TABLE SPECTRA [TABLE SPECTRA ...]
Writes TABLE_TSV (the votes and posterior of every model), SUMMARY_TSV, OOB_TSV (the
out-of-bag error against the number of trees), LDA_TSV (a sample of each model's training
rows and the observed data on the first two discriminant axes) and PLOT_PNG, the statistics'
importance."""

import argparse
import math
import os
import sys
import warnings

import numpy as np
import scipy.linalg
from sklearn.discriminant_analysis import LinearDiscriminantAnalysis, _class_means

import abc_data
import column_file
import forests
import seeds
import study_object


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
        refusal = abc_data.too_few(
            "model choice", abc_data.FEWEST, "its forests' out-of-bag error and posterior are"
            " measured on them", {m.name: int(r.sum()) for m, r in zip(loaded, rows)},
            {m.name: abc_data.never_finite(m, keep) for m in loaded})
        if refusal:
            raise abc_data.DataError(refusal)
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


def with_axes(lda, x):
    """The statistics and their linear discriminant axes.

    Parameters
    ----------
    x : ndarray of float32, shape (rows, features)

    Returns
    -------
    ndarray of float32, shape (rows, features + axes)
    """
    return np.hstack([x, lda.transform(x).astype(np.float32)])


class LeanDiscriminant(LinearDiscriminantAnalysis):
    """scikit-learn's discriminant fit by singular values, to the bit, in about a third of its
    memory: the within-class centred and scaled training rows are made once, in float64 and
    in the column order of LAPACK, a block of rows at a time, and their decomposition is done
    in place. scikit-learn's own holds five copies of them at once (the centred rows of each
    model, their concatenation, scaled, scaled again, and LAPACK's copy), 910 MiB of model
    choice's peak at 140,000 training rows of 152 features."""

    BLOCK = 8192  # rows centred at a time

    def _solve_svd(self, X, y):
        n_samples, n_features = X.shape
        n_classes = self.classes_.shape[0]
        self.means_ = _class_means(X, y)
        self.xbar_ = self.priors_ @ self.means_
        scaled = np.empty((n_samples, n_features), order="F")
        total, first = None, 0
        for idx, group in enumerate(self.classes_):
            where = np.flatnonzero(y == group)
            for start in range(0, len(where), self.BLOCK):
                block = X[where[start:start + self.BLOCK]] - self.means_[idx, :]
                scaled[first:first + len(block)] = block
                total = running_sum(total, block)
                first += len(block)
        mean = total / n_samples
        square = None
        for start in range(0, n_samples, self.BLOCK):
            block = np.ascontiguousarray(scaled[start:start + self.BLOCK]) - mean
            square = running_sum(square, np.multiply(block, block, out=block))
        std = np.sqrt(square / n_samples)
        std[std == 0] = 1.0
        fac = np.asarray(1.0 / (n_samples - n_classes))
        scaled /= std
        scaled *= np.sqrt(fac)
        _, S, Vt = scipy.linalg.svd(scaled, full_matrices=False, overwrite_a=True)
        del scaled
        rank = np.sum((S > self.tol).astype(np.int32))
        scalings = (Vt[:rank, :] / std).T / S[:rank]
        fac = 1.0 if n_classes == 1 else 1.0 / (n_classes - 1)
        X = ((np.sqrt((n_samples * self.priors_) * fac)) * (self.means_ - self.xbar_).T).T @ scalings
        _, S, Vt = scipy.linalg.svd(X, full_matrices=False)
        if self._max_components == 0:
            self.explained_variance_ratio_ = np.empty((0,), dtype=S.dtype)
        else:
            self.explained_variance_ratio_ = (S**2 / np.sum(S**2))[:self._max_components]
        rank = np.sum((S > self.tol * S[0]).astype(np.int32))
        self.scalings_ = scalings @ Vt.T[:, :rank]
        coef = (self.means_ - self.xbar_) @ self.scalings_
        self.intercept_ = -0.5 * np.sum(coef**2, axis=1) + np.log(self.priors_)
        self.coef_ = coef @ self.scalings_.T
        self.intercept_ -= self.xbar_ @ self.coef_.T


def running_sum(total, block):
    """The column sums of the rows so far (None before the first block) and those of `block`,
    row after row in order, as numpy sums the rows of one array over its first axis.

    Parameters
    ----------
    total : ndarray of float64, shape (columns,), or None
    block : ndarray of float64, shape (rows, columns)

    Returns
    -------
    ndarray of float64, shape (columns,)
    """
    if total is None:
        return block.sum(axis=0)
    return np.vstack([total[None, :], block]).sum(axis=0)


def fit_lda(x, y):
    """The discriminant fit (LeanDiscriminant) of the rows x (ndarray of float32, shape
    (rows, features)) of the models y (ndarray of int64, shape (rows,))."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # collinear columns (spectrum shares sum to 1)
        return LeanDiscriminant().fit(x, y)


FOLDS = 5  # of the discriminant axes held out for the training rows


def folds_of(y, folds, seed):
    """The fold of each training row: every model's rows dealt among the folds in a random
    order, so that the rows outside each fold hold every model of at least two rows (y and
    the folds: ndarray of int64, shape (rows,))."""
    rng = np.random.default_rng(seed)
    fold = np.empty(len(y), dtype=int)
    for model in np.unique(y):
        where = np.flatnonzero(y == model)
        fold[where] = rng.permutation(len(where)) % folds
    return fold


def held_out_axes(lda, x, y, seed, folds=FOLDS):
    """The discriminant axes of each training row from the fit without its fold, turned
    onto the axes of the fit on every row `lda` (each fold's axes are those of another fit,
    whose signs and order are its own) by their least-squares map over the fold's training
    rows. A forest trained on these scores each row out of bag as it scores the observed
    data: by axes that were not fitted on it, where axes fitted on every row would separate
    the training rows better than they separate new data.

    Parameters
    ----------
    x : ndarray of float32, shape (rows, features)
    y : ndarray of int64, shape (rows,)

    Returns
    -------
    ndarray of float32, shape (rows, axes)
    """
    fold = folds_of(y, folds, seed)
    axes = np.empty((len(x), lda.transform(x[:1]).shape[1]), dtype=np.float32)
    for k in range(folds):
        inside, out = fold != k, fold == k
        if not out.any():
            continue
        fitted = fit_lda(x[inside], y[inside])
        own = np.hstack([fitted.transform(x[inside]), np.ones((int(inside.sum()), 1))])
        turn = np.linalg.lstsq(own, lda.transform(x[inside]), rcond=None)[0]
        axes[out] = np.hstack([fitted.transform(x[out]), np.ones((int(out.sum()), 1))]) @ turn
    return axes


def training_features(x, y, seed):
    """The discriminant fit on every training row (for the observed data) and the training
    rows' features, their statistics and held-out axes: ndarray of float32, shape (rows,
    features + axes), for x of shape (rows, features)."""
    lda = fit_lda(x, y)
    return lda, np.hstack([x, held_out_axes(lda, x, y, seed)])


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
    lda, xa = training_features(x, y, forest_seed(study_seed, "folds"))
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


def lda_points_tsv(models, rows):
    """model, ld1, ld2 of lda_points' rows; the observed data's model is `observed`."""
    return "model\tld1\tld2\n" + "".join(
        f"{models[m] if m >= 0 else 'observed'}\t{fmt(a)}\t{fmt(b)}\n" for m, a, b in rows)


def choose(reference, settings, study_seed, threads):
    """Everything model_choice.tsv and its summary hold, as plain values; among them
    `votes` and `rejection` (ndarray of float64, shape (models,)), `confusion` (ndarray of
    int64, shape (models, models): true model by row, predicted by column) and `importance`
    (ndarray of float64, shape (features + axes,), named by `importance_names`)."""
    count = len(reference.models)
    x, y = reference.x, reference.y
    lda, xa, forest, predicted, curve = grow(reference, settings, study_seed, threads)
    point = with_axes(lda, reference.observed[None, :])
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


def table_tsv(models, result):
    lines = ["model\tvotes\trejection_posterior"]
    lines += [f"{m}\t{fmt(v)}\t{fmt(r)}" for m, v, r in zip(models, result["votes"], result["rejection"])]
    return "\n".join(lines) + "\n"


def oob_error_tsv(curve):
    """The out-of-bag error rate of the forest of the models against its number of trees."""
    return "trees\terror\n" + "".join(f"{k}\t{fmt(e)}\n" for k, e in curve)


def summary_tsv(reference, result, settings):
    """key<TAB>value lines: the three of the answer first, then how it was reached."""
    pairs = [("chosen", result["chosen"]), ("posterior", fmt(result["posterior"])),
             ("prior_error_rate", fmt(result["prior_error_rate"])),
             ("trees", settings["trees"]), ("training_replicates", result["training"]),
             ("rejection_accepted", result["accepted"]),
             ("statistics", settings["statistics"]),
             ("constant_statistics", ",".join(reference.constant) or "none"),
             ("unobserved_statistics", ",".join(reference.unobserved) or "none")]
    pairs += [(f"left_out_replicates.{m}", n) for m, n in reference.left_out.items()]
    for i, t in enumerate(reference.models):
        for j, p in enumerate(reference.models):
            pairs.append((f"confusion.{t}.{p}", int(result["confusion"][i, j])))
    return "".join(f"{k}\t{v}\n" for k, v in pairs)


def importance_plot(result, out, shown=30):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    order = np.argsort(result["importance"])[::-1][:shown]
    figure, axes = plt.subplots(figsize=(7, 0.22 * len(order) + 1.2))
    axes.barh(range(len(order))[::-1], result["importance"][order], color="#4477aa")
    axes.set_yticks(range(len(order))[::-1])
    axes.set_yticklabels([result["importance_names"][i] for i in order], fontsize=7)
    axes.set_xlabel("mean decrease in Gini impurity")
    axes.set_title(f"model choice: the {len(order)} most important statistics")
    figure.tight_layout()
    figure.savefig(out, dpi=90)
    plt.close(figure)


def reference_of(study, pairs, observed, observed_stats, folder):
    """The Reference of the models' tables (their parameter values are not needed), with the
    model check's tolerance, its temporary file in `folder`; what the models hold is let go
    once it has what it needs."""
    settings = study.inference
    loaded = [abc_data.load_model(model, table, spectra, settings["statistics"], params=False)
              for model, (table, spectra) in pairs]
    return Reference(loaded, observed, observed_stats, settings["training_rows"], study.seed,
                     study.check["tolerance"], folder)


def parse_arguments(argv):
    parser = argparse.ArgumentParser(prog="model_choice.py", description="Model choice by"
                                     " random forest and rejection on the observed data.")
    parser.add_argument("--config", required=True, metavar="CONFIG_JSON")
    parser.add_argument("--threads", required=True, type=int, metavar="THREADS")
    parser.add_argument("--stats", required=True, metavar="OBSERVED_ABCSTAT")
    parser.add_argument("--spectrum", required=True, metavar="OBSERVED_SPECTRUM")
    parser.add_argument("--out-table", required=True, metavar="TABLE_TSV")
    parser.add_argument("--out-summary", required=True, metavar="SUMMARY_TSV")
    parser.add_argument("--out-oob", required=True, metavar="OOB_TSV")
    parser.add_argument("--out-lda-points", required=True, metavar="LDA_TSV")
    parser.add_argument("--out-plot", required=True, metavar="PLOT_PNG")
    parser.add_argument("tables", nargs="+", metavar="TABLE SPECTRA")
    args = parser.parse_args(argv)
    if len(args.tables) % 2:
        parser.error("the tables come in pairs: each model's table and its table of spectra")
    return args


def main(argv):
    args = parse_arguments(argv[1:])
    try:
        study = study_object.load(args.config)
        paths = args.tables
        # The reference's columns wait on disk beside the table of votes.
        out_dir = os.path.dirname(args.out_table) or "."
        pairs = [(abc_data.model_of(t), (t, s)) for t, s in zip(paths[0::2], paths[1::2])]
        settings = study.inference
        observed, observed_stats = abc_data.load_observed(args.stats, args.spectrum,
                                                          settings["statistics"])
        reference = reference_of(study, pairs, observed, observed_stats, out_dir)
        if len(reference.models) < 2:
            raise abc_data.DataError("model choice needs at least two models")
        result = choose(reference, settings, study.seed, args.threads)
        for line in caveats(reference, result):
            print(f"model_choice.py: {line}", file=sys.stderr)
        with open(args.out_table, "w") as f:
            f.write(table_tsv(reference.models, result))
        with open(args.out_summary, "w") as f:
            f.write(summary_tsv(reference, result, settings))
        with open(args.out_oob, "w") as f:
            f.write(oob_error_tsv(result["oob_curve"]))
        with open(args.out_lda_points, "w") as f:
            f.write(lda_points_tsv(reference.models, result["lda_points"]))
        importance_plot(result, args.out_plot)
    except (abc_data.DataError, OSError) as error:
        print(f"model_choice.py: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
