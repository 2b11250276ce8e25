"""The random forests of the inference steps: how they are grown (every tree on a bootstrap
sample of at most a few thousand training rows, on every thread given) and the
quantile-regression-forest weights of a regression forest's leaves (Meinshausen 2006)."""

import concurrent.futures
import warnings

import numpy as np
import scipy.sparse
from sklearn.ensemble import RandomForestClassifier, RandomForestRegressor

# Rows each tree draws (with replacement) when there are more training rows: the trees of a
# large table see different subsamples of it, so the forest as a whole learns from every
# training row while a tree takes the time of a small table. A regression tree tries a third
# of the columns at each split, a classification tree their square root, so it can afford
# more rows.
CLASSIFIER_ROWS = 4000
REGRESSOR_ROWS = 1000
LEAF_ENTRIES = 2**22  # training rows x trees whose leaves are held at once while weighing


def tree_rows(count, most):
    """sklearn's max_samples for `count` training rows: a bootstrap sample of all of them,
    or of `most`."""
    return None if count <= most else most


def classifier(x, y, trees, seed, threads):
    """Classification forest with out-of-bag votes: sqrt of the columns tried per split,
    leaves grown to purity."""
    forest = RandomForestClassifier(n_estimators=trees, max_features="sqrt", oob_score=True,
                                    max_samples=tree_rows(len(x), CLASSIFIER_ROWS), random_state=seed,
                                    n_jobs=threads)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # a row no tree left out of its bag
        return forest.fit(x, y)


def regressor(x, y, trees, seed, threads):
    """Regression forest: a third of the columns tried per split, leaves of at least 5 rows."""
    forest = RandomForestRegressor(n_estimators=trees, max_features=1 / 3, min_samples_leaf=5,
                                   max_samples=tree_rows(len(x), REGRESSOR_ROWS), random_state=seed,
                                   n_jobs=threads)
    return forest.fit(x, y)


def leaves(trees, x, threads=1):
    """The leaf of every row of x in each tree (rows x trees), the trees shared among the
    threads."""
    x = np.ascontiguousarray(x, dtype=np.float32)
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, threads)) as pool:
        return np.column_stack(list(pool.map(lambda t: t.tree_.apply(x), trees)))


def block_weights(nodes, train_leaves, target_leaves):
    """Sum over a block of trees (of `nodes` nodes each) of 1[training row i in the leaf of
    target t] / (training rows in that leaf), as a dense targets x training rows array. The
    indicators are sparse, with the nodes numbered across the block's trees. Every leaf
    holds a training row, as the trees grew on them."""
    n, count = train_leaves.shape
    offsets = np.concatenate([[0], np.cumsum(nodes)[:-1]])
    width = int(np.sum(nodes))
    train_ids = (train_leaves + offsets).ravel()
    sizes = np.bincount(train_ids, minlength=width)
    members = scipy.sparse.csr_matrix(
        (1.0 / sizes[train_ids], (train_ids, np.repeat(np.arange(n), count))), shape=(width, n))
    target_ids = (target_leaves + offsets).ravel()
    rows = np.repeat(np.arange(len(target_leaves)), count)
    targets = scipy.sparse.csr_matrix((np.ones(len(rows)), (rows, target_ids)),
                                      shape=(len(target_leaves), width))
    return (targets @ members).toarray()


def qrf_weights(forest, x_train, x_targets, threads=1):
    """Weights w_i(x) of the training rows at each target, the mean over trees of
    1[row i in the leaf of x] / (training rows in that leaf): rows of targets, columns of
    training rows, each row summing to 1. The leaves of a block of trees at a time, of at
    most LEAF_ENTRIES leaves of training rows."""
    trees = forest.estimators_
    step = max(1, LEAF_ENTRIES // max(1, len(x_train)))
    weights = np.zeros((len(x_targets), len(x_train)))
    for first in range(0, len(trees), step):
        block = trees[first:first + step]
        nodes = [t.tree_.node_count for t in block]
        weights += block_weights(nodes, leaves(block, x_train, threads), leaves(block, x_targets))
    return weights / len(trees)
