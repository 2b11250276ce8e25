"""The barrier scan: the ROC area, the prior share of barriers and the calibration tests on
closed-form cases; the forest's likelihood ratio on a toy whose ratio is known; a scan of
loci of a strong barrier signal, which puts the barrier loci at the top, places them by the
BED, gives the same files from the same seed and is shown in the report; and the refusals of
a model without barrier loci."""

import filecmp
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import numpy as np

import support
import barrier_forest
import barrier_places
import barrier_probabilities
import barrier_scan
import barrier_simulation
import heterogeneity
import locus_stats
import errors
import report_barriers
import study_config
import study_object

SPSTATS = os.path.join(support.BIN, "spstats")
TRUTH = {"theta": 0.008, "rho": 0.004, "N1": 1.0, "N2": 1.0, "Na": 1.0, "Tsplit": 2.0,
         "M12": 10.0, "M21": 10.0, "P_barrier": 0.25}
BARRIERS = (1, 6, 10)  # the barrier loci of the observed sample


def study_config_of(nloc, inference=None):
    raw = {"seed": 5, "replicates": 100, "chunk_size": 100, "misorientation": [0, 0.05],
           "observed": "observed.ms",
           "priors": {"theta": ["uniform", 0.004, 0.01], "rho": ["fixed", 0.004],
                      "N1": ["loguniform", 0.5, 2], "N2": ["loguniform", 0.5, 2],
                      "Na": ["fixed", 1], "Tsplit": ["uniform", 1, 3],
                      "M12": ["loguniform", 1, 20], "M21": ["loguniform", 1, 20]},
           "models": {"island": {"model": "island"},
                      "island_barriers": {"model": "island", "migration": "hetero"}},
           "loci": [{"length": 800 + 200 * (i % 3), "nA": 8, "nB": 8} for i in range(nloc)],
           "inference": dict({"barrier_draws": 20, "barrier_pods": 6, "trees": 100},
                             **(inference or {}))}
    config = study_config.prepared(raw)
    for i, locus in enumerate(config["loci"]):
        locus["name"] = f"gene{i}"
    return config


def write_posterior(path, study, model, count=200, seed=1):
    """A posterior sample near TRUTH, of equal weights."""
    rng = np.random.default_rng(seed)
    names = study.models[model].parameter_names + ["prop"]
    columns = {n: np.full(count, TRUTH.get(n, 0.01)) for n in names}
    columns["theta"] = rng.uniform(0.007, 0.009, count)
    columns["P_barrier"] = rng.uniform(0.15, 0.35, count)
    with open(path, "w") as f:
        f.write("weight\t" + "\t".join(names) + "\n")
        for i in range(count):
            f.write("\t".join(["1"] + [repr(float(columns[n][i])) for n in names]) + "\n")


def write_observed(path, study, model):
    """One replicate at TRUTH whose loci BARRIERS are barriers, of seeds of its own."""
    v = study.models[model].variant
    values = [heterogeneity.locus_parameters(v, TRUTH, i in BARRIERS)
              for i in range(len(study.loci))]
    bodies = locus_stats.replicate_bodies(study.with_seed(777), model, 0, values, "scrm", 10,
                                          "observed")
    with open(path, "w") as f:
        f.write("".join("\n//\n" + "\n".join(b) + "\n" for b in bodies))


def outputs(tables, plots):
    """The scan's output paths, its tables in one folder and its plot in another."""
    return {"loci": f"{tables}/barrier_loci.tsv", "scan": f"{tables}/barrier_scan.tsv",
            "validation": f"{tables}/barrier_validation.tsv",
            "plot": f"{plots}/barrier_loci.png"}


def scan(study, folder, model, out, bed=None):
    """The scan of the observed sample of `folder` from its posterior sample and summary,
    written as the step writes it to the paths of `out`."""
    found = barrier_probabilities.scan(study, f"{folder}/summary.tsv",
                                       f"{folder}/posterior_{model}.tsv", f"{folder}/observed.ms",
                                       "scrm", SPSTATS, 2, bed)
    barrier_scan.write_outputs(found, out)


def read_rows(path):
    with open(path) as f:
        lines = [line.rstrip("\n").split("\t") for line in f]
    return [dict(zip(lines[0], cells)) for cells in lines[1:]]


