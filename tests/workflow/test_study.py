"""The study config: seeds, prior draws, chunks, the refusals of a wrong config, and the
locus table and run description written from it."""

import copy
import os
import subprocess
import tempfile
import unittest

import yaml

import support  # noqa: F401 (puts the workflow's modules on the path)
import seeds
import study

CONFIG = yaml.safe_load(support.read(os.path.join(support.HERE, "tiny.yaml")))


def config_with(**changes):
    config = copy.deepcopy(CONFIG)
    config.update(changes)
    return config


class Seeds(unittest.TestCase):
    def test_values_are_stable_across_runs_and_versions(self):
        # Pinned: a change of the derivation would change every published table.
        self.assertEqual(seeds.scrm_seed(2026, 17, 3), 907824402)
        self.assertEqual(seeds.params_seed(2026, 0), 1011100821)
        self.assertEqual(seeds.kelvar_seed(2026, "iso", 0), 1562791157)

    def test_every_index_gets_its_own_seed_in_range(self):
        values = {seeds.scrm_seed(s, r, l) for s in (1, 2) for r in range(50) for l in range(4)}
        self.assertEqual(len(values), 400)
        self.assertTrue(all(1 <= v < 2**31 for v in values))
        # The parts are separated, so (1, 23) and (12, 3) differ.
        self.assertNotEqual(seeds.scrm_seed(0, 1, 23), seeds.scrm_seed(0, 12, 3))


class Draws(unittest.TestCase):
    def test_draws_depend_on_the_replicate_not_on_the_chunking(self):
        a = study.draw_parameters(config_with(chunk_size=1), "island", 45)
        b = study.draw_parameters(config_with(chunk_size=40), "island", 45)
        self.assertEqual(a, b)
        self.assertNotEqual(a, study.draw_parameters(CONFIG, "island", 46))

    def test_draws_lie_in_their_priors_and_fixed_values_hold(self):
        for r in range(200):
            p = study.draw_parameters(CONFIG, "island", r)
            self.assertEqual((p["rho"], p["Na"]), (0.01, 1.0))
            self.assertTrue(0.005 <= p["theta"] <= 0.02)
            self.assertTrue(1 <= p["M12"] <= 10 and 0.5 <= p["N1"] <= 2)

    def test_loguniform_is_uniform_on_the_log_scale(self):
        values = [study.draw_one(["loguniform", 1, 100], (i + 0.5) / 1000) for i in range(1000)]
        below_10 = sum(v < 10 for v in values)
        self.assertEqual(below_10, 500)

    def test_fixing_a_parameter_leaves_the_other_draws_unchanged(self):
        models = copy.deepcopy(CONFIG["models"])
        models["island"]["N1"] = ["fixed", 1.0]
        fixed = study.draw_parameters(config_with(models=models), "island", 3)
        free = study.draw_parameters(CONFIG, "island", 3)
        self.assertEqual(fixed["N1"], 1.0)
        self.assertEqual({k: v for k, v in fixed.items() if k != "N1"},
                         {k: v for k, v in free.items() if k != "N1"})

    def test_period_times_are_ordered_before_the_split(self):
        models = {"psym": {n: ["uniform", 0.1, 5] for n in
                           ["theta", "rho", "N1", "N2", "Na", "Tsplit", "M12", "M21"]}}
        config = config_with(models=models)
        for r in range(100):
            p = study.draw_parameters(config, "psym", r)
            self.assertTrue(0 <= p["T1"] <= p["T2"] <= p["T3"] <= p["Tsplit"], p)


class Chunks(unittest.TestCase):
    def test_chunks_cover_the_replicates_of_each_model_in_order(self):
        config = config_with(replicates=25, chunk_size=10)
        self.assertEqual([list(c) for c in study.chunk_ranges(config, "island")],
                         [list(range(25, 35)), list(range(35, 45)), list(range(45, 50))])
        self.assertEqual(study.total_replicates(config), 50)


class ConfigRefusals(unittest.TestCase):
    def test_wrong_configs_are_refused_with_the_reason(self):
        island = CONFIG["models"]["island"]
        cases = [
            ({"models": {"iso2": {}}}, "unknown model iso2"),
            ({"models": {"island": dict(island, M12=None)}}, "prior of island.M12"),
            ({"models": {"island": {k: v for k, v in island.items() if k != "M21"}}},
             "priors missing for ['M21']"),
            ({"models": {"iso": dict(CONFIG["models"]["iso"], M12=["fixed", 0])}},
             "not parameters of the model: ['M12']"),
            ({"models": {"island": dict(island, N1=["loguniform", 0, 1])}}, "above 0"),
            ({"models": {"island": dict(island, N1=["uniform", 2, 1])}}, "above high bound"),
            ({"models": {"island": dict(island, N1=["uniform", 1])}}, "wrong number of values"),
            ({"loci": [dict(CONFIG["loci"][0], length=2.5)]}, "length must be a whole number"),
            ({"loci": [{"length": 100}]}, "give exactly"),
            ({"loci": [CONFIG["loci"][0], dict(CONFIG["loci"][0], nB=5)]}, "same sample sizes"),
            ({"replicates": 0}, "replicates must be"),
            ({"chunk_size": "ten"}, "chunk_size must be"),
            ({"misorientation": [0, 1.5]}, "misorientation"),
            ({"check": {"pods": 100, "tolerance": 0}}, "check: give pods"),
        ]
        for changes, message in cases:
            with self.subTest(message=message):
                with self.assertRaises(study.ConfigError) as raised:
                    study.check_config(config_with(**changes))
                self.assertIn(message, str(raised.exception))

    def test_the_bundled_and_the_tiny_configs_pass(self):
        bundled = yaml.safe_load(support.read(os.path.join(support.WORKFLOW, "config.yaml")))
        for config in (bundled, CONFIG):
            study.check_config(config)


class StudyFiles(unittest.TestCase):
    def test_run_description_is_read_by_spstats(self):
        loci = [{"length": 6, "nA": 2, "nB": 1, "theta_factor": 1, "rho_factor": 1},
                {"length": 4, "nA": 1, "nB": 2, "theta_factor": 1, "rho_factor": 1}]
        samples = ("\n// 3 0 0 6 2 1 0 0 0 0 0 7\nsegsites: 2\npositions: 0.1 0.5\n10\n01\n11\n"
                   "\n// 3 0 0 4 1 2 0 0 0 0 0 7\nsegsites: 0\n")
        with tempfile.TemporaryDirectory() as tmp:
            with open(f"{tmp}/spinput.txt", "w") as f:
                f.write(study.run_description(loci, 1, "/dev/stdin"))
            done = subprocess.run([f"{support.BIN}/spstats", "spinput.txt", "out.txt"], cwd=tmp,
                                  input=samples, stdout=subprocess.PIPE, text=True)
            self.assertEqual(done.returncode, 0, done.stdout)
            rows = support.read(f"{tmp}/ABCstat.txt").split("\n")
        self.assertEqual(rows[2].split("\t")[:2], ["0", "1.000"])  # two sites, then none

    def test_locus_table_has_a_header_and_one_row_per_field(self):
        loci = [{"length": 1000, "nA": 10, "nB": 8, "theta_factor": 1, "rho_factor": 0.5},
                {"length": 800, "nA": 10, "nB": 8, "theta_factor": 0.25, "rho_factor": 2}]
        lines = study.locus_table(loci).split("\n")
        self.assertEqual(lines[1:], ["1000 800", "10 10", "8 8", "1.0 0.25", "0.5 2.0", ""])


if __name__ == "__main__":
    unittest.main()
