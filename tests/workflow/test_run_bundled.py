"""The scientific check on the bundled study (isolation against isolation with strong
migration): leave-one-out rejection classifies most replicates of each model correctly,
and the observed dataset of the config is run through the programs and plotted."""

import os
import shutil
import tempfile
import unittest

import support

BUNDLED = support.BUNDLED


class BundledStudy(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="workflow-bundled-")
        cls.result = support.snakemake(cls.tmp, BUNDLED)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def test_models_are_told_apart_well_above_chance(self):
        self.assertEqual(self.result.returncode, 0, self.result.stdout[-3000:])
        lines = support.read(f"{self.tmp}/check/confusion.tsv").split("\n")[:-1]
        models = lines[0].split("\t")[1:]
        self.assertEqual(models, ["iso", "island"])
        for i, line in enumerate(lines[1:]):
            cells = line.split("\t")
            counts = [int(c) for c in cells[1:]]
            with self.subTest(model=cells[0]):
                self.assertGreaterEqual(sum(counts), 95)
                self.assertGreaterEqual(counts[i], 0.8 * sum(counts), counts)

    def test_tables_spectra_observed_values_and_plots(self):
        self.assertEqual(self.result.returncode, 0, self.result.stdout[-3000:])
        for model in ("iso", "island"):
            self.assertEqual(len(support.read(f"{self.tmp}/tables/{model}.tsv").split("\n")), 502)
            self.assertEqual(len(support.read(f"{self.tmp}/spectra/{model}.tsv").split("\n")), 502)
            self.assertTrue(support.is_png(f"{self.tmp}/plots/spectrum_{model}.png"))
        observed = support.read(f"{self.tmp}/observed/ABCstat.txt").split("\n")
        self.assertEqual(len(observed), 3)
        self.assertEqual(observed[2].split("\t")[0], "0")
        spectrum = support.read(f"{self.tmp}/observed/spectrum.tsv").split("\n")
        self.assertEqual(spectrum[0], support.read(f"{self.tmp}/spectra/iso.tsv").split("\n")[0])
        self.assertEqual(spectrum[1].split("\t")[:2], ["observed", "0"])
        # Every segregating site of the four observed loci is in the spectrum.
        segsites = sum(int(l.split()[1]) for l in support.read(support.CONFIG_DIR + "/observed.ms")
                       .split("\n") if l.startswith("segsites:"))
        self.assertEqual(sum(int(c) for c in spectrum[1].split("\t")[2:]), segsites)
        self.assertTrue(support.is_png(f"{self.tmp}/plots/statistics.png"))


if __name__ == "__main__":
    unittest.main()