class ClosedForms(unittest.TestCase):
    def test_roc_area(self):
        cases = [([1, 2, 3, 4], [0, 0, 1, 1], 1.0), ([4, 3, 2, 1], [0, 0, 1, 1], 0.0),
                 ([1, 2, 3, 4], [0, 1, 0, 1], 0.75), ([5, 5, 5, 5], [0, 1, 0, 1], 0.5),
                 ([1, 2, 2, 3], [0, 1, 0, 1], 0.875)]
        for scores, truth, area in cases:
            self.assertAlmostEqual(barrier_forest.roc_area(scores, truth), area, msg=scores)
        self.assertTrue(np.isnan(barrier_forest.roc_area([1, 2], [1, 1])))

    def test_prior_share_enters_as_posterior_odds(self):
        log_ratio = np.array([-2.0, 0.0, 1.5])
        # An even share: the ratio's own probability.
        np.testing.assert_allclose(barrier_forest.posterior_barrier(log_ratio, 0.5),
                                   1 / (1 + np.exp(-log_ratio)))
        # No evidence: the share.
        self.assertAlmostEqual(barrier_forest.posterior_barrier([0.0], 0.2)[0], 0.2)
        # A share of 0.2 and a ratio of 4: odds 1.
        self.assertAlmostEqual(barrier_forest.posterior_barrier([np.log(4)], 0.2)[0], 0.5)
        # A model of no barriers, or of barriers alone, whatever the ratio.
        np.testing.assert_allclose(barrier_forest.posterior_barrier(log_ratio, 0), 0)
        np.testing.assert_allclose(barrier_forest.posterior_barrier(log_ratio, 1), 1)

    def test_ranking_of_one_replicate(self):
        area, top, chance = barrier_forest.ranking([0.9, 0.8, 0.1, 0.2], [1, 0, 1, 0])
        self.assertEqual((area, top, chance), (0.5, 0.5, 0.5))
        area, top, chance = barrier_forest.ranking([0.9, 0.1, 0.2, 0.3], [1, 0, 0, 0])
        self.assertEqual((area, top, chance), (1.0, 1.0, 0.25))

    def test_calibration_bins_and_their_test(self):
        rng = np.random.default_rng(3)
        p = rng.uniform(0, 1, 4000)
        replicates = np.arange(4000) // 40
        calibrated = rng.uniform(0, 1, 4000) < p
        rows = barrier_forest.calibration(p, calibrated)
        self.assertEqual([r[2] for r in rows],
                         list(np.bincount(np.minimum(p * 10, 9).astype(int))))
        for low, high, n, mean, fraction, f_low, f_high in rows:
            self.assertTrue(low <= mean < high and f_low <= fraction <= f_high)
        self.assertGreater(barrier_forest.calibration_test(p, calibrated, replicates)[0], 0.05)
        # Loci of a replicate that are barriers together, each with its own probability:
        # calibrated, though a test of independent loci would refuse them.
        together = rng.uniform(0, 1, 100)[replicates] < p
        self.assertGreater(barrier_forest.calibration_test(p, together, replicates)[0], 0.05)
        # Probabilities that say half the barriers there are.
        overstated = rng.uniform(0, 1, 4000) < np.minimum(1, 2 * p)
        self.assertLess(barrier_forest.calibration_test(p, overstated, replicates)[0], 1e-6)


