"""The random forest's posterior against a toy model whose posterior is known in closed form:
a parameter uniform on (0, 10) measured by three statistics with normal noise, so that its
posterior at any data is the normal of their mean, truncated to the prior. Over pseudo-observed
replicates drawn from the prior and left out of the reference, the forest's 50 % and 90 %
intervals cover at their levels, as wide as the closed form's, and its median errs about as
little as the posterior median does. The training rows' own values under the same weights
(the forest's leaves taken for the posterior) cover 0.70 and 0.96 here, with intervals half
as wide again as the closed form's, outside every bound."""

import unittest

import numpy as np
from scipy.stats import truncnorm

import support
import abc_data
import parameter_posterior
import study_object

del support  # imported to put the workflow's modules on the path

NOISE, MEASURES, HIGH = 1.0, 3, 10.0
PROBS = np.array([0.05, 0.25, 0.5, 0.75, 0.95])


def toy(n, seed):
    """n replicates of theta and its statistics (three noisy measures and one of noise), prop
    fixed; the prior."""
    rng = np.random.default_rng(seed)
    theta = rng.uniform(0, HIGH, n)
    stats = np.column_stack([theta[:, None] + rng.normal(0, NOISE, (n, MEASURES)), rng.normal(0, 1, n)])
    names = [f"s{i}" for i in range(stats.shape[1])]
    arrays = abc_data.Arrays("toy", np.column_stack([theta, np.zeros(n)]), ["theta", "prop"],
                             stats.astype(np.float32), names, stats)
    prior = {"theta": ("uniform", 0.0, HIGH), "prop": ("fixed", 0.0, 0.0)}
    return abc_data.Model(arrays), prior


def closed_form(stats):
    """The PROBS quantiles of the posterior of theta at each row of statistics."""
    centre, scale = stats[:, :MEASURES].mean(axis=1), NOISE / np.sqrt(MEASURES)
    low, high = (0 - centre) / scale, (HIGH - centre) / scale
    return np.array([truncnorm.ppf(PROBS, a, b, loc=c, scale=scale)
                     for a, b, c in zip(low, high, centre)])


class ForestPosterior(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        n, pods = 3000, 400
        model, prior = toy(n + pods, 5)
        held = np.arange(n, n + pods)
        settings = dict(study_object.INFERENCE_DEFAULTS, trees=100, statistics="table")
        estimator = parameter_posterior.Estimator(model, prior, settings, None, 2026, 2, exclude=held)
        _, stats, x = model.take(held)
        (weights, residuals, centres), = estimator.forest_weights(x)
        cls.forest = np.array([parameter_posterior.weighted_quantiles(
            parameter_posterior.rf_values(residuals, c, prior["theta"]), w, PROBS)
            for w, c in zip(weights, centres)])
        cls.exact, cls.truth = closed_form(stats), model.params[held, 0]

    def coverage(self, q, low, high):
        return np.mean((q[:, low] <= self.truth) & (self.truth <= q[:, high]))

    def test_intervals_cover_at_their_level_and_are_as_wide_as_the_posterior(self):
        # 400 replicates: two standard errors are 0.050 at 50 % and 0.030 at 90 %.
        for level, low, high, bounds in ((0.5, 1, 3, (0.44, 0.56)), (0.9, 0, 4, (0.86, 0.94))):
            with self.subTest(level=level):
                self.assertGreaterEqual(self.coverage(self.forest, low, high), bounds[0])
                self.assertLessEqual(self.coverage(self.forest, low, high), bounds[1])
                width = np.mean(self.forest[:, high] - self.forest[:, low])
                exact = np.mean(self.exact[:, high] - self.exact[:, low])
                self.assertGreater(width / exact, 0.85)
                self.assertLess(width / exact, 1.2)

    def test_the_median_errs_about_as_little_as_the_posterior_median(self):
        error = np.mean(np.abs(self.forest[:, 2] - self.truth))
        exact = np.mean(np.abs(self.exact[:, 2] - self.truth))
        self.assertLess(error / exact, 1.15)
        self.assertLess(np.mean(np.abs(self.forest[:, 2] - self.exact[:, 2])), 0.5 * exact)


if __name__ == "__main__":
    unittest.main()
