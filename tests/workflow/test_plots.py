"""The plots' histograms: every model's distribution of a statistic is drawn on the same
bin edges, so that the models' densities can be compared by eye."""

import unittest

import numpy as np

import support  # noqa: F401 (puts the workflow's modules on the path)
import plots


class Histograms(unittest.TestCase):
    def test_a_model_of_one_value_does_not_hide_a_spread_one(self):
        # As fixed differences under strong migration (all 0) against isolation (0 to 100).
        constant = np.zeros(500)
        spread = np.linspace(0, 100, 500)
        edges, (a, b) = plots.histograms([constant, np.append(spread, np.nan)])
        self.assertEqual((edges[0], edges[-1], len(edges)), (0.0, 100.0, 31))
        self.assertEqual(b.size, 500, "values that are not finite are left out")
        peak_a = np.histogram(a, bins=edges, density=True)[0].max()
        peak_b = np.histogram(b, bins=edges, density=True)[0].max()
        # One shared bin holds all of the constant model: its bar is 30 times the spread
        # model's, not thousands of times as on bins of its own.
        self.assertAlmostEqual(peak_a / peak_b, 30, delta=1)

    def test_statistics_without_finite_values_draw_nothing(self):
        edges, columns = plots.histograms([np.array([np.nan, np.inf]), np.array([np.nan])])
        self.assertIsNone(edges)
        self.assertEqual([c.size for c in columns], [0, 0])


if __name__ == "__main__":
    unittest.main()