class KnownRatio(unittest.TestCase):
    def test_the_forest_gives_the_likelihood_ratio_of_a_toy(self):
        """Barriers at N(1, 1), migrating loci at N(-1, 1) in the first feature, noise in
        the others: the log ratio is 2 x, and P_barrier at a share of 0.2 is calibrated on
        new loci whose share of barriers is 0.2."""
        rng = np.random.default_rng(8)
        n = 3000
        y = np.arange(2 * n) < n
        x = np.column_stack([rng.normal(np.where(y, 1.0, -1.0), 1.0), rng.normal(size=(2 * n, 3))])
        fitted = barrier_forest.train(x, y, 200, 4, 2)
        self.assertAlmostEqual(fitted["oob_error"], 0.16, delta=0.03)  # Phi(-1)
        self.assertAlmostEqual(fitted["oob_roc_area"], 0.92, delta=0.02)
        truth = rng.uniform(size=20000) < 0.2
        new = np.column_stack([rng.normal(np.where(truth, 1.0, -1.0), 1.0),
                               rng.normal(size=(len(truth), 3))])
        p = barrier_forest.posterior_barrier(barrier_forest.log_ratios(fitted, new), 0.2)
        exact = 1 / (1 + 4 * np.exp(-2 * new[:, 0]))
        self.assertLess(np.mean(np.abs(p - exact)), 0.05)
        self.assertAlmostEqual(p.mean(), truth.mean(), delta=0.015)
        self.assertGreater(barrier_forest.calibration_test(p, truth, np.arange(len(p)) // 40)[0],
                           0.001, barrier_forest.calibration(p, truth))


class Scan(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="barrier-scan-")
        cls.model = "island_barriers"
        cls.config = study_object.from_config(study_config_of(12))
        write_posterior(f"{cls.tmp}/posterior_{cls.model}.tsv", cls.config, cls.model)
        write_observed(f"{cls.tmp}/observed.ms", cls.config, cls.model)
        with open(f"{cls.tmp}/summary.tsv", "w") as f:
            f.write(f"chosen\t{cls.model}\nposterior\t0.9\n")
        with open(f"{cls.tmp}/loci.bed", "w") as f:
            f.write("".join(f"chr{1 + i // 6}\t{10000 * i}\t{10000 * i + 1000}\tgene{i}\n"
                            for i in range(12)))
        cls.runs = []
        for run in ("first", "again"):
            for sub in ("inference", "plots"):
                os.makedirs(f"{cls.tmp}/{run}/{sub}")
            scan(cls.config, cls.tmp, cls.model, outputs(f"{cls.tmp}/{run}/inference",
                                                         f"{cls.tmp}/{run}/plots"),
                 f"{cls.tmp}/loci.bed")
            cls.runs.append(f"{cls.tmp}/{run}/inference")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def test_the_barrier_loci_rank_at_the_top(self):
        rows = read_rows(f"{self.runs[0]}/barrier_loci.tsv")
        top = sorted(rows, key=lambda r: int(r["rank"]))[:len(BARRIERS)]
        self.assertEqual(sorted(int(r["locus"]) for r in top), list(BARRIERS))
        for r in rows:
            barrier = int(r["locus"]) in BARRIERS
            self.assertEqual(float(r["P_barrier"]) > 0.5, barrier, r)
        self.assertEqual([(r["name"], r["contig"], r["start"]) for r in rows[5:7]],
                         [("gene5", "chr1", "50000"), ("gene6", "chr2", "60000")])
        self.assertEqual(len(rows[0]), 7 + barrier_probabilities.SHOWN_STATISTICS)

    def test_the_validation_separates_and_counts_the_loci(self):
        measures = {r["measure"]: r["value"] for r in read_rows(f"{self.runs[0]}/barrier_scan.tsv")}
        self.assertEqual(measures["training_loci"], str(2 * 20 * 12))
        self.assertEqual(measures["validation_loci"], str(6 * 12))
        self.assertGreater(float(measures["validation_roc_area"]), 0.95)
        self.assertGreater(float(measures["oob_roc_area"]), 0.95)
        # The posterior share of 0.15 to 0.35 enters as the prior: no evidence would give 0.25.
        self.assertAlmostEqual(float(measures["mean_prior_share"]), 0.25, delta=0.03)
        bins = read_rows(f"{self.runs[0]}/barrier_validation.tsv")
        self.assertEqual(sum(int(b["loci"]) for b in bins), 6 * 12)

    def test_a_cap_on_the_loci_simulates_some_loci_of_each_replicate(self):
        config = study_object.from_config(study_config_of(12, {"barrier_loci_per_class": 60}))
        out = f"{self.tmp}/capped"
        os.makedirs(out)
        scan(config, self.tmp, self.model, outputs(out, out))
        measures = {r["measure"]: r["value"] for r in read_rows(f"{out}/barrier_scan.tsv")}
        # 60 loci of each kind over 20 draws: 3 a draw; 10 of each of the 6 replicates.
        self.assertEqual((measures["loci_per_draw"], measures["training_loci"],
                          measures["validation_loci"]), ("3", "120", "60"))
        self.assertEqual(len(read_rows(f"{out}/barrier_loci.tsv")), 12)
        chosen = barrier_simulation.locus_subset(config, 4, 5)
        self.assertEqual((len(set(chosen)), chosen), (5, sorted(chosen)))
        self.assertEqual(chosen, barrier_simulation.locus_subset(config, 4, 5))
        self.assertEqual(barrier_simulation.locus_subset(config, 4, 12), list(range(12)))

    def test_the_same_seed_gives_the_same_files(self):
        for name in ("barrier_loci.tsv", "barrier_scan.tsv", "barrier_validation.tsv"):
            self.assertTrue(filecmp.cmp(f"{self.runs[0]}/{name}", f"{self.runs[1]}/{name}",
                                        shallow=False), name)

    def test_the_report_shows_the_scan(self):
        page = "\n".join(report_barriers.barrier_section(os.path.dirname(self.runs[0])))
        self.assertIn("<h2>Barrier loci</h2>", page)
        self.assertIn("3 of 12 loci have P_barrier above 0.5", page)
        # The table begins with the barriers, named and placed by the BED.
        first = page.index("<td>gene")
        self.assertIn(page[first:first + 40].split("</td>")[0][4:],
                      {f"gene{i}" for i in BARRIERS})
        self.assertIn("<td>chr2:60000-61000</td>", page)
        self.assertIn("How far the scan can be trusted", page)
        self.assertIn('alt="P_barrier along the genome"', page)
        self.assertEqual(report_barriers.barrier_section(self.tmp), [])  # no scan, no section

    def test_the_report_words_the_calibration(self):
        bins = [["0.8", "0.9", "40", "0.85", "0.98", "0.87", "1"],
                ["0.9", "1", "900", "0.99", "0.9", "0.88", "0.92"]]
        cases = [("0.2", "0.8", "calibrated within the noise of the validation (p = 0.2"),
                 ("0.01", "0.8", "bin from 0.8 (p = 0.01), below it: cautious there"),
                 ("0.01", "0.9", "bin from 0.9 (p = 0.01), above it: too sure there"),
                 ("nan", "nan", "too few validation loci")]
        for p, low, words in cases:
            measures = {"calibration_p_value": p, "calibration_worst_bin": low}
            self.assertIn(words, report_barriers.calibration_words(measures, bins))

    def test_loci_by_order_without_positions(self):
        loci = [study_object.Locus(800, 8, 8, 1.0, 1.0, name) for name in ("a", "chr2:5-9", None)]
        places = barrier_places.locus_places(loci)
        self.assertEqual(places, [("a", "NA", "NA", "NA"), ("chr2:5-9", "chr2", "5", "9"),
                                  ("2", "NA", "NA", "NA")])
        x, ticks = barrier_places.genome_axis(places)
        self.assertEqual((list(x), ticks), ([0.0, 1.0, 2.0], []))


class Refusals(unittest.TestCase):
    def test_a_model_without_barrier_loci(self):
        tmp = tempfile.mkdtemp(prefix="barrier-refusal-")
        config = study_config_of(4)
        with open(f"{tmp}/summary.tsv", "w") as f:
            f.write("chosen\tisland\n")
        cases = [(config, "model choice chose model island, which has migration: homo and so"
                          " no barrier loci to scan for; name a model with migration: hetero in"
                          " inference.barrier_scan"),
                 (dict(config, inference={"barrier_scan": "island"}),
                  "inference.barrier_scan names model island, which has migration: homo")]
        for k, (given, message) in enumerate(cases):
            with open(f"{tmp}/config{k}.json", "w") as f:
                json.dump(given, f)
            done = subprocess.run([sys.executable, os.path.join(support.SCRIPTS, "barrier_scan.py"),
                                   "--config", f"{tmp}/config{k}.json",
                                   "--summary", f"{tmp}/summary.tsv",
                                   "--posterior", f"{tmp}/posterior_island.tsv",
                                   "--observed", f"{tmp}/observed.ms", "--scrm", "scrm",
                                   "--spstats", SPSTATS, "--threads", "1",
                                   "--out-loci", f"{tmp}/barrier_loci.tsv",
                                   "--out-scan", f"{tmp}/barrier_scan.tsv",
                                   "--out-validation", f"{tmp}/barrier_validation.tsv",
                                   "--out-plot", f"{tmp}/plot.png"],
                                  capture_output=True, text=True, timeout=60)
            self.assertEqual(done.returncode, 1)
            self.assertIn(message, done.stderr)
            self.assertNotIn("Traceback", done.stderr)
        self.assertEqual(os.listdir(tmp).count("barrier_loci.tsv"), 0)
        shutil.rmtree(tmp)

    def test_the_config_refuses_the_scan_of_such_a_model(self):
        cases = [({"barrier_scan": "island"}, "inference.barrier_scan: model island has"
                  " migration: homo, so no barrier loci to scan for"),
                 ({"barrier_scan": "islands"}, "inference.barrier_scan: no model 'islands'"),
                 ({"barrier_threshold": 1}, "inference.barrier_threshold: 1"),
                 ({"barrier_draws": 0}, "inference.barrier_draws: 0")]
        for block, message in cases:
            with self.assertRaises(errors.ConfigError) as caught:
                study_config_of(4, block)
            self.assertIn(message, str(caught.exception))


if __name__ == "__main__":
    unittest.main()
