"""The random forests of the inference steps: how they are grown (every tree on a bootstrap
sample of at most a few thousand training rows, on every thread given), a classifier's
out-of-bag predictions, error rate and the regression forest of its out-of-bag
misclassification, whose prediction gives the posterior probability of a choice (Pudlo et al.
2016), the quantile-regression-forest weights of a regression forest's leaves (Meinshausen
2006) and the out-of-bag residuals that those weights are applied to (Lu and Hardin 2021)."""

import concurrent.futures

import numpy as np
from sklearn.ensemble import RandomForestClassifier, RandomForestRegressor
from sklearn.ensemble._forest import (_generate_sample_indices, _generate_unsampled_indices,
                                      _get_n_samples_bootstrap)

from abc_data import DataError

# Rows each tree draws (with replacement) when there are more training rows: the trees of a
# large table see different subsamples of it, so the forest as a whole learns from every
# training row while a tree takes the time of a small table. A regression tree tries a third
# of the columns at each split, a classification tree their square root, so it can afford
# more rows.
CLASSIFIER_ROWS = 4000
REGRESSOR_ROWS = 1000
# The quantile-regression-forest weights are summed over blocks of trees of at most this many
# leaves of training rows (training rows x trees), then over the blocks: the order of the sums.
LEAF_ENTRIES = 2**22
APPLIED_TREES = 64  # trees whose leaves are found together, on the threads


def tree_rows(count, most):
    """sklearn's max_samples for `count` training rows: a bootstrap sample of all of them,
    or of `most`."""
    return None if count <= most else most


def classifier(x, y, trees, seed, threads):
    """Classification forest: sqrt of the columns tried per split, leaves grown to purity;
    its out-of-bag votes are those of oob_votes.

    Parameters
    ----------
    x : ndarray of float32 or float64, shape (rows, features)
    y : ndarray of int64, shape (rows,)
    """
    forest = RandomForestClassifier(n_estimators=trees, max_features="sqrt",
                                    max_samples=tree_rows(len(x), CLASSIFIER_ROWS), random_state=seed,
                                    n_jobs=threads)
    return forest.fit(x, y)


def tree_counts(trees):
    """The numbers of trees at which the out-of-bag error is measured: 10, 20, 50, 100, ...
    below the forest's size, and its size."""
    counts, step = [], 10
    while step < trees:
        counts += [c for c in (step, 2 * step, 5 * step) if c < trees]
        step *= 10
    return counts + [trees]


def oob_votes(forest, x, y):
    """The out-of-bag votes of the training rows x of a classifier (rows x classes: the sum,
    over the trees that left a row out of their sample, of their class shares at it, as
    scikit-learn's out-of-bag decision sums them), and the out-of-bag error rate of the
    first k trees at each k of tree_counts, over the rows they left out at least once
    (y: the classes of the rows).

    Parameters
    ----------
    x : ndarray of float32 or float64, shape (rows, features)
    y : ndarray of int64, shape (rows,)

    Returns
    -------
    votes : ndarray of float64, shape (rows, classes)
    curve : list of (trees, error rate)
    """
    x = np.ascontiguousarray(x, dtype=np.float32)
    sampled = _get_n_samples_bootstrap(len(x), forest.max_samples)
    votes = np.zeros((len(x), len(forest.classes_)))
    counts, curve = set(tree_counts(len(forest.estimators_))), []
    for k, tree in enumerate(forest.estimators_, 1):
        rows = _generate_unsampled_indices(tree.random_state, len(x), sampled)
        votes[rows] += tree.predict_proba(x[rows], check_input=False)
        if k in counts:
            scored = votes.sum(axis=1) > 0
            wrong = forest.classes_[np.argmax(votes[scored], axis=1)] != y[scored]
            curve.append((k, float(wrong.mean()) if scored.any() else float("nan")))
    return votes, curve


def oob_predictions(forest, votes):
    """The out-of-bag prediction of every training row from its votes (of oob_votes; -1 for
    a row in every bag, whose votes are all 0).

    Parameters
    ----------
    votes : ndarray of float64, shape (rows, classes)

    Returns
    -------
    ndarray of int64, shape (rows,)
    """
    predicted = np.full(len(votes), -1)
    ok = np.isfinite(votes).all(axis=1) & (votes.sum(axis=1) > 0)
    predicted[ok] = forest.classes_[np.argmax(votes[ok], axis=1)]
    return predicted


def error_rate(predicted, y):
    """The out-of-bag error rate over the rows that have an out-of-bag prediction (predicted
    and y: ndarray of int64, shape (rows,), of oob_predictions and the classes)."""
    scored = predicted >= 0
    return float((predicted[scored] != y[scored]).mean())


def error_forest(x, predicted, y, trees, seed, threads, step="model choice"):
    """Regression forest of the out-of-bag misclassification indicator, on the training rows
    that have an out-of-bag prediction (of oob_predictions): a row in every tree's sample
    has none, and is neither right nor wrong. Refuses, naming the `step`, when no row has one.

    Parameters
    ----------
    x : ndarray of float32 or float64, shape (rows, features)
    predicted, y : ndarray of int64, shape (rows,)
    """
    scored = predicted >= 0
    if not scored.any():
        raise DataError(f"{step}: every training replicate is in the sample of every tree, so"
                        " none has an out-of-bag prediction; raise inference.trees")
    if not scored.all():
        x, predicted, y = x[scored], predicted[scored], y[scored]
    return regressor(x, (predicted != y).astype(float), trees, seed, threads)


