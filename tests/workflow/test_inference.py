"""The inference steps on toy reference tables whose answers are known: a parameter that a
statistic gives exactly, intervals that cover the truth at their level on pseudo-observed
data of a small synthetic model, two models told apart at the Bayes error rate, the same
numbers from the same seed; and the config keys, the transforms, the weights, the fit checks
and the parameter table of the chunk steps."""

import io
import itertools
import os
import sys
import tempfile
import unittest
from unittest import mock

import numpy as np
from scipy.stats import norm

import support  # noqa: F401 (puts the workflow's modules on the path)
import abc_data
import barrier_forest
import column_file
import discriminant_axes
import estimation
import fit
import fit_checks
import forests
import formats
import model_posterior
import parameter_posterior
import ppc_draw
import predictive_draw
import recommend
import seeds
import study_config
import study_object
import yaml

SETTINGS = dict(study_object.INFERENCE_DEFAULTS, trees=60, tolerance=0.01, training_rows=5000,
                statistics="table")


def toy_arrays(name, params, param_names, stats):
    stats = np.asarray(stats, dtype=float)
    names = [f"s{i}" for i in range(stats.shape[1])]
    return abc_data.Arrays(name, np.asarray(params, dtype=float), param_names,
                           stats.astype(np.float32), names, stats)


def toy_model(name, params, param_names, stats):
    return abc_data.Model(toy_arrays(name, params, param_names, stats))


def synthetic(n, seed):
    """theta uniform on (0, 10), N log-uniform on (0.1, 10), prop fixed; four noisy
    statistics, one of which carries no information."""
    rng = np.random.default_rng(seed)
    theta = rng.uniform(0, 10, n)
    size = np.exp(rng.uniform(np.log(0.1), np.log(10), n))
    stats = np.column_stack([theta + rng.normal(0, 1, n), np.log(size) + rng.normal(0, 0.5, n),
                             theta * 0.3 + np.log(size) + rng.normal(0, 1, n), rng.normal(0, 1, n)])
    params = np.column_stack([theta, size, np.zeros(n)])
    prior = {"theta": ("uniform", 0.0, 10.0), "N": ("loguniform", 0.1, 10.0), "prop": ("fixed", 0.0, 0.0)}
    return toy_model("toy", params, ["theta", "N", "prop"], stats), prior


class ClosedForm(unittest.TestCase):
    def test_a_statistic_equal_to_the_parameter_pins_the_adjusted_posterior(self):
        # s0 = theta exactly, s1 and s2 pure noise: the adjusted values of the accepted
        # replicates all lie at the observed s0, however far the accepted ones are.
        rng = np.random.default_rng(3)
        theta = rng.uniform(0, 1, 4000)
        stats = np.column_stack([theta, rng.normal(size=4000), rng.normal(size=4000)])
        model = toy_model("toy", np.column_stack([theta, np.zeros(4000)]), ["theta", "prop"], stats)
        prior = {"theta": ("uniform", 0.0, 1.0), "prop": ("fixed", 0.0, 0.0)}
        observed = np.array([0.3, 0.0, 0.0])
        estimator = parameter_posterior.Estimator(model, prior, SETTINGS, observed.astype(np.float32), 1, 1)
        rows, sample, weights, _ = parameter_posterior.estimate(estimator, observed, observed.astype(np.float32))
        by = {(p, m): v for p, m, v in rows}
        mean, median, q025, q05, q95, q975 = by["theta", "loclinear"]
        self.assertAlmostEqual(median, 0.3, delta=0.005)
        self.assertLess(q975 - q025, 0.04)
        accepted = theta[np.argsort(np.abs(stats - observed).sum(axis=1))[:estimator.accepted]]
        self.assertGreater(np.ptp(accepted), 5 * (q975 - q025), "the adjustment narrows the sample")
        rf = by["theta", "rf"]
        self.assertTrue(rf[2] < 0.3 < rf[5], rf)
        self.assertEqual(by["prop", "loclinear"], [0.0] * 6, "a fixed parameter is reported as fixed")

    def test_adjusted_values_stay_inside_the_prior(self):
        rng = np.random.default_rng(5)
        theta = rng.uniform(0, 1, 3000)
        stats = np.column_stack([theta + rng.normal(0, 0.3, 3000), rng.normal(size=3000)])
        model = toy_model("toy", np.column_stack([theta, np.zeros(3000)]), ["theta", "prop"], stats)
        prior = {"theta": ("uniform", 0.0, 1.0), "prop": ("fixed", 0.0, 0.0)}
        observed = np.array([1.4, 0.0])  # beyond every replicate: a plain adjustment leaves (0, 1)
        estimator = parameter_posterior.Estimator(model, prior, SETTINGS, observed.astype(np.float32), 1, 1)
        _, sample, _, _ = parameter_posterior.estimate(estimator, observed, observed.astype(np.float32))
        self.assertTrue(np.all((sample[:, 0] > 0) & (sample[:, 0] < 1)))


class Coverage(unittest.TestCase):
    def test_ninety_percent_intervals_cover_about_ninety_percent(self):
        model, prior = synthetic(3000, 8)
        rows = parameter_posterior.cross_validate(model, prior, SETTINGS, 200, 2026, 2)
        self.assertEqual({(p, m) for p, m, *_ in rows},
                         {(p, m) for p in ("theta", "N") for m in ("loclinear", "rf")})
        for parameter, method, pods, coverage, ratio in rows:
            with self.subTest(parameter=parameter, method=method):
                self.assertEqual(pods, 200)
                self.assertGreaterEqual(coverage, 0.75)
                self.assertLessEqual(coverage, 1.0)
                self.assertLess(ratio, 0.8, "the statistics inform both parameters")

    def test_same_seed_same_numbers_another_seed_other_numbers(self):
        model, prior = synthetic(600, 9)
        first = parameter_posterior.cross_validate(model, prior, SETTINGS, 40, 7, 2)
        again = parameter_posterior.cross_validate(model, prior, SETTINGS, 40, 7, 1)
        other = parameter_posterior.cross_validate(model, prior, SETTINGS, 40, 8, 2)
        self.assertEqual(first, again, "the thread count does not change the numbers")
        self.assertNotEqual(first, other)


