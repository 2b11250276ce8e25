"""The classification of loci as barriers or migrating: a classification forest trained on
the per-locus statistics of loci simulated both ways in equal numbers, its out-of-bag votes
turned into a likelihood ratio by a logistic fit of the logs of their shares (beta
calibration, Kull et al. 2017) and the ratio into the posterior probability of each locus
being a barrier under the share of barriers the model's posterior gives; with the measures of
how well such probabilities rank and are calibrated.

A forest trained on equal numbers of both kinds estimates P(barrier | statistics) for a prior
share of 1/2: its odds are the likelihood ratio r of the statistics, over the posterior draws
the loci were simulated at. Fitted on the out-of-bag votes, the logistic map of the logs of
the votes' share s and of 1 - s gives that ratio calibrated (a forest's raw votes are too sure
where its leaves are pure and too shy elsewhere, and the two ends need not stray alike).
With pi the posterior's mean share of barrier loci, a locus's probability is
pi r / (pi r + 1 - pi): the posterior probability of a locus of the model whose parameters,
its share of barriers among them, are drawn from the posterior. That is exact when
the share is independent of the other parameters in the posterior, and the validation on
pseudo-observed replicates so drawn measures how near it comes."""

import math

import numpy as np
from scipy.stats import rankdata
from scipy.stats import t as student_t
from sklearn.linear_model import LogisticRegression

import forests
import locus_stats

# What a locus's row holds besides its statistics: its shape and factors, so that one forest
# learns loci of every length and sample size.
COVARIATES = ["length", "nA", "nB", "theta_factor", "rho_factor"]
FEATURES = locus_stats.PER_LOCUS + COVARIATES
CALIBRATION_BINS = 10


def covariates(locus):
    """The COVARIATES of a locus (study_object.Locus)."""
    return [float(getattr(locus, c)) for c in COVARIATES]


def features(stats, loci, indices):
    """Rows of FEATURES: the per-locus statistics of locus indices[k] in row k.

    Parameters
    ----------
    stats : ndarray of float64, shape (rows, per-locus statistics)
    loci : sequence of study_object.Locus
    indices : sequence of int, of length rows

    Returns
    -------
    ndarray of float64, shape (rows, features)
    """
    values = np.array([covariates(loci[i]) for i in indices])
    return np.hstack([stats, values.reshape(len(indices), len(COVARIATES))])


def share_logs(barrier_votes, total_votes):
    """log s and -log(1 - s) of the share s of votes for barrier, half a vote added to
    either side, so a unanimous forest gives finite logs that grow with its votes: the
    columns of the calibration's logistic fit.

    Parameters
    ----------
    barrier_votes, total_votes : array-like of float, shape (rows,)

    Returns
    -------
    ndarray of float64, shape (rows, 2)
    """
    s = (np.asarray(barrier_votes, dtype=float) + 0.5) / (np.asarray(total_votes, dtype=float) + 1)
    return np.column_stack([np.log(s), -np.log1p(-s)])


def roc_area(scores, truth):
    """The area under the ROC curve of scores for the classes truth (True: barrier): the
    probability that a barrier locus scores above a migrating one, ties counting one half;
    NaN without both kinds.

    Parameters
    ----------
    scores : array-like of float, shape (rows,)
    truth : array-like of bool, shape (rows,)
    """
    truth = np.asarray(truth, dtype=bool)
    positives, negatives = int(truth.sum()), int((~truth).sum())
    if positives == 0 or negatives == 0:
        return float("nan")
    ranks = rankdata(scores)
    return float((ranks[truth].sum() - positives * (positives + 1) / 2) / (positives * negatives))


def train(x, barrier, trees, seed, threads):
    """The fitted scan of training rows x whose classes are `barrier` (booleans, both kinds
    present): the forest, the logistic map (intercept, slopes) of the share_logs of its
    out-of-bag votes to the log-odds of a barrier, the log of the training rows' odds of
    barriers and of the smaller class's rows, the out-of-bag error rate and ROC area.

    Parameters
    ----------
    x : ndarray of float64, shape (rows, features)
    barrier : array-like of bool, shape (rows,)
    """
    y = np.asarray(barrier, dtype=int)
    forest = forests.classifier(x, y, trees, seed, threads)
    votes, curve = forests.oob_votes(forest, x, y)
    scored = votes.sum(axis=1) > 0
    column = list(forest.classes_).index(1)
    logs = share_logs(votes[scored, column], votes[scored].sum(axis=1))
    fit = LogisticRegression(C=1e6).fit(logs, y[scored])
    return {"forest": forest, "intercept": float(fit.intercept_[0]),
            "slopes": [float(b) for b in fit.coef_[0]],
            "training_log_odds": math.log(y.sum() / (len(y) - y.sum())),
            "log_ratio_limit": math.log(min(y.sum(), len(y) - y.sum())),
            "oob_error": curve[-1][1], "oob_roc_area": roc_area(logs[:, 0] + logs[:, 1],
                                                                y[scored] == 1),
            "oob_rows": int(scored.sum())}


