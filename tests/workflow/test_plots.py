"""The plots' histograms: every model's distribution of a statistic is drawn on the same
bin edges, so that the models' densities can be compared by eye; the weighted kernel
densities of the posteriors, which keep their mass within the prior's bounds; the mean
spectrum, and a damaged table refused with its name; the sample of the reference on the
discriminant axes, with the observed point among its own model's replicates."""

import contextlib
import io
import os
import sys
import tempfile
import unittest

import numpy as np

import support  # noqa: F401 (puts the workflow's modules on the path)
import figures
import formats
import discriminant_axes
import model_choice
import model_posterior
import plots
import table_columns


class Histograms(unittest.TestCase):
    def test_a_model_of_one_value_does_not_hide_a_spread_one(self):
        # As fixed differences under strong migration (all 0) against isolation (0 to 100).
        constant = np.zeros(500)
        spread = np.linspace(0, 100, 500)
        edges, (a, b) = figures.histograms([constant, np.append(spread, np.nan)])
        self.assertEqual((edges[0], edges[-1], len(edges)), (0.0, 100.0, 31))
        self.assertEqual(b.size, 500, "values that are not finite are left out")
        peak_a = np.histogram(a, bins=edges, density=True)[0].max()
        peak_b = np.histogram(b, bins=edges, density=True)[0].max()
        # One shared bin holds all of the constant model: its bar is 30 times the spread
        # model's, not thousands of times as on bins of its own.
        self.assertAlmostEqual(peak_a / peak_b, 30, delta=1)

    def test_statistics_without_finite_values_draw_nothing(self):
        edges, columns = figures.histograms([np.array([np.nan, np.inf]), np.array([np.nan])])
        self.assertIsNone(edges)
        self.assertEqual([c.size for c in columns], [0, 0])