class Validation(unittest.TestCase):
    @staticmethod
    def noise(n, seed):
        """theta uniform on (0, 10), three statistics of noise: nothing informs theta."""
        rng = np.random.default_rng(seed)
        theta = rng.uniform(0, 10, n)
        model = toy_model("toy", np.column_stack([theta, np.zeros(n)]), ["theta", "prop"],
                          rng.normal(size=(n, 3)))
        return model, {"theta": ("uniform", 0.0, 10.0), "prop": ("fixed", 0.0, 0.0)}

    def test_the_pseudo_observed_replicates_are_not_in_their_reference(self):
        model, prior = self.noise(1000, 1)
        pods, estimator, _ = parameter_posterior.pod_quantiles(model, prior, SETTINGS, 200, 3, 2)
        self.assertEqual(len(pods), 200)
        self.assertFalse(np.isin(pods, estimator.index).any())
        self.assertEqual(len(estimator.index), 800)
        # A replicate in its own reference finds itself: the forest's error ratio on noise
        # falls to about 0.7 and its intervals cover every truth.
        for parameter, method, _, coverage, ratio in parameter_posterior.cross_validate(model, prior, SETTINGS,
                                                                              200, 3, 2):
            with self.subTest(method=method):
                self.assertGreater(ratio, 0.9)
                self.assertLess(coverage, 0.95)

    def test_coverage90_is_that_of_the_90_percent_interval_of_the_points(self):
        model, prior = synthetic(3000, 8)
        rows, points = parameter_posterior.validate(model, prior, SETTINGS, 400, 2026, 2)
        self.assertEqual(len(points), 400 * 4)
        self.assertEqual([p[0] for p in points], sorted(p[0] for p in points))
        truth = {(pod, name): value for pod, name, _, value, *_ in points}
        names = model.param_names
        self.assertTrue(all(model.params[pod, names.index(name)] == value
                            for (pod, name), value in truth.items()))
        for parameter, method, pods, coverage90, ratio in rows:
            with self.subTest(parameter=parameter, method=method):
                mine = [p for p in points if p[1:3] == (parameter, method)]
                coverage95 = np.mean([low <= t <= high for *_, t, _, low, high in mine])
                median_error = np.mean([abs(m - t) for *_, t, m, _, _ in mine])
                self.assertLess(coverage90, coverage95, "the 90 % interval is the narrower")
                # Three standard errors of 400 replicates either side of 0.9: the local-linear
                # intervals of 30 accepted replicates covered 0.84. The forest's are
                # conservative (0.96 to 0.97 here).
                self.assertGreater(coverage90, 0.855)
                if method == "loclinear":
                    self.assertLess(coverage90, 0.945)
                baseline = np.mean([abs(np.median(model.params[:, names.index(parameter)]) - t)
                                    for *_, t, _, _, _ in mine])
                self.assertAlmostEqual(ratio, median_error / baseline, delta=0.02)


class ModelChoice(unittest.TestCase):
    @staticmethod
    def two_models(seed, n=1500, make=toy_model):
        # One statistic, N(0, 1) under a, N(3, 1) under b, and one of noise: equal priors
        # give a Bayes error rate of Phi(-1.5) = 0.067.
        rng = np.random.default_rng(seed)
        a = np.column_stack([rng.normal(0, 1, n), rng.normal(size=n)])
        b = np.column_stack([rng.normal(3, 1, n), rng.normal(size=n)])
        return [make("a", np.zeros((n, 1)), ["prop"], a), make("b", np.zeros((n, 1)), ["prop"], b)]

    def choose(self, observed, seed=1, n=1500, trees=200):
        loaded = self.two_models(4, n)
        reference = model_posterior.Reference(loaded, np.array(observed, dtype=np.float32), np.array(observed),
                                           20000, seed, 0.05)
        return model_posterior.choose(reference, dict(SETTINGS, trees=trees), seed, 2)

    def test_the_model_of_the_data_is_chosen_with_its_posterior(self):
        # With 2500 replicates a model the trees draw fewer rows than the forests train on.
        cases = [([3.5, 0.0], "b", 0.95), ([-0.5, 0.0], "a", 0.95), ([1.5, 0.0], None, None)]
        for (observed, chosen, posterior), n in itertools.product(cases, (1500, 2500)):
            with self.subTest(observed=observed, replicates=n):
                result = self.choose(observed, n=n)
                self.assertAlmostEqual(result["prior_error_rate"], norm.cdf(-1.5), delta=0.03)
                if chosen is None:
                    # Half-way between the models: neither is sure.
                    self.assertLess(result["posterior"], 0.8)
                    continue
                self.assertEqual(result["chosen"], chosen)
                self.assertGreater(result["posterior"], posterior)
                index = ["a", "b"].index(chosen)
                self.assertGreater(result["votes"][index], 0.9)
                self.assertGreater(result["rejection"][index], 0.9)
                self.assertEqual(result["confusion"].sum(), 2 * n)

    def test_the_posterior_is_the_fraction_right_of_the_data_it_is_given_for(self):
        # a: N(0, 1), b: N(1.5, 1), one statistic of noise: a forest is right on about 0.77 of
        # data from the prior. Over 2000 fresh pseudo-observed data sets, binned by posterior,
        # each bin's mean posterior is its fraction chosen right; the share of tree votes
        # (0.96 where 0.89 are right) is not.
        rng = np.random.default_rng(11)

        def draw(n):
            return [np.column_stack([rng.normal(shift, 1, n), rng.normal(size=n)]) for shift in (0, 1.5)]

        loaded = [toy_model(name, np.zeros((1000, 1)), ["prop"], t) for name, t in zip("ab", draw(1000))]
        reference = model_posterior.Reference(loaded, np.zeros(2, np.float32), np.zeros(2), 20000, 1, 0.05)
        lda, xa, forest, predicted, _ = model_posterior.grow(reference, dict(SETTINGS, trees=200), 1, 2)
        errors = forests.error_forest(xa, predicted, reference.y, 200, 5, 2)
        points = discriminant_axes.with_axes(lda, np.vstack(draw(1000)).astype(np.float32))
        right = np.argmax(model_posterior.tree_votes(forest, points, 2), axis=1) == np.repeat([0, 1], 1000)
        posterior = model_posterior.posteriors(errors, points)
        self.assertAlmostEqual(posterior.mean(), right.mean(), delta=0.03)
        for low, high in [(0.5, 0.7), (0.7, 0.9), (0.9, 1.01)]:
            with self.subTest(low=low):
                inside = (posterior >= low) & (posterior < high)
                self.assertGreater(inside.sum(), 300)
                p = posterior[inside].mean()
                self.assertLess(abs(p - right[inside].mean()), 3 * np.sqrt(p * (1 - p) / inside.sum()))

    def test_a_row_in_every_trees_sample_is_neither_right_nor_wrong(self):
        # Of three trees, (1 - 1/e)^3, about a quarter, of the rows are in every tree's sample:
        # they have no out-of-bag vote, rather than one for the first model.
        result = self.choose([3.5, 0.0], trees=3)
        self.assertAlmostEqual(result["confusion"].sum() / 3000, 1 - (1 - np.exp(-1)) ** 3, delta=0.03)
        self.assertLess(result["prior_error_rate"], 0.13)
        self.assertGreater(result["posterior"], 0.9)

    def test_same_seed_same_choice(self):
        first, again = self.choose([2.0, 0.1]), self.choose([2.0, 0.1])
        self.assertEqual(first["posterior"], again["posterior"])
        self.assertTrue(np.array_equal(first["votes"], again["votes"]))
        self.assertNotEqual(first["posterior"], self.choose([2.0, 0.1], seed=2)["posterior"])

    def test_the_lean_discriminant_fit_is_scikit_learns_to_the_bit(self):
        # Rows of every model interleaved, centred in blocks of 7 rows that straddle the
        # models; a constant column, one that is the sum of others, one model of two rows.
        from sklearn.discriminant_analysis import LinearDiscriminantAnalysis
        rng = np.random.default_rng(3)
        cases = [(60, 3, 2), (500, 12, 4), (41, 6, 3)]
        for n, width, count in cases:
            with self.subTest(rows=n, models=count):
                y = rng.integers(0, count, n)
                y[:2] = count  # a model of two rows
                x = (rng.normal(size=(n, width)) + y[:, None] * rng.normal(size=width)).astype(np.float32)
                x[:, 1], x[:, -1] = 2.5, x[:, 0] + x[:, 2]
                with mock.patch.object(discriminant_axes.LeanDiscriminant, "BLOCK", 7):
                    lean = discriminant_axes.fit_lda(x, y)
                with mock.patch("warnings.warn"):
                    plain = LinearDiscriminantAnalysis().fit(x, y)
                for attribute in ("means_", "xbar_", "scalings_", "coef_", "intercept_",
                                  "explained_variance_ratio_"):
                    self.assertTrue(np.array_equal(getattr(lean, attribute), getattr(plain, attribute)),
                                    attribute)
                self.assertTrue(np.array_equal(lean.transform(x), plain.transform(x)))