def regressor(x, y, trees, seed, threads):
    """Regression forest: a third of the columns tried per split, leaves of at least 5 rows.

    Parameters
    ----------
    x : ndarray of float32 or float64, shape (rows, features)
    y : ndarray of float64, shape (rows,)
    """
    forest = RandomForestRegressor(n_estimators=trees, max_features=1 / 3, min_samples_leaf=5,
                                   max_samples=tree_rows(len(x), REGRESSOR_ROWS), random_state=seed,
                                   n_jobs=threads)
    return forest.fit(x, y)


def tree_leaves(tree, train, targets):
    """The leaf of every training row and of every target in one tree: ndarray of int64,
    shapes (rows,) and (targets,)."""
    return tree.tree_.apply(train), tree.tree_.apply(targets)


def add_tree_weights(train_leaves, target_leaves, out):
    """Adds to out[t, i] 1[training row i in the leaf of target t] / (training rows in that
    leaf), for one tree. Every leaf holds a training row, as the tree grew on them."""
    for t, leaf in enumerate(target_leaves):
        rows = np.flatnonzero(train_leaves == leaf)
        out[t, rows] += 1.0 / len(rows)


def qrf_weights(forest, x_train, x_targets, threads=1):
    """Weights w_i(x) of the training rows at each target, the mean over trees of
    1[row i in the leaf of x] / (training rows in that leaf): rows of targets, columns of
    training rows, each row summing to 1 (the first of leaf_terms).

    Parameters
    ----------
    x_train : ndarray of float32, shape (rows, features)
    x_targets : ndarray of float32, shape (targets, features)

    Returns
    -------
    ndarray of float64, shape (targets, rows)
    """
    return leaf_terms(forest, x_train, x_targets, threads)[0]


def leaf_means(tree, leaves, drawn, values):
    """The mean of `values` over the training rows of each leaf of one tree, each row counted
    as often as the tree drew it into its sample (rows: the tree's nodes; a node of no row
    drawn, an inner one, is 0).

    Parameters
    ----------
    leaves : ndarray of int64, shape (rows,)
        The leaf of each training row.
    values : ndarray of float64, shape (rows,)

    Returns
    -------
    ndarray of float64, shape (nodes,)
    """
    counts = np.bincount(_generate_sample_indices(tree.random_state, len(leaves), drawn),
                         minlength=len(leaves)).astype(float)
    nodes = tree.tree_.node_count
    total = np.bincount(leaves, weights=counts, minlength=nodes)
    sums = np.bincount(leaves, weights=counts * values, minlength=nodes)
    return np.divide(sums, total, out=np.zeros(nodes), where=total > 0)


def leaf_terms(forest, x_train, x_targets, threads=1, values=None):
    """What the trees' leaves give of a regression forest grown on x_train, in one pass over
    the trees: the weights of qrf_weights (targets x training rows); the out-of-bag
    prediction of each training row, the mean of the leaf values of the trees that left it
    out of their sample (the forest's prediction for a row in every sample); and the forest's
    prediction at each target. A leaf's value is the mean the tree learnt, or with `values`
    (one per training row) the mean of those over the rows the tree drew into the leaf (of
    leaf_means), as a tree grown on them would hold it. The weights' terms are summed in
    blocks of trees of at most LEAF_ENTRIES leaves of training rows, tree by tree, and the
    blocks' sums added; the leaves are found a few trees at a time, the trees shared among
    the threads.

    Parameters
    ----------
    x_train : ndarray of float32, shape (rows, features)
    x_targets : ndarray of float32, shape (targets, features)
    values : ndarray of float64, shape (rows,), or None

    Returns
    -------
    weights : ndarray of float64, shape (targets, rows)
    oob : ndarray of float64, shape (rows,)
    at : ndarray of float64, shape (targets,)
    """
    trees = forest.estimators_
    train = np.ascontiguousarray(x_train, dtype=np.float32)
    targets = np.ascontiguousarray(x_targets, dtype=np.float32)
    sampled = _get_n_samples_bootstrap(len(train), forest.max_samples)
    step = max(1, LEAF_ENTRIES // max(1, len(x_train)))
    weights = np.zeros((len(targets), len(train)))
    block = np.zeros_like(weights)
    oob, left_out, every = np.zeros(len(train)), np.zeros(len(train)), np.zeros(len(train))
    at = np.zeros(len(targets))
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, threads)) as pool:
        for first in range(0, len(trees), APPLIED_TREES):
            some = trees[first:first + APPLIED_TREES]
            for k, found in enumerate(pool.map(lambda t: tree_leaves(t, train, targets), some), first):
                add_tree_weights(*found, block)
                if (k + 1) % step == 0 or k + 1 == len(trees):
                    weights += block
                    block[:] = 0
                means = (trees[k].tree_.value[:, 0, 0] if values is None
                         else leaf_means(trees[k], found[0], sampled, values))
                out = _generate_unsampled_indices(trees[k].random_state, len(train), sampled)
                oob[out] += means[found[0][out]]
                left_out[out] += 1
                every += means[found[0]]
                at += means[found[1]]
    oob = np.where(left_out > 0, oob / np.maximum(left_out, 1), every / len(trees))
    return weights / len(trees), oob, at / len(trees)
