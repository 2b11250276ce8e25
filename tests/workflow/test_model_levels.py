"""Model choice level by level on toy tables of known answers: identical models give the
group of most of them, with a posterior near its share; well parted models are reached
level by level, a level of one group in play passed over; a level's posterior is
calibrated on pseudo-observed data; the summary takes the levels' choice."""

import contextlib
import io
import json
import os
import tempfile
import unittest

import numpy as np

import support  # noqa: F401 (puts the workflow's modules on the path)
import abc_data
import formats
import levels_descent
import model_levels

MODELS = ["m0", "m1", "m2", "m3"]
TREES = 100


def toy(means, rows, seed, noise=4):
    """Rows of each model: its mean in the first columns plus unit noise, then `noise` columns
    of noise alone."""
    rng = np.random.default_rng(seed)
    means = np.asarray(means, dtype=float)
    x = [np.hstack([m + rng.normal(size=(rows, len(m))), rng.normal(size=(rows, noise))])
         for m in means]
    return np.vstack(x).astype(np.float32), np.repeat(np.arange(len(means)), rows)


def write(path, text):
    with open(path, "w") as f:
        f.write(text)


def answers(levels, x, y, point):
    return levels_descent.descend(levels, x, y, MODELS[:len(set(y))], np.asarray(point, np.float32),
                                TREES, 7, 2)


class Descent(unittest.TestCase):
    def test_identical_models_give_the_group_of_most_with_a_posterior_near_its_share(self):
        for sizes in [(1, 3), (2, 3), (1, 1)]:
            with self.subTest(sizes=sizes):
                x, y = toy([[0.0]] * sum(sizes), 800, sum(sizes))
                labels = (y >= sizes[0]).astype(int)
                pods, _ = toy([[0.0]], 400, 10)
                level = levels_descent.Level(x, labels, 2, TREES,
                                           {"aside": 1, "groups": 2, "posterior": 3}, 2)
                votes, chosen, posterior = level.answers(pods)
                # A choice is right as often as its group's share of the rows.
                shares = np.array(sizes) / sum(sizes)
                self.assertAlmostEqual(posterior.mean(), shares[chosen].mean(), delta=0.04)
                self.assertAlmostEqual(level.error, 1 - shares[chosen].mean(), delta=0.04)
                self.assertAlmostEqual(votes[:, 1].mean(), shares[1], delta=0.04)
                self.assertGreater((chosen == np.argmax(shares)).mean(),
                                   0.75 if sizes[0] != sizes[1] else 0)

    def test_parted_models_are_reached_level_by_level(self):
        x, y = toy([[-3, -3], [-3, 3], [3, -3], [3, 3]], 300, 2)
        kinds = {"left": ["m0", "m1"], "right": ["m2", "m3"]}
        cases = [
            ([kinds, {"low": ["m0", "m2"], "high": ["m1", "m3"]}], [3, 3], "m3",
             [(1, ["left", "right"], 1), (2, ["low", "high"], 1)]),
            ([kinds, {"low": ["m0", "m2"], "high": ["m1", "m3"]}], [-3, 3], "m1",
             [(1, ["left", "right"], 0), (2, ["low", "high"], 1)]),
            # Within the left group the second level holds one group: it is passed over.
            ([{"a": ["m0", "m1"], "b": ["m2", "m3"]}, {"c": ["m0", "m1", "m2"], "d": ["m3"]},
              {"e": ["m0", "m2", "m3"], "f": ["m1"]}], [-3, 3], "m1",
             [(1, ["a", "b"], 0), (3, ["e", "f"], 1)]),
        ]
        for levels, point, model, path in cases:
            with self.subTest(point=point, levels=len(levels)):
                found, reached = answers(levels, x, y, point + [0] * 4)
                self.assertEqual(reached, model)
                self.assertEqual([(n, g, a["chosen"]) for n, g, a in found], path)
                for _, _, a in found:
                    self.assertGreater(a["posterior"], 0.95)
                    self.assertLess(a["error"], 0.05)
                choice = levels_descent.chosen_of(found, reached)
                self.assertAlmostEqual(choice["posterior"],
                                       np.prod([a["posterior"] for _, _, a in found]))
                table = model_levels.levels_tsv(found).splitlines()
                self.assertEqual(table[0], "level\tgroup\tvotes\tposterior\tprior_error_rate")
                self.assertEqual(len(table), 1 + sum(len(g) for _, g, _ in found))

    def test_a_fixed_seed_gives_the_same_numbers(self):
        x, y = toy([[0], [1], [2], [3]], 200, 3)
        levels = [{"a": ["m0", "m1"], "b": ["m2", "m3"]}, {"c": ["m0", "m2"], "d": ["m1", "m3"]}]
        first, second = (model_levels.levels_tsv(answers(levels, x, y, [1.5] + [0] * 4)[0])
                         for _ in range(2))
        self.assertEqual(first, second)