class HonestError(unittest.TestCase):
    """The out-of-bag error of model choice is that of new data at any table size."""

    @staticmethod
    def four_models(rng, n, noise=60):
        # Two statistics place the models, sixty are noise: a discriminant fit on 100 rows
        # of 62 statistics separates its own rows far better than new ones.
        out = []
        for m in range(4):
            centre = np.zeros(2 + noise)
            centre[:2] = 1.2 * m, 0.6 * (m % 2)
            out.append(centre + rng.normal(size=(n, 2 + noise)))
        return out

    def reference(self, rng, n):
        tables = self.four_models(rng, n)
        loaded = [toy_model(f"m{i}", np.zeros((n, 1)), ["prop"], t) for i, t in enumerate(tables)]
        observed = tables[0][0]
        return model_posterior.Reference(loaded, observed.astype(np.float32), observed, 20000, 1, 0.01)

    def test_the_reported_error_rate_is_the_error_on_new_data(self):
        for seed, n in ((1, 25), (2, 25), (3, 300)):
            with self.subTest(seed=seed, replicates=n):
                rng = np.random.default_rng(seed)
                reference = self.reference(rng, n)
                lda, _, forest, predicted, curve = model_posterior.grow(
                    reference, dict(SETTINGS, trees=150), seed, 2)
                reported = forests.error_rate(predicted, reference.y)
                fresh = np.vstack(self.four_models(rng, 500)).astype(np.float32)
                held = np.mean(forest.predict(discriminant_axes.with_axes(lda, fresh)) != np.repeat(range(4), 500))
                # One standard error of the reported rate is about 0.05 at 25 a model.
                self.assertLess(abs(reported - held), 0.12, (reported, held))
                self.assertEqual([k for k, _ in curve], [10, 20, 50, 100, 150])
                self.assertEqual(curve[-1][1], reported, "the full forest's error is the reported one")

    def test_few_training_rows_against_the_statistics_are_said(self):
        rng = np.random.default_rng(4)
        few = self.reference(rng, 25)
        result = model_posterior.choose(few, dict(SETTINGS, trees=50), 1, 2)
        error = result["prior_error_rate"]
        self.assertEqual(model_posterior.caveats(few, result), [
            f"model m0 has 25 training replicates for 62 statistics, fewer than 10 a statistic: the"
            " forest and its discriminant axes learn from few rows, and the prior error rate,"
            f" measured on rows left out, is {error:.6g} within about"
            f" {np.sqrt(error * (1 - error) / 100):.6g} (one standard error)"])
        loaded = ModelChoice.two_models(4, 40)
        enough = model_posterior.Reference(loaded, np.zeros(2, np.float32), np.zeros(2), 20000, 1, 0.05)
        self.assertEqual(model_posterior.caveats(enough, model_posterior.choose(enough, SETTINGS, 1, 1)), [])

    def test_tree_counts_of_the_error_curve(self):
        for trees, counts in [(1, [1]), (10, [10]), (60, [10, 20, 50, 60]),
                              (500, [10, 20, 50, 100, 200, 500]), (501, [10, 20, 50, 100, 200, 500, 501])]:
            with self.subTest(trees=trees):
                self.assertEqual(forests.tree_counts(trees), counts)


class Recommended(unittest.TestCase):
    PARAMETERS = ("parameter\tmethod\tprior_low\tprior_high\tmean\tmedian\tq025\tq05\tq95\tq975\n"
                  "theta\tloclinear\t0\t10\t3\t3.1\t1\t1.5\t5\t6\n"
                  "theta\trf\t0\t10\t4\t4.2\t0.5\t1\t8\t9\n"
                  "rho\tloclinear\t0\t1\t0.5\t0.5\t0.5\t0.5\t0.5\t0.5\n"
                  "rho\trf\t0\t1\t0.5\t0.5\t0.5\t0.5\t0.5\t0.5\n")

    def run_on(self, validation_lines, parameters=PARAMETERS):
        with tempfile.TemporaryDirectory() as folder:
            paths = [os.path.join(folder, n) for n in ("parameters.tsv", "validation.tsv", "out.tsv")]
            for path, text in zip(paths, (parameters, "parameter\tmethod\tpods\tcoverage90\terror_ratio\n"
                                          + "".join(line + "\n" for line in validation_lines))):
                with open(path, "w") as f:
                    f.write(text)
            with mock.patch("sys.stderr", new_callable=io.StringIO) as err:
                status = recommend.main(["recommend.py", "--parameters", paths[0],
                                         "--validation", paths[1], "--out", paths[2]])
            out = support.read(paths[2]) if status == 0 else None
            return status, out, err.getvalue()

    def test_the_method_that_covers_and_errs_least_is_recommended(self):
        head = "parameter\tmethod\tmedian\tq025\tq975\tcoverage90\terror_ratio\tsecond_method\tsecond_median\n"
        # Two standard errors below 0.9 over 100 replicates is 0.84.
        cases = [
            (["0.9", "0.5", "0.92", "0.4"], "theta\trf\t4.2\t0.5\t9\t0.92\t0.4\tloclinear\t3.1\n"),
            (["0.85", "0.5", "0.92", "0.6"], "theta\tloclinear\t3.1\t1\t6\t0.85\t0.5\trf\t4.2\n"),
            (["0.8", "0.3", "0.92", "0.6"], "theta\trf\t4.2\t0.5\t9\t0.92\t0.6\tloclinear\t3.1\n"),
            (["0.7", "0.3", "0.8", "0.6"], "theta\trf\t4.2\t0.5\t9\t0.8\t0.6\tloclinear\t3.1\n"),
            (["1", "nan", "0.9", "0.9"], "theta\trf\t4.2\t0.5\t9\t0.9\t0.9\tloclinear\t3.1\n"),
        ]
        for (c1, r1, c2, r2), line in cases:
            with self.subTest(loclinear=(c1, r1), rf=(c2, r2)):
                # rho, fixed, has no validation line and no recommendation.
                status, out, err = self.run_on([f"theta\tloclinear\t100\t{c1}\t{r1}",
                                                f"theta\trf\t100\t{c2}\t{r2}"])
                self.assertEqual((status, out, err), (0, head + line, ""))
        status, out, err = self.run_on([])
        self.assertEqual((status, out), (0, head))
        self.assertTrue(err.endswith("validation.tsv: no validation, so no estimate is recommended\n"), err)

    def test_a_table_that_is_not_one_is_refused_by_its_file_and_cell(self):
        cases = [(["theta\tloclinear\t100\tnone\t0.5"], "validation.tsv: coverage90 of theta loclinear is"
                  " 'none', not a number"),
                 (["theta\tloclinear\t100\t0.9"], "validation.tsv: line 2 has 4 cells, not 5"),
                 (["theta\tloclinear\t0\t0.9\t0.5"], "validation.tsv: pods of theta loclinear is 0")]
        for lines, message in cases:
            with self.subTest(message=message):
                status, _, err = self.run_on(lines)
                self.assertEqual(status, 1)
                self.assertEqual(err.count("\n"), 1)
                self.assertIn(message, err)
        status, _, err = self.run_on(["theta\tloclinear\t100\t0.9\t0.5"], parameters="")
        self.assertIn("parameters.tsv: empty, not a table with a header", err)


