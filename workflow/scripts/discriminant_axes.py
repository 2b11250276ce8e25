"""The linear discriminant axes of the statistics, which the forests of model choice and of
its levels learn from beside the statistics themselves: scikit-learn's fit by singular
values in a third of its memory (LeanDiscriminant) for model choice's many training rows,
scikit-learn's own for the levels' rows set aside, the statistics with their axes, and the
held-out axes of model choice's training rows."""

import warnings

import numpy as np
import scipy.linalg
from sklearn.discriminant_analysis import LinearDiscriminantAnalysis, _class_means


def with_axes(lda, x):
    """The statistics and their linear discriminant axes (of the models, or of the groups of
    a level).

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


def fit_plain(x, labels):
    """scikit-learn's own discriminant fit of the rows x (ndarray of float32, shape (rows,
    features)) of the groups `labels` (ndarray of int64, shape (rows,)), for the levels' few
    rows set aside."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # collinear columns (spectrum shares sum to 1)
        return LinearDiscriminantAnalysis().fit(x, labels)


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
