"""The hypergeometric projection of joint spectra to smaller samples, against a subsampling
written out in the test."""

import itertools
import random
import unittest

import support
import downsampling

del support  # imported to put the workflow's modules on the path


def subsampled(haplotypes_a, haplotypes_b, m1, m2):
    """The mean joint spectrum over every way of keeping m1 and m2 of the sequences."""
    na, nb = len(haplotypes_a), len(haplotypes_b)
    out = [0.0] * ((m1 + 1) * (m2 + 1))
    ways = list(itertools.product(itertools.combinations(range(na), m1),
                                  itertools.combinations(range(nb), m2)))
    for keep_a, keep_b in ways:
        for site in range(len(haplotypes_a[0])):
            i = sum(haplotypes_a[s][site] for s in keep_a)
            j = sum(haplotypes_b[s][site] for s in keep_b)
            out[i * (m2 + 1) + j] += 1 / len(ways)
    return out


def spectrum(haplotypes_a, haplotypes_b):
    na, nb = len(haplotypes_a), len(haplotypes_b)
    cells = [0] * ((na + 1) * (nb + 1))
    for site in range(len(haplotypes_a[0])):
        cells[sum(h[site] for h in haplotypes_a) * (nb + 1) + sum(h[site] for h in haplotypes_b)] += 1
    return cells


class Projection(unittest.TestCase):
    def test_projection_is_the_mean_over_every_subsample(self):
        rng = random.Random(5)
        for na, nb, m1, m2 in [(4, 3, 2, 3), (5, 4, 3, 2), (3, 3, 0, 1), (6, 2, 6, 1)]:
            with self.subTest(sizes=(na, nb), target=(m1, m2)):
                a = [[rng.random() < 0.4 for _ in range(30)] for _ in range(na)]
                b = [[rng.random() < 0.3 for _ in range(30)] for _ in range(nb)]
                got = downsampling.project(spectrum(a, b), (na, nb), (m1, m2))
                want = subsampled(a, b, m1, m2)
                self.assertEqual(len(got), len(want))
                for g, w in zip(got, want):
                    self.assertAlmostEqual(g, w, places=9)
                self.assertAlmostEqual(sum(got), 30, places=9)  # every site is kept

    def test_equal_sizes_keep_the_cells_and_wrong_sizes_are_refused(self):
        cells = list(range(20))
        self.assertEqual(downsampling.project(cells, (4, 3), (4, 3)), cells)
        self.assertIsInstance(downsampling.project(cells, (4, 3), (4, 3))[0], int)
        for sizes, target in [((4, 3), (5, 3)), ((4, 3), (2, -1)), ((3, 3), (2, 2))]:
            with self.subTest(sizes=sizes, target=target), self.assertRaises(ValueError):
                downsampling.project(cells, sizes, target)

    def test_cells_are_written_whole_or_with_six_decimals(self):
        self.assertEqual([downsampling.cell_text(v) for v in (3, 0, 2.5, 1 / 3, 0.0)],
                         ["3", "0", "2.500000", "0.333333", "0.000000"])


if __name__ == "__main__":
    unittest.main()