class Seeds(unittest.TestCase):
    """Every random stream of the inference steps takes its own seed, the one its derivation
    gives, and none is that of another stream of the study."""

    STUDY = 2026

    @staticmethod
    def used(run):
        """The seeds of the generators and forests that run() makes, in their order."""
        found = []
        make, classifier, regressor = np.random.default_rng, forests.classifier, forests.regressor

        def generator(seed=None):
            found.append(seed)
            return make(seed)

        def recorded(grow):
            def grown(x, y, trees, seed, threads):
                found.append(seed)
                return grow(x, y, trees, seed, threads)
            return grown

        with mock.patch("numpy.random.default_rng", generator), \
                mock.patch.object(forests, "classifier", recorded(classifier)), \
                mock.patch.object(forests, "regressor", recorded(regressor)):
            run()
        return found

    def steps(self):
        """Per step, the seeds it used and the seeds of its streams' derivations."""
        s, derive = self.STUDY, seeds.derive_seed

        def inference(part):
            return derive("inference", part, s) % (2**31 - 1)

        two = ModelChoice.two_models(4, 300)

        def choice():
            reference = model_posterior.Reference(two, np.zeros(2, np.float32),
                                               np.zeros(2), 200, s, 0.05)
            model_posterior.choose(reference, dict(SETTINGS, trees=20), s, 1)

        model, prior = synthetic(600, 9)

        def validate():
            parameter_posterior.cross_validate(model, prior, dict(SETTINGS, trees=20, training_rows=400), 40, s, 1)

        def draw():
            predictive_draw.draw_sets(tiny_study().with_seed(s), "island", np.ones(5), {"Tsplit": np.ones(5)}, 3)

        return {
            "model choice": (self.used(choice), [derive("training", s, "a"), derive("training", s, "b"),
                                                 inference("folds"), inference("models"),
                                                 inference("posterior"), seeds.lda_points_seed(s)]),
            "validation": (self.used(validate), [derive("validation", s, "toy"), derive("training", s, "toy"),
                                                 derive("folds", s, "toy"), derive("forest", s, "toy", "theta"),
                                                 derive("forest", s, "toy", "N")]),
            "posterior predictive draw": (self.used(draw), [derive("ppc", s, "island")]),
        }

    def test_each_stream_has_the_seed_of_its_derivation_and_no_other_streams(self):
        steps = self.steps()
        for step, (used, derived) in steps.items():
            with self.subTest(step=step):
                self.assertEqual(used, derived)
        # With the streams of a small study of two models of 40 replicates of two loci in
        # chunks of 10, every seed is its stream's alone.
        s, streams = self.STUDY, {}
        for step, (used, _) in steps.items():
            streams.update({(step, k): seed for k, seed in enumerate(used)})
        streams["vorlin"] = seeds.vorlin_seed(s)
        streams["pods"] = seeds.pods_seed(s)
        streams["ppc kelvar"] = seeds.derive_seed("kelvar", s, "ppc")
        for r in range(80):
            streams["params", r] = seeds.params_seed(s, r)
            for locus in range(2):
                for name, of in (("scrm", seeds.scrm_seed), ("barrier", seeds.barrier_seed),
                                 ("nefactor", seeds.nefactor_seed)):
                    streams[name, r, locus] = of(s, r, locus)
        for model in ("iso", "island"):
            for chunk in range(4):
                streams["kelvar", model, chunk] = seeds.kelvar_seed(s, model, chunk)
                streams["kelvar group", model, chunk] = seeds.derive_seed("kelvar", s, model, chunk, 1)
        self.assertEqual(len(set(streams.values())), len(streams))

    def test_the_posterior_predictive_replicates_have_scrm_seeds_of_their_own(self):
        # Their replicate numbers follow the study's, so no scrm call repeats one of the study.
        study = tiny_study()
        names = study.models["island"].parameter_names + ["prop"]
        with tempfile.TemporaryDirectory() as folder:
            with open(os.path.join(folder, "summary.tsv"), "w") as f:
                f.write("chosen\tisland\n")
            with open(os.path.join(folder, "posterior_island.tsv"), "w") as f:
                f.write("weight\t" + "\t".join(names) + "\n" + "1\t" + "\t".join(["1"] * len(names)) + "\n")
            summary = os.path.join(folder, "summary.tsv")
            outputs = [os.path.join(folder, n) for n in ("given.tsv", "prop", "model")]
            ppc_draw.draw(study, summary, [os.path.join(folder, "posterior_island.tsv")], *outputs)
            given = abc_data.columns(outputs[0], ["replicate"])[:, 0]
            # A summary that chose no model, or one the study has not, is refused by its name.
            for text, message in [("posterior\t0.9\n", "no chosen model"),
                                  ("chosen\tisle\n", "the chosen model isle is not one of the"
                                   " study's (iso, island)")]:
                with self.subTest(message=message):
                    with open(summary, "w") as f:
                        f.write(text)
                    with self.assertRaises(abc_data.DataError) as caught:
                        ppc_draw.draw(study, summary, [os.path.join(folder, "posterior_island.tsv")],
                                 *outputs)
                    self.assertEqual(str(caught.exception), f"{summary}: {message}")
        total = study.total_replicates
        ppc = study.inference["ppc_replicates"]
        self.assertEqual(given.tolist(), list(range(total, total + ppc)))