class Calibration(unittest.TestCase):
    def test_a_levels_posterior_matches_the_fraction_right_on_pseudo_observed_data(self):
        # Two groups one unit apart: the right choice is uncertain over much of the range.
        x, y = toy([[0.0], [1.2]], 3000, 4)
        pods, truth = toy([[0.0], [1.2]], 600, 5)
        level = levels_descent.Level(x, y, 2, TREES, {"aside": 1, "groups": 2, "posterior": 3}, 2)
        _, chosen, posterior = level.answers(pods)
        right = chosen == truth
        self.assertAlmostEqual(posterior.mean(), right.mean(), delta=0.03)
        self.assertAlmostEqual(level.error, 1 - right.mean(), delta=0.04)
        edges = np.array([0.5, 0.6, 0.7, 0.8, 0.9, 1.0001])
        bins = np.digitize(posterior, edges) - 1
        for b in range(len(edges) - 1):
            inside = bins == b
            if inside.sum() >= 60:
                with self.subTest(low=edges[b]):
                    self.assertAlmostEqual(posterior[inside].mean(), right[inside].mean(),
                                           delta=0.1)


def abcstat(values):
    """An ABCstat.txt of one replicate, each statistic as spstats writes it."""
    cells = [f"{v:.{d}f}" for v, d in zip(values, formats.DECIMALS)]
    return "\n" + "\t".join(formats.ABCSTAT_HEADER) + "\n" + "\t".join(["0"] + cells) + "\n"


def table(path, name, stats):
    """A reference table of the model: replicate, theta, prop and the 31 statistics."""
    with open(path, "w") as f:
        f.write("\t".join(["model", "replicate", "theta", "prop"] + formats.STATISTICS) + "\n")
        for r, row in enumerate(stats):
            f.write("\t".join([name, str(r), "0.01", "0"] + [repr(float(v)) for v in row]) + "\n")


class CommandLine(unittest.TestCase):
    LEVELS = [{"x": ["a"], "y": ["b", "c"]}, {"p": ["a", "b"], "q": ["c"]}]

    def run_step(self, tmp, levels, *extra):
        config = {"seed": 3, "replicates": 120, "chunk_size": 120, "misorientation": [0, 0],
                  "models": {name: {"model": "iso"} for name in "abc"},
                  "inference": {"statistics": "table", "trees": 50, "levels": levels}}
        write(f"{tmp}/config.json", json.dumps(config))
        rng = np.random.default_rng(0)
        paths = []
        for k, name in enumerate("abc"):
            stats = rng.normal(size=(120, len(formats.STATISTICS))) * 0.1 + 0.5
            stats[:, 0] += 2 * k
            table(f"{tmp}/{name}.tsv", name, stats)
            paths += [f"{tmp}/{name}.tsv", f"{tmp}/{name}.tsv"]
        write(f"{tmp}/ABCstat.txt", abcstat([4.5] + [0.5] * (len(formats.STATISTICS) - 1)))
        err = io.StringIO()
        with contextlib.redirect_stderr(err):
            try:
                status = model_levels.main(["model_levels.py", "choose", "--config",
                                            f"{tmp}/config.json", "--threads", "2", "--stats",
                                            f"{tmp}/ABCstat.txt", "--spectrum", "-", "--out-levels",
                                            f"{tmp}/model_choice_levels.tsv", "--out-choice",
                                            f"{tmp}/levels_choice.tsv", *paths, *extra])
            except SystemExit as stop:  # the command line refused, with its usage
                status = stop.code
        return status, err.getvalue()

    def test_the_step_writes_the_levels_and_their_choice(self):
        with tempfile.TemporaryDirectory() as tmp:
            status, err = self.run_step(tmp, self.LEVELS)
            self.assertEqual((status, err), (0, ""))
            rows = [r.split("\t") for r in
                    support.read(f"{tmp}/model_choice_levels.tsv").splitlines()]
            self.assertEqual([r[:2] for r in rows[1:]],
                             [["1", "x"], ["1", "y"], ["2", "p"], ["2", "q"]])
            choice = support.read(f"{tmp}/levels_choice.tsv").splitlines()
            self.assertEqual(choice[0], "chosen\tc")
            self.assertEqual([line.split("\t")[0] for line in choice],
                             ["chosen", "posterior", "prior_error_rate", "levels"])

    def test_refusals_are_told_in_a_line(self):
        with tempfile.TemporaryDirectory() as tmp:
            self.assertEqual(self.run_step(tmp, []),
                             (1, "model_levels.py: the config gives no inference.levels\n"))
            status, err = self.run_step(tmp, self.LEVELS, f"{tmp}/a.tsv")
            self.assertEqual(status, 2)
            self.assertIn("usage: model_levels.py choose", err)


class Summary(unittest.TestCase):
    SUMMARY = ("chosen\tm0\nposterior\t0.5\nprior_error_rate\t0.3\ntrees\t100\n"
               "confusion.m0.m0\t4\n")

    def test_the_summary_takes_the_levels_choice_and_keeps_its_other_lines(self):
        with tempfile.TemporaryDirectory() as tmp:
            summary, choice = os.path.join(tmp, "summary.tsv"), os.path.join(tmp, "choice.tsv")
            write(summary, self.SUMMARY)
            write(choice, "chosen\tm3\nposterior\t0.81\nprior_error_rate\t0.12\nlevels\t2\n")
            model_levels.write_summary(choice, summary)
            self.assertEqual(support.read(summary), "chosen\tm3\nposterior\t0.81\n"
                             "prior_error_rate\t0.12\ntrees\t100\nconfusion.m0.m0\t4\n")
            write(choice, "chosen\tm3\n")
            with self.assertRaises(abc_data.DataError):
                model_levels.write_summary(choice, summary)
            self.assertIn("posterior\t0.81\n", support.read(summary))
            self.assertEqual(sorted(os.listdir(tmp)), ["choice.tsv", "summary.tsv"])


if __name__ == "__main__":
    unittest.main()
