"""The seven models: their scrm command lines, their "//" lines, and the agreement of the
command lines with vorlin's banner and with scrm itself."""

import re
import subprocess
import unittest

import support
import models

LOCUS = {"length": 500, "nA": 3, "nB": 2, "theta_factor": 2.0, "rho_factor": 0.5}
PARAMS = {"theta": 0.01, "rho": 0.004, "N1": 0.5, "N2": 2.0, "Na": 1.5, "Tsplit": 3.0,
          "M12": 0.25, "M21": 4.0, "Tam": 1.2, "Tsc": 0.7, "T1": 0.6, "T2": 1.1, "T3": 2.2}
# Locus theta 0.01 x 500 x 2 = 10, rho 0.004 x 500 x 0.5 = 1, 3 + 2 sequences.
HEAD = "5 2 -t 10.0 -r 1.0 500 -I 2 3 2 0"
EXPECTED_SCRM = {
    "iso": HEAD + " -m 1 2 0.0 -m 2 1 0.0 -n 1 0.5 -n 2 2.0 -ej 3.0 2 1 -eN 3.0 1.5",
    "island": HEAD + " -m 1 2 0.25 -m 2 1 4.0 -n 1 0.5 -n 2 2.0 -ej 3.0 2 1 -eN 3.0 1.5",
    # scrm's -ema takes no number of populations after the time.
    "sym": HEAD + " -m 1 2 0 -m 2 1 0 -n 1 0.5 -n 2 2.0 -ema 1.2 0 0.25 4.0 0"
                  " -ej 3.0 2 1 -eN 3.0 1.5",
    "psym": HEAD + " -m 1 2 0 -m 2 1 0 -n 1 0.5 -n 2 2.0 -em 0.6 1 2 0.25 -em 0.6 2 1 4.0"
                   " -em 1.1 1 2 0 -em 1.1 2 1 0 -em 2.2 1 2 0.25 -em 2.2 2 1 4.0"
                   " -ej 3.0 2 1 -eN 3.0 1.5",
    "allo": HEAD + " -m 1 2 0.25 -m 2 1 4.0 -n 1 0.5 -n 2 2.0 -eM 0.7 0 -ej 3.0 2 1 -eN 3.0 1.5",
    "pallo": HEAD + " -m 1 2 0.25 -m 2 1 4.0 -n 1 0.5 -n 2 2.0 -em 0.6 1 2 0 -em 0.6 2 1 0"
                    " -em 1.1 1 2 0.25 -em 1.1 2 1 4.0 -em 2.2 1 2 0 -em 2.2 2 1 0"
                    " -ej 3.0 2 1 -eN 3.0 1.5",
    "eqmig": HEAD + " -m 1 2 0.25 -m 2 1 4.0 -n 1 0.5 -n 2 2.0",
}
LOCUS_VALUES = "// 5 10.0 1.0 500 3 2 "
EXPECTED_SLASH = {
    "iso": LOCUS_VALUES + "0.0 0.0 0.5 2.0 3.0 3.0 1.5",
    "island": LOCUS_VALUES + "0.25 4.0 0.5 2.0 3.0 3.0 1.5",
    "sym": LOCUS_VALUES + "0.5 2.0 1.2 0.25 4.0 3.0 3.0 1.5",
    "psym": LOCUS_VALUES + "0.5 2.0 0.6 0.25 0.6 4.0 1.1 1.1 2.2 0.25 2.2 4.0 3.0 3.0 1.5",
    "allo": LOCUS_VALUES + "0.25 4.0 0.5 2.0 0.7 3.0 3.0 1.5",
    "pallo": LOCUS_VALUES + "0.25 4.0 0.5 2.0 0.6 0.6 1.1 0.25 1.1 4.0 2.2 2.2 3.0 3.0 1.5",
    "eqmig": LOCUS_VALUES + "0.25 4.0 0.5 2.0 0 0",
}


class Translation(unittest.TestCase):
    def test_scrm_command_line_of_each_model(self):
        for model, expected in EXPECTED_SCRM.items():
            with self.subTest(model=model):
                self.assertEqual(" ".join(models.scrm_arguments(model, LOCUS, PARAMS, 2, 99)),
                                 expected + " -seed 99")

    def test_slash_line_of_each_model(self):
        for model, expected in EXPECTED_SLASH.items():
            with self.subTest(model=model):
                self.assertEqual(models.slash_line(model, LOCUS, PARAMS), expected)

    def test_slash_lines_of_one_replicate_share_the_twelfth_value(self):
        other = {"length": 2000, "nA": 7, "nB": 9, "theta_factor": 0.3, "rho_factor": 3.0}
        for model in models.TEMPLATES:
            with self.subTest(model=model):
                values = [models.slash_line(model, l, PARAMS).split()[1:] for l in (LOCUS, other)]
                self.assertGreaterEqual(min(len(v) for v in values), 12)
                self.assertEqual(values[0][11], values[1][11])
                # nsam, sites and the two sample sizes are whole numbers for the reader.
                self.assertEqual([values[1][i] for i in (0, 3, 4, 5)], ["16", "2000", "7", "9"])

    def test_real_values_keep_their_exact_double(self):
        params = dict(PARAMS, theta=1 / 3)
        text = models.slash_line("iso", LOCUS, params).split()[2]
        self.assertEqual(float(text), 1 / 3 * 500 * 2.0)


class AgainstThePrograms(unittest.TestCase):
    def test_templates_are_the_command_lines_of_the_vorlin_banner(self):
        banner = subprocess.run([f"{support.BIN}/vorlin", "--version"], stderr=subprocess.PIPE,
                                text=True).stderr
        found = dict((m, line) for line, m in
                     re.findall(r"tobrel (.*?) # for '(\w+)\(", banner))
        self.assertEqual(found, models.TEMPLATES)

    def test_scrm_migration_matrix_runs_row_by_row_as_in_the_banner(self):
        # Population 1 large, population 2 tiny, both sampled lineages in population 1:
        # backward migration from 1 to 2 (M12) lets them coalesce fast in population 2.
        def mean_segsites(options):
            out = subprocess.run(["scrm", "2", "500", "-t", "10", "-I", "2", "2", "0", "0",
                                  "-n", "1", "10", "-n", "2", "0.01", *options, "-seed", "7"],
                                 stdout=subprocess.PIPE, text=True, check=True).stdout
            counts = [int(l.split()[1]) for l in out.split("\n") if l.startswith("segsites:")]
            return sum(counts) / len(counts)
        m12 = models.to_scrm("-ema 0 2 0 5 0 0".split())
        self.assertEqual(mean_segsites(m12), mean_segsites(["-m", "1", "2", "5"]))
        self.assertLess(mean_segsites(m12), mean_segsites(["-m", "2", "1", "5"]) / 4)

    def test_scrm_runs_every_model_and_gives_one_block_per_copy(self):
        for model in models.TEMPLATES:
            with self.subTest(model=model):
                args = models.scrm_arguments(model, LOCUS, PARAMS, 3, 5)
                done = subprocess.run(["scrm"] + args, stdout=subprocess.PIPE,
                                      stderr=subprocess.PIPE, text=True)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(done.stdout.count("\n//\n"), 3)


if __name__ == "__main__":
    unittest.main()