class Pieces(unittest.TestCase):
    def test_logit_transform_round_trips_within_the_bounds(self):
        for prior, values in [(("uniform", 0.0, 0.01), [0.0, 0.002, 0.0099]),
                              (("loguniform", 0.2, 5.0), [0.2, 1.0, 4.9]),
                              (("uniform", -1.0, 1.0), [-0.5, 0.0, 0.7])]:
            with self.subTest(prior=prior):
                z = parameter_posterior.to_logit(np.array(values), prior)
                back = parameter_posterior.from_logit(z, prior)
                np.testing.assert_allclose(back, values, atol=1e-8 * (prior[2] - prior[1]))
                extreme = parameter_posterior.from_logit(np.array([-50.0, 50.0]), prior)
                self.assertTrue(prior[1] <= extreme[0] <= extreme[1] <= prior[2])
        # The log-uniform scale: the prior's geometric middle is at logit 0.
        middle = parameter_posterior.to_logit(np.array([1.0]), ("loguniform", 0.2, 5.0))
        self.assertAlmostEqual(float(middle[0]), 0.0)

    def test_the_columns_of_the_parameter_table_hold_their_quantiles(self):
        # 1001 values 0 .. 1000 of equal weight: the quantile p is about 1000 p.
        values = np.arange(1001.0)
        row = parameter_posterior.summary(values, np.ones(1001))
        table = estimation.parameters_tsv([("theta", "rf", row)], {"theta": ("uniform", 0.0, 1000.0)})
        head, line = [l.split("\t") for l in table.splitlines()]
        got = dict(zip(head, line))
        for column, expected in [("mean", 500), ("median", 500), ("q025", 25), ("q05", 50),
                                 ("q95", 950), ("q975", 975)]:
            with self.subTest(column=column):
                self.assertAlmostEqual(float(got[column]), expected, delta=0.6)

    def test_the_rejection_keeps_the_nearest_tolerance_of_the_replicates(self):
        # Distances of five replicates, the nearest of the second model, the others of the first.
        distance, y = np.array([0.0, 5.0, 1.0, 2.0, 9.0]), np.array([1, 0, 0, 0, 0])
        for tolerance, fractions, accepted in [(0.2, [0, 1], 1), (0.01, [0, 1], 1), (0.3, [0.5, 0.5], 2),
                                               (0.4, [0.5, 0.5], 2), (0.5, [2 / 3, 1 / 3], 3),
                                               (1.0, [0.8, 0.2], 5)]:
            with self.subTest(tolerance=tolerance):
                got, count = model_posterior.rejection(distance, y, tolerance, 2)
                self.assertEqual(count, accepted)
                self.assertEqual(got.tolist(), fractions)

    def test_the_number_of_barrier_loci_is_estimated_only_where_it_varies(self):
        config = study_config.prepared(yaml.safe_load(support.read(os.path.join(support.HERE, "hetero.yaml"))))
        study = study_object.from_config(config)
        nloc = len(study.loci)
        self.assertEqual(parameter_posterior.priors(study, "island_hetero")["n_barrier"],
                         ("fixed", float(nloc // 2), float(nloc // 2)))
        self.assertNotIn("n_barrier", parameter_posterior.priors(study, "island_homo"))
        config["models"]["island_hetero"]["size"] = "unequal"
        config["models"]["island_hetero"]["P_barrier"] = ["uniform", 0, 1]
        unequal = study_object.from_config(config)
        self.assertEqual(parameter_posterior.priors(unequal, "island_hetero")["n_barrier"],
                         ("uniform", 0.0, float(nloc)))

    def test_a_locus_row_of_the_barrier_scan_holds_its_statistics_then_its_locus_s(self):
        loci = tiny_study().loci
        width = len(barrier_forest.FEATURES) - len(barrier_forest.COVARIATES)
        stats = np.arange(2.0 * width).reshape(2, width)
        rows = barrier_forest.features(stats, loci, [1, 0])
        np.testing.assert_array_equal(rows[:, :width], stats)
        self.assertEqual(rows[0, width:].tolist(),
                         [float(getattr(loci[1], c)) for c in barrier_forest.COVARIATES])

    def test_weighted_quantiles_and_weights(self):
        values, weights = np.array([3.0, 1.0, 2.0]), np.array([1.0, 1.0, 2.0])
        # Cumulative weight at each value's middle: 1 -> 1/8, 2 -> 1/2, 3 -> 7/8.
        np.testing.assert_allclose(parameter_posterior.weighted_quantiles(values, weights, [0.125, 0.5, 0.875]),
                                   [1.0, 2.0, 3.0])
        np.testing.assert_allclose(parameter_posterior.epanechnikov(np.array([0.0, 1.0, 2.0])), [1.0, 0.75, 0.0])

    def test_forest_weights_sum_to_one_and_favour_the_neighbours(self):
        model, prior = synthetic(800, 10)
        estimator = parameter_posterior.Estimator(model, prior, SETTINGS, None, 1, 1)
        weights = estimator.rf_weights(model.source.x[:5])
        for w, _, _ in weights:
            np.testing.assert_allclose(w.sum(axis=1), 1.0, rtol=1e-9)
            self.assertTrue(np.all(w >= 0))

    def test_forest_weights_by_blocks_of_trees_are_those_of_the_leaves(self):
        # Straight from the definition: w_i(x) = mean over trees of 1[leaf of i = leaf of x]
        # / (training rows in that leaf); the weights are summed over blocks of three trees.
        rng = np.random.default_rng(11)
        x = rng.normal(size=(300, 3)).astype(np.float32)
        forest = forests.regressor(x, x[:, 0] + rng.normal(0, 0.1, 300), 10, 1, 1)
        targets = rng.normal(size=(4, 3)).astype(np.float32)
        train, at = forest.apply(x), forest.apply(targets)
        same = [train[:, k] == at[:, k, None] for k in range(10)]
        expected = np.mean([s / s.sum(axis=1, keepdims=True) for s in same], axis=0)
        saved = forests.LEAF_ENTRIES
        try:
            for entries in (3 * 300, saved):
                with self.subTest(trees_per_block=entries // 300):
                    forests.LEAF_ENTRIES = entries
                    np.testing.assert_allclose(forests.qrf_weights(forest, x, targets), expected, rtol=1e-12)
        finally:
            forests.LEAF_ENTRIES = saved

    def test_the_out_of_bag_and_target_predictions_are_scikit_learns(self):
        # A forest of 40 trees of 100 of 300 rows, and one of full bootstrap samples: each
        # row's out-of-bag prediction is scikit-learn's own, and the leaves' means of the
        # values the trees grew on, each row counted as often as it was drawn, are theirs.
        from sklearn.ensemble import RandomForestRegressor
        rng = np.random.default_rng(12)
        x = rng.normal(size=(300, 3)).astype(np.float32)
        y = x[:, 0] + rng.normal(0, 0.5, 300)
        targets = rng.normal(size=(6, 3)).astype(np.float32)
        for rows in (100, None):
            with self.subTest(rows=rows):
                forest = RandomForestRegressor(n_estimators=40, min_samples_leaf=5, max_samples=rows,
                                               oob_score=True, random_state=3).fit(x, y)
                weights, oob, at = forests.leaf_terms(forest, x, targets)
                np.testing.assert_allclose(oob, forest.oob_prediction_, rtol=1e-9)
                np.testing.assert_allclose(at, forest.predict(targets), rtol=1e-9)
                again = forests.leaf_terms(forest, x, targets, values=y)
                for mine, theirs in zip(again, (weights, oob, at)):
                    np.testing.assert_allclose(mine, theirs, rtol=1e-9)

    def test_predictive_p_values(self):
        simulated = np.arange(1.0, 10.0)[:, None].repeat(2, axis=1)
        simulated[0, 1] = np.nan
        cases = fit_checks.predictive_p_values(simulated, np.array([5.0, 9.0]))
        self.assertEqual(cases[0], (1.0, 9))
        self.assertEqual(cases[1], (2 / 8, 8))
        self.assertEqual(fit_checks.predictive_p_values(simulated, np.array([20.0, np.nan]))[0], (0.0, 9))

    def test_holm_adjusted_p_values(self):
        nan = float("nan")
        for p, adjusted in [([0.01, 0.04, 0.03, 0.005], [0.03, 0.06, 0.06, 0.02]),
                            ([0.02, nan, 0.5], [0.04, nan, 0.5]), ([0.6, 0.9], [1.0, 1.0]),
                            ([0.01], [0.01]), ([], [])]:
            with self.subTest(p=p):
                np.testing.assert_allclose(fit_checks.holm(p), adjusted, rtol=1e-12)

    def test_prior_check_flags_data_far_from_the_model(self):
        rng = np.random.default_rng(2)
        stats = rng.normal(size=(500, 3))
        near = fit_checks.prior_check(stats.copy(), np.ones(500, dtype=bool), np.zeros(3), 0.02, 100, 1)
        far = fit_checks.prior_check(stats.copy(), np.ones(500, dtype=bool), np.full(3, 8.0), 0.02, 100, 1)
        self.assertGreater(near[1], 0.2)
        self.assertEqual(far[1], 0.0)

    def test_a_replicate_not_finite_is_left_out_and_a_constant_statistic_named(self):
        arrays = ModelChoice.two_models(6, n=200, make=toy_arrays)
        arrays[0].x[7, 1] = np.nan
        arrays[0].stats[7, 1] = np.nan
        for m in arrays:
            m.x = np.hstack([m.x, np.ones((len(m.x), 1), dtype=np.float32)])
            m.feature_names = m.feature_names + ["flat"]
        loaded = [abc_data.Model(m) for m in arrays]
        reference = model_posterior.Reference(loaded, np.array([0, 0, 1], dtype=np.float32), np.zeros(2), 100, 1,
                                           0.01)
        self.assertEqual(reference.left_out, {"a": 1, "b": 0})
        self.assertEqual(reference.constant, ["flat"])
        self.assertEqual(reference.usable, 399)
        self.assertEqual(reference.accepted, 4, "the rejection takes 1 % of every usable replicate")
        self.assertEqual(reference.x.shape, (200, 2), "the forests train on at most training_rows per model")
        self.assertTrue(np.all(np.isfinite(reference.x)))


def with_column(model, value, at=1):
    """The toy model's Arrays with one statistic more, of `value` in every replicate, at
    column `at` of both the features and the statistics."""
    source = model.source
    x = np.insert(source.x, at, value, axis=1)
    stats = np.insert(source.stats, at, value, axis=1)
    names = source.feature_names[:at] + ["extra"] + source.feature_names[at:]
    return abc_data.Model(abc_data.Arrays(source.name, source.params, source.param_names, x, names,
                                          stats))


class Degenerate(unittest.TestCase):
    """Inputs the steps cannot learn much from: a statistic not finite in any replicate (a
    species sampled once), too few usable replicates, observed data finite in no statistic
    that varies. Each gives the sound result or a message that names the model."""

    def steps(self, value):
        """What model choice, estimation, validation and the fit check give when the tables
        have one statistic more, of `value` in every replicate and in the observed data."""
        pair = [with_column(m, value) for m in ModelChoice.two_models(4, 300)]
        observed = np.array([2.0, value, 0.1])
        reference = model_posterior.Reference(pair, observed.astype(np.float32), observed, 20000, 1, 0.05)
        choice = model_posterior.choose(reference, dict(SETTINGS, trees=30), 1, 1)
        model, prior = synthetic(400, 3)
        model = with_column(model, value)
        target = model.source.x[7]
        estimator = parameter_posterior.Estimator(model, prior, SETTINGS, target, 1, 1)
        rows = parameter_posterior.estimate(estimator, model.source.stats[7], target)[0]
        validated = parameter_posterior.cross_validate(model, prior, dict(SETTINGS, trees=20), 20, 1, 1)
        stats = np.random.default_rng(5).normal(size=(200, len(formats.STATISTICS)))
        stats[:, formats.STATISTICS.index("piA_avg")] = value
        usable = fit_checks.usable_rows("a", stats)
        fitted = fit_checks.prior_check(stats, usable, np.zeros(len(formats.STATISTICS)), 0.05, 50, 1)
        names = (reference.names, [n for n, k in zip(model.feature_names, estimator.keep) if k])
        numbers = (choice["votes"].tolist(), choice["posterior"], choice["rejection"].tolist(), rows,
                   validated, int(usable.sum()), fitted)
        return names, numbers

    def test_a_statistic_not_finite_in_any_replicate_is_left_out_as_a_constant_one(self):
        names, numbers = self.steps(np.nan)
        self.assertEqual(names, (["s0", "s1"], ["s0", "s1", "s2", "s3"]))
        self.assertEqual(numbers[4][0][2], 20, "validation estimates its pseudo-observed replicates")
        self.assertEqual(numbers[5], 200, "the fit check keeps every replicate")
        self.assertEqual((names, numbers), self.steps(0.25))


    def test_too_few_usable_replicates_are_refused_with_the_number_each_step_needs(self):
        def choice(a, b, observed=(0.0, 0.0)):
            observed = np.array(observed)
            return lambda: model_posterior.Reference([toy_model("a", np.zeros((len(a), 1)), ["prop"], a),
                                                   toy_model("b", np.zeros((len(b), 1)), ["prop"], b)],
                                                  observed.astype(np.float32), observed, 100, 1, 0.05)

        def estimate(n, free=2, observed=None):
            rng = np.random.default_rng(1)
            prior = {f"p{i}": ("uniform", 0.0, 1.0) for i in range(free)}
            model = toy_model("toy", rng.uniform(size=(n, free)), list(prior), rng.normal(size=(n, 3)))
            target = None if observed is None else np.array(observed, dtype=np.float32)
            return lambda: parameter_posterior.Estimator(model, prior, SETTINGS, target, 1, 1)

        def validate(n):
            model, prior = synthetic(n, 2)
            return lambda: parameter_posterior.cross_validate(model, prior, SETTINGS, 100, 1, 1)

        rng = np.random.default_rng(6)
        noise = rng.normal(size=(40, 2))
        b_not_finite = noise.copy()
        b_not_finite[:, 1] = np.nan
        # Each statistic varies, yet only the first row is finite in all of them.
        one_finite_row = np.repeat([[0.0], [1.0], [2.0]], len(formats.STATISTICS), axis=1)
        one_finite_row[1, 1] = one_finite_row[2, 0] = np.nan
        cases = [
            (choice(noise[:5], noise), "model choice needs at least 10 replicates of each model"
             " finite in every statistic it uses (its forests' out-of-bag error and posterior are"
             " measured on them): a has 5"),
            (choice(noise[:1], noise[1:2]), "a has 1, b has 1"),
            (choice(noise, b_not_finite), "b has 0 (s1 not finite in any of its replicates)"),
            (choice(noise, noise, [np.nan, np.nan]), "no statistic varies over the replicates of a, b"
             " and is finite in the observed data (s0, s1 are not)"),
            (estimate(9), "estimation needs at least 10 replicates of each model finite in every"
             " statistic it uses (a forest splits no fewer than 10, and the local-linear regression"
             " needs more than its 3 coefficients): toy has 9"),
            (estimate(13, free=12), "estimation needs at least 14 replicates"),
            (estimate(40, observed=[np.nan] * 3), "no statistic varies over the replicates of toy"
             " and is finite in the observed data (s0, s1, s2 are not)"),
            (validate(19), "validation needs at least 20 replicates of each model finite in every"
             " statistic it uses (half of them, at most check.pods, are estimated from the others):"
             " toy has 19; its validation table is left empty"),
            (lambda: fit_checks.usable_rows("a", one_finite_row), 
             "the prior check needs at least 2 replicates of each model finite in every statistic"
             " it uses (one is measured against the others): a has 1"),
        ]
        for run, message in cases:
            with self.subTest(message=message):
                with self.assertRaises((abc_data.DataError, parameter_posterior.TooFewReplicates)) as caught:
                    run()
                self.assertIn(message, str(caught.exception))
        # At the numbers needed, each step runs.
        choice(noise[:10], noise[:10])()
        estimate(14, free=12)()
        self.assertTrue(validate(20)())

    def test_no_out_of_bag_row_and_a_model_not_of_the_study_are_refused_by_name(self):
        # Rows in every tree's sample have no out-of-bag prediction (-1): no error forest.
        none_scored = (np.zeros((6, 2), np.float32), np.full(6, -1), np.repeat([0, 1], 3))
        cases = [
            (lambda: forests.error_forest(*none_scored, 5, 1, 1), "model choice: every training"
             " replicate is in the sample of every tree, so none has an out-of-bag prediction;"
             " raise inference.trees"),
            (lambda: forests.error_forest(*none_scored, 5, 1, 1, step="model choice by levels"),
             "model choice by levels: every training replicate"),
            (lambda: parameter_posterior.priors(tiny_study(), "isle"),
             "model isle is not one of the study's (iso, island)"),
        ]
        for run, message in cases:
            with self.subTest(message=message):
                with self.assertRaises(abc_data.DataError) as caught:
                    run()
                self.assertIn(message, str(caught.exception))

    def test_estimation_says_when_its_regression_rests_on_few_replicates(self):
        few = parameter_posterior.Estimator(*synthetic(25, 1), SETTINGS, None, 1, 1)
        self.assertEqual(parameter_posterior.caveats(few), [
            "model toy: 25 training replicates, fewer than the 50 of 5 held-out folds of ten: the"
            " regression's projections of them are fitted on them, so its posterior may be too narrow",
            "model toy: the local-linear regression fits 3 coefficients on 25 replicates, fewer than"
            " ten per coefficient"])
        enough = parameter_posterior.Estimator(*synthetic(3000, 1), SETTINGS, None, 1, 1)
        self.assertEqual(parameter_posterior.caveats(enough), [])

    def test_the_pca_plot_of_a_single_statistic_that_varies(self):
        rng = np.random.default_rng(3)
        blocks = []
        for name, shift in (("a", 0), ("b", 3)):
            stats = np.zeros((50, len(formats.STATISTICS)))
            stats[:, 0] = rng.normal(shift, 1, 50)
            blocks.append((name, stats))
        with tempfile.TemporaryDirectory() as tmp:
            fit.pca_plot(blocks, blocks[0][1][:5], np.zeros(len(formats.STATISTICS)), f"{tmp}/pca.png")
            self.assertTrue(support.is_png(f"{tmp}/pca.png"))

# Builds one step's hold on the tables of its models, as the step does, and measures one
# rejection distance: argv is the folder of the scripts, the step, and the tables and spectra
# of models a (and b, for model choice). On the table's statistics.
HOLD_TABLES = """
import sys
import numpy as np
sys.path.insert(0, sys.argv[1])
import abc_data, model_posterior, parameter_posterior, study_object
step, paths = sys.argv[2], sys.argv[3:]
settings = dict(study_object.INFERENCE_DEFAULTS, training_rows=1000, statistics="table")
loaded = [abc_data.load_model(name, table, spectra, "table", params=(step == "estimation"))
          for name, table, spectra in zip("ab", paths[0::2], paths[1::2])]
_, stats, x = loaded[0].take(np.array([0]))
if step == "estimation":
    prior = {"theta": ("uniform", 0.0, 1.0), "prop": ("fixed", 0.0, 0.0)}
    estimator = parameter_posterior.Estimator(loaded[0], prior, settings, x[0], 1, 1)
    estimator.loclinear(stats[0], x[0])
else:
    model_posterior.Reference(loaded, x[0], stats[0], settings["training_rows"], 1, 0.01)
"""


class Memory(unittest.TestCase):
    """What model choice and estimation hold grows with the replicates only by what their
    methods need of each one, not by the tables read whole (over 1 kB a replicate). For the
    table's statistics: estimation about 300 bytes (the transformed parameters, their
    projections and the rejection's statistics), model choice about 60 (the rejection's
    distances; its statistics wait in a temporary file). Both sizes are above every block of
    rows the steps read or measure at a time."""

    SMALL, LARGE = 10_000, 70_000
    # step, its models, most bytes a replicate
    STEPS = [("estimation", "a", 700), ("choice", "ab", 150)]

    def test_the_steps_hold_a_few_hundred_bytes_a_replicate(self):
        rng = np.random.default_rng(4)
        with tempfile.TemporaryDirectory() as tmp:
            files = {}
            for n in (self.SMALL, self.LARGE):
                for k, name in enumerate(("a", "b")):
                    os.makedirs(f"{tmp}/{n}", exist_ok=True)
                    stats = rng.normal(k, 1, (n, len(formats.STATISTICS)))
                    params = np.column_stack([rng.uniform(0, 1, n), np.zeros(n)])
                    files[n, name] = write_tables(f"{tmp}/{n}", name, params, stats,
                                                  rng.poisson(2, (n, 9)), k * n)
            for step, names, most in self.STEPS:
                peaks = {}
                for n in (self.SMALL, self.LARGE):
                    command = [sys.executable, "-c", HOLD_TABLES, support.SCRIPTS, step,
                               *(path for name in names for path in files[n, name])]
                    status, peaks[n] = support.peak_kib(command)
                    self.assertEqual(status, 0)
                replicates = len(names) * (self.LARGE - self.SMALL)
                growth = (peaks[self.LARGE] - peaks[self.SMALL]) * 1024 / replicates
                with self.subTest(step=step):
                    self.assertLess(growth, most, f"{growth:.0f} bytes a replicate")


def tiny_study():
    """The study of tests/workflow/tiny.yaml, prepared."""
    return study_object.from_config(study_config.prepared(support_config()))


def support_config():
    import yaml
    with open(f"{support.HERE}/tiny.yaml") as f:
        return yaml.safe_load(f)


def write_tables(folder, name, params, stats, cells, first=0):
    """A model's reference table (theta, prop and the 31 statistics) and its spectra of
    2 + 2 sequences, every value written so that it reads back exactly."""
    table, spectra = f"{folder}/{name}.tsv", f"{folder}/{name}_spectra.tsv"
    with open(table, "w") as f:
        f.write("\t".join(["model", "replicate", "theta", "prop"] + formats.STATISTICS) + "\n")
        for r, (p, s) in enumerate(zip(params, stats)):
            f.write("\t".join([name, str(first + r)] + [repr(float(v)) for v in (*p, *s)]) + "\n")
    with open(spectra, "w") as f:
        f.write("\t".join(["model", "replicate"] + formats.spectrum_header(2, 2)) + "\n")
        for r, c in enumerate(cells):
            f.write("\t".join([name, str(first + r)] + [str(int(v)) for v in c]) + "\n")
    return table, spectra


class Blocks(unittest.TestCase):
    """The tables read a block of rows at a time: the same numbers as read whole, whatever the
    block size, and refusals that name the row of the whole table."""

    N = 400

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.saved = abc_data.BLOCK_ROWS
        self.files = {}
        for k, name in enumerate(("a", "b")):
            rng = np.random.default_rng(20 + k)
            theta = rng.uniform(0, 1, self.N)
            stats = rng.normal(k, 1, (self.N, len(formats.STATISTICS)))
            stats[:, 0] += 3 * theta
            stats[:, 5] = 0.25  # constant
            stats[17, 2] = np.nan
            cells = rng.poisson(2 + k, (self.N, 9))
            cells[33] = 0  # no site: its proportions are not finite
            params = np.column_stack([theta, np.zeros(self.N)])
            self.files[name] = write_tables(self.folder.name, name, params, stats, cells, k * self.N)
            self.files[name + "_arrays"] = (params, stats, cells)

    def tearDown(self):
        abc_data.BLOCK_ROWS = self.saved
        self.folder.cleanup()

    def loaded(self, name, block, statistics="both"):
        abc_data.BLOCK_ROWS = block
        return abc_data.load_model(name, *self.files[name], statistics)

    def test_a_model_read_in_blocks_is_the_model_held_whole(self):
        params, stats, cells = self.files["a_arrays"]
        x, names = abc_data.features(stats.copy(), (formats.spectrum_header(2, 2), cells.astype(float)), "both")
        whole = abc_data.Model(abc_data.Arrays("a", params, ["theta", "prop"], x, names, stats))
        scattered = np.array([0, 6, 7, 17, 33, 34, 399])
        for block in (1, 7, 1000):
            with self.subTest(block=block):
                model = self.loaded("a", block)
                self.assertEqual(model.feature_names, names)
                for got, expected in [(model.params, params), (model.low, whole.low),
                                      (model.high, whole.high), (model.nonfinite, whole.nonfinite)]:
                    np.testing.assert_array_equal(got, expected)
                for got, expected in zip(model.take(scattered), (params, stats, x)):
                    np.testing.assert_array_equal(got, expected[scattered])
        self.assertEqual(int((~whole.finite(np.ones(len(names), dtype=bool))).sum()), 2)

    def test_a_column_file_gives_back_its_rows_by_column_and_by_block(self):
        values = np.random.default_rng(1).normal(size=(23, 4))
        values[3, 1] = np.nan
        before = sorted(os.listdir(self.folder.name))
        spill = column_file.ColumnFile(23, 4, self.folder.name)
        for first in range(0, 23, 5):
            spill.append(values[first:first + 5])
        for j in range(4):
            np.testing.assert_array_equal(spill.column(j), values[:, j])
        for count in (1, 7, 100):
            with self.subTest(rows_a_block=count):
                blocks = list(spill.row_blocks(count))
                self.assertEqual([first for first, _ in blocks], list(range(0, 23, count)))
                self.assertTrue(all(b.flags.c_contiguous for _, b in blocks))
                np.testing.assert_array_equal(np.vstack([b for _, b in blocks]), values)
        spill.close()
        self.assertEqual(sorted(os.listdir(self.folder.name)), before, "it leaves no file behind")

    def test_the_steps_give_the_same_numbers_whatever_the_block_size(self):
        settings = dict(SETTINGS, trees=20, training_rows=150, statistics="both")
        prior = {"theta": ("uniform", 0.0, 1.0), "prop": ("fixed", 0.0, 0.0)}
        found = []
        for block in (7, 1000):
            loaded = [self.loaded(name, block) for name in ("a", "b")]
            _, stats, x = loaded[0].take(np.array([5]))
            reference = model_posterior.Reference(loaded, x[0], stats[0], settings["training_rows"], 3, 0.05)
            choice = model_posterior.choose(reference, settings, 3, 1)
            estimator = parameter_posterior.Estimator(loaded[0], prior, settings, x[0], 3, 1)
            rows, sample, weights, _ = parameter_posterior.estimate(estimator, stats[0], x[0])
            validated = parameter_posterior.cross_validate(loaded[0], prior, settings, 20, 3, 1)
            found.append((choice["votes"].tolist(), choice["rejection"].tolist(), choice["posterior"],
                          rows, sample.tolist(), weights.tolist(), validated))
        self.assertEqual(found[0], found[1])

    def test_the_spectrum_held_as_read_gives_the_distances_of_its_shares_scaled_in_float64(self):
        settings = dict(SETTINGS, training_rows=150, statistics="spectrum")
        prior = {"theta": ("uniform", 0.0, 1.0), "prop": ("fixed", 0.0, 0.0)}
        # Shares of many distinct values, whose middle two differ: their median, and the
        # deviations from it, are other numbers in float32.
        rng = np.random.default_rng(5)
        params = np.column_stack([rng.uniform(0, 1, self.N), np.zeros(self.N)])
        files = write_tables(self.folder.name, "fine", params, rng.normal(0, 1, (self.N, 31)),
                             rng.poisson(300, (self.N, 9)))
        abc_data.BLOCK_ROWS = 7
        loaded = abc_data.load_model("fine", *files, "spectrum")
        _, stats, x = loaded.take(np.array([5]))
        estimator = parameter_posterior.Estimator(loaded, prior, settings, x[0], 3, 1)
        shares = loaded.take(estimator.index)[2][:, estimator.keep].astype(np.float64)
        mads = abc_data.scale_in_place(shares)
        use, point = abc_data.rejection_point(mads, x[0][estimator.keep].astype(np.float64))
        np.testing.assert_array_equal(estimator.mads, mads)
        np.testing.assert_array_equal(estimator.target_distance(stats[0], x[0]),
                                      abc_data.distances(shares, point, use))

    def test_refusals_name_the_row_of_the_whole_table(self):
        table, spectra = self.files["a"]
        lines = support.read(table).split("\n")
        lines[12] = lines[12].replace("\t", "\tx", 1)  # the replicate of data row 11
        with open(table, "w") as f:
            f.write("\n".join(lines))
        with self.assertRaises(ValueError) as whole:
            np.loadtxt(table, delimiter="\t", skiprows=1, usecols=[1], comments=None)
        self.assertIn("at row", str(whole.exception))
        with self.assertRaises(abc_data.DataError) as caught:
            self.loaded("a", 5)
        self.assertIn(str(whole.exception), str(caught.exception))
        short, _ = write_tables(self.folder.name, "short", np.zeros((3, 2)), np.zeros((3, 31)), [])
        other = write_tables(self.folder.name, "other", np.zeros((3, 2)), np.zeros((3, 31)),
                             np.ones((3, 9)), first=1)
        for pair in [(short, spectra), (other[0], self.files["a"][1])]:
            with self.subTest(table=pair[0]):
                with self.assertRaises(abc_data.DataError) as caught:
                    abc_data.load_model("a", *pair, "both")
                self.assertIn("its replicates are not those of", str(caught.exception))


if __name__ == "__main__":
    unittest.main()