def log_ratios(scan, x):
    """The log likelihood ratio, barrier against migrating, of the statistics of each row,
    at most the log of the training loci of a class either way: loci unlike any of the n
    loci of one kind are told to be at most n times likelier of the other.

    Parameters
    ----------
    x : ndarray of float64, shape (rows, features)

    Returns
    -------
    ndarray of float64, shape (rows,)
    """
    forest = scan["forest"]
    column = list(forest.classes_).index(1)
    share = forest.predict_proba(x)[:, column]
    trees = len(forest.estimators_)
    fitted = scan["intercept"] + share_logs(share * trees, trees) @ np.array(scan["slopes"])
    limit = scan["log_ratio_limit"]
    return np.clip(fitted - scan["training_log_odds"], -limit, limit)


def posterior_barrier(log_ratio, share):
    """The probability of each row being a barrier, pi r / (pi r + 1 - pi), for a prior
    share pi of barriers and r = exp(log_ratio).

    Parameters
    ----------
    log_ratio : array-like of float, shape (rows,)

    Returns
    -------
    ndarray of float64, shape (rows,)
    """
    r = np.exp(np.asarray(log_ratio, dtype=float))
    pi = min(max(float(share), 0.0), 1.0)
    return pi * r / (pi * r + 1 - pi)


def wilson(successes, count, z=1.959964):
    """The 95 % Wilson interval of a binomial proportion."""
    if count == 0:
        return float("nan"), float("nan")
    p = successes / count
    centre = (p + z * z / (2 * count)) / (1 + z * z / count)
    half = z * math.sqrt(p * (1 - p) / count + z * z / (4 * count * count)) / (1 + z * z / count)
    return max(0.0, centre - half), min(1.0, centre + half)


def calibration(probabilities, truth, bins=CALIBRATION_BINS):
    """Per bin of equal width of the probabilities: (low, high, loci, mean probability,
    fraction that are barriers, its 95 % interval low and high); the last bin holds 1.

    Parameters
    ----------
    probabilities : array-like of float, shape (loci,)
    truth : array-like of bool, shape (loci,)
    """
    p = np.asarray(probabilities, dtype=float)
    truth = np.asarray(truth, dtype=bool)
    at = np.minimum((p * bins).astype(int), bins - 1)
    rows = []
    for b in range(bins):
        members = at == b
        n, k = int(members.sum()), int(truth[members].sum())
        mean = float(p[members].mean()) if n else float("nan")
        low, high = wilson(k, n)
        rows.append((b / bins, (b + 1) / bins, n, mean, k / n if n else float("nan"), low, high))
    return rows


def calibration_test(probabilities, truth, replicates, bins=CALIBRATION_BINS):
    """The test of the calibration bins: in each bin, whether its barriers differ from the
    sum of its probabilities, by the sum over the replicates of their loci's
    (barrier - probability) against its spread over the replicates (a t test of as many
    degrees of freedom as replicates less one): the loci of one replicate share its
    parameters, so they are not independent draws. The smallest p-value of a bin times the
    bins tested (Bonferroni), at most 1, and that bin's low end; bins of loci of fewer than
    two replicates, or of no spread, are not tested.

    Parameters
    ----------
    probabilities : array-like of float, shape (loci,)
    truth : array-like of bool, shape (loci,)
    replicates : array-like, shape (loci,)
        The replicate of each locus.
    """
    p = np.asarray(probabilities, dtype=float)
    truth = np.asarray(truth, dtype=float)
    replicates = np.asarray(replicates)
    at = np.minimum((p * bins).astype(int), bins - 1)
    tested = []
    for b in range(bins):
        members = at == b
        groups, index = np.unique(replicates[members], return_inverse=True)
        sums = np.bincount(index, weights=truth[members] - p[members], minlength=len(groups))
        spread = float(np.sum(sums ** 2))
        if len(groups) < 2 or spread <= 0:
            continue
        z = float(sums.sum()) / math.sqrt(spread)
        tested.append((float(2 * student_t.sf(abs(z), len(groups) - 1)), b / bins))
    if not tested:
        return float("nan"), float("nan")
    p_value, low = min(tested)
    return min(1.0, p_value * len(tested)), low


def ranking(probabilities, truth):
    """How the true barriers of one replicate rank among its loci: the ROC area within it
    and the share of true barriers among its k loci of highest probability (k the true
    barriers), beside that share by chance (k over the loci).

    Parameters
    ----------
    probabilities : array-like of float, shape (loci,)
    truth : array-like of bool, shape (loci,)
    """
    p = np.asarray(probabilities, dtype=float)
    truth = np.asarray(truth, dtype=bool)
    k = int(truth.sum())
    if k == 0:
        return float("nan"), float("nan"), 0.0
    top = np.argsort(-p, kind="stable")[:k]
    return roc_area(p, truth), float(truth[top].mean()), k / len(p)