class WeightedDensity(unittest.TestCase):
    def test_a_uniform_sample_is_flat_up_to_both_bounds(self):
        # Without the reflection the density would halve at each bound. On the log scale a
        # log-uniform sample is flat at 1 / log(high / low).
        rng = np.random.default_rng(3)
        cases = [(rng.uniform(2, 4, 4000), 2, 4, False, 0.5),
                 (np.exp(rng.uniform(np.log(0.5), np.log(8), 4000)), 0.5, 8, True, 1 / np.log(16))]
        for values, low, high, log, flat in cases:
            with self.subTest(log=log):
                grid, density = figures.weighted_density(values, np.ones(values.size), low, high, log=log)
                np.testing.assert_allclose([grid[0], grid[-1]], [low, high], rtol=1e-12)
                scale = np.log(grid) if log else grid
                self.assertAlmostEqual(np.trapz(density, scale), 1, delta=1e-6)
                for at in (0, len(grid) // 2, -1):
                    self.assertAlmostEqual(density[at] / flat, 1, delta=0.2)

    def test_the_weights_move_the_mass(self):
        # Half the values near 1, half near 3; the weights give those near 3 nine tenths.
        values = np.concatenate([np.full(50, 1.0), np.full(50, 3.0)]) + np.linspace(-0.1, 0.1, 100)
        weights = np.concatenate([np.full(50, 1.0), np.full(50, 9.0)])
        grid, density = figures.weighted_density(values, weights, 0, 4)
        near3 = np.trapz(np.where(grid > 2, density, 0), grid)
        self.assertAlmostEqual(near3, 0.9, delta=0.02)

    def test_too_few_or_equal_values_draw_nothing(self):
        cases = [([1.0], [1.0]), ([1.0, 1.0, 1.0], [1, 1, 1]), ([1.0, 2.0], [1, 0]),
                 ([np.nan, 2.0, np.inf], [1, 1, 1])]
        for values, weights in cases:
            with self.subTest(values=values, weights=weights):
                self.assertIsNone(figures.weighted_density(values, weights, 0, 4))


class DiscriminantAxes(unittest.TestCase):
    def clusters(self, count, rows=400):
        """Models whose two statistics centre on points of a circle, and the observed data
        at model 1's centre."""
        rng = np.random.default_rng(4)
        centres = [(4 * np.cos(a), 4 * np.sin(a)) for a in np.arange(count) * 2 * np.pi / count]
        x = np.vstack([rng.normal(c, 1, (rows, 2)) for c in centres])
        y = np.repeat(np.arange(count), rows)
        lda = discriminant_axes.fit_lda(x, y)
        return lda, x, y, lda.transform(np.array([centres[1]]))[0]

    def test_a_sample_of_each_model_and_the_observed_point_among_its_model(self):
        for count, axes in ((3, 2), (2, 1)):
            with self.subTest(models=count):
                lda, x, y, observed = self.clusters(count)
                rows = model_posterior.lda_points(lda, x, y, observed, 1, shown=100)
                self.assertEqual([m for m, _, _ in rows], list(np.repeat(range(count), 100)) + [-1])
                names = [f"m{i}" for i in range(count)]
                again = model_posterior.lda_points(lda, x, y, observed, 1, shown=100)
                text = model_choice.lda_points_tsv(names, rows)
                self.assertEqual(text, model_choice.lda_points_tsv(names, again),
                                 "the sample is the study seed's")
                points = np.array([r[1:] for r in rows])
                self.assertEqual(np.isnan(points[:, 1]).all(), axes == 1)
                own = points[:-1][np.array([m for m, _, _ in rows[:-1]]) == 1][:, :axes]
                nearest = np.linalg.norm(points[:-1, :axes] - points[-1, :axes], axis=1).argsort()[:20]
                self.assertTrue(all(rows[i][0] == 1 for i in nearest), "observed among model 1")
                self.assertLess(abs(own[:, 0].mean() - points[-1, 0]), 0.5)
                self.assertEqual(text.splitlines()[0], "model\tld1\tld2")
                self.assertTrue(text.splitlines()[-1].startswith("observed\t"))
                figure = figures.lda_figure({"m0": [r[1:] for r in rows if r[0] == 0],
                                           "observed": [rows[-1][1:]]})
                self.assertEqual(len(figure.axes), 1)

    def test_rows_beyond_the_sample_are_left_out_and_fewer_are_all_shown(self):
        lda, x, y, observed = self.clusters(3, rows=50)
        rows = model_posterior.lda_points(lda, x, y, observed, 1, shown=80)
        self.assertEqual(len(rows), 3 * 50 + 1)


class MeanSpectrum(unittest.TestCase):
    def test_the_mean_counts_every_row_of_every_block(self):
        # Blocks of two rows over five, so that rows fall on both sides of a block's end.
        header = "model\treplicate\t" + "\t".join(f"s{i}_{j}" for i in range(2)
                                                   for j in range(3))
        rows = [[4, 1, 0, 0, 0, 0], [1, 0, 5, 0, 0, 7], [1, 0, 0, 0, 0, 0],
                [0, 0, 0, 3, 0, 0], [4, 0, 0, 0, 0, 1]]
        with tempfile.TemporaryDirectory() as tmp:
            path = f"{tmp}/spectra.tsv"
            with open(path, "w") as f:
                f.write(header + "\n" + "".join(f"iso\t{r}\t" + "\t".join(map(str, row)) + "\n"
                                               for r, row in enumerate(rows)))
            block_rows, formats.BLOCK_ROWS = formats.BLOCK_ROWS, 2
            try:
                model, nreps, mean = figures.mean_spectrum(path)
            finally:
                formats.BLOCK_ROWS = block_rows
        self.assertEqual((model, nreps, mean.shape), ("iso", 5, (2, 3)))
        np.testing.assert_array_equal(mean.ravel(), np.array([10, 1, 5, 3, 0, 8]) / 5)

    def test_a_damaged_or_empty_table_is_refused_with_its_name(self):
        header = "model\treplicate\ts0_0\ts0_1\n"
        cases = [(header + "iso\t0\t1\t2\niso\t1\t1\t2\niso\t2\tx\t2\n",
                  "could not convert string 'x' to int64 at row 2, column 3."),
                 (header, "no replicates")]
        with tempfile.TemporaryDirectory() as tmp:
            for text, message in cases:
                with self.subTest(message=message):
                    with open(f"{tmp}/spectra.tsv", "w") as f:
                        f.write(text)
                    told = io.StringIO()
                    block_rows, formats.BLOCK_ROWS = formats.BLOCK_ROWS, 2
                    try:
                        with contextlib.redirect_stderr(told):
                            status = plots.main(["plots.py", "spectrum", "--spectra",
                                                 f"{tmp}/spectra.tsv", "--out", f"{tmp}/out.png"])
                    finally:
                        formats.BLOCK_ROWS = block_rows
                    self.assertEqual(status, 1)
                    self.assertEqual(told.getvalue(), f"plots.py: {tmp}/spectra.tsv: {message}\n")


class StatisticsPlot(unittest.TestCase):
    def test_each_table_gets_its_own_rows_back_from_disk(self):
        # Blocks of three rows over tables of 5, 0 and 7, so that rows fall on both sides of
        # a block's end and of a table's; the empty table draws nothing, and the plot leaves
        # no file of its own behind.
        rng = np.random.default_rng(6)
        with tempfile.TemporaryDirectory() as tmp:
            paths = [write_statistics(f"{tmp}/{m}.tsv", m, rng.normal(k, 1, (n, len(formats.STATISTICS))))
                     for k, (m, n) in enumerate((("a", 5), ("b", 0), ("c", 7)))]
            block_rows, formats.BLOCK_ROWS = formats.BLOCK_ROWS, 3
            try:
                spilled = table_columns.Spilled(paths, formats.STATISTICS, tmp)
                plots.plot_statistics(f"{tmp}/s.png", None, paths)
            finally:
                formats.BLOCK_ROWS = block_rows
            self.assertTrue(support.is_png(f"{tmp}/s.png"))
            self.assertEqual(sorted(os.listdir(tmp)), ["a.tsv", "b.tsv", "c.tsv", "s.png"])
            self.assertEqual(spilled.counts, [5, 0, 7])
            ends = np.cumsum(spilled.counts)[:-1]
            for k in (0, 30):
                for path, column in zip(paths, np.split(spilled.column(k), ends)):
                    np.testing.assert_array_equal(column, formats.read_table(path)[1][:, k])
            spilled.close()
        self.assertEqual([runs[0][0] if runs else None for runs in spilled.runs], ["a", None, "c"])

    def test_the_plot_holds_under_150_bytes_a_replicate(self):
        # The tables read whole hold about 300 bytes a replicate (31 statistics of 8 bytes
        # and a label); the plot holds a statistic of every replicate and its copies.
        rng = np.random.default_rng(7)
        with tempfile.TemporaryDirectory() as tmp:
            def command_for(n):
                paths = [write_statistics(f"{tmp}/{m}{n}.tsv", m, rng.normal(k, 1, (n, len(formats.STATISTICS))))
                         for k, m in enumerate("ab")]
                return [sys.executable, plots.__file__, "statistics", "--out", f"{tmp}/s.png"] + paths
            statuses, growth = support.growth_a_replicate(command_for, 2)
        self.assertEqual(statuses, [0, 0])
        self.assertLess(growth, 150, f"{growth:.0f} bytes a replicate")


def write_statistics(path, model, stats):
    """A reference table of the statistics alone."""
    with open(path, "w") as f:
        f.write("\t".join(["model", "replicate"] + formats.STATISTICS) + "\n" + "".join(
            f"{model}\t{i}\t" + "\t".join(f"{v:.3f}" for v in row) + "\n"
            for i, row in enumerate(stats)))
    return path


if __name__ == "__main__":
    unittest.main()
