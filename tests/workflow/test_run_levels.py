"""A small study of a grid, iso against island with and without barrier loci, on the bundled
observed data (island, strong migration at every locus): the grid's models are simulated
under their names, its natural levels choose migration, then a migration switch; the model
choice summary holds the model the levels reach, and the report shows the levels."""

import copy
import os
import shutil
import tempfile
import unittest

import yaml

import support

GRID = {"models": ["iso", "island"], "Ne": ["homo"]}
MODELS = ["iso", "island_Mhomo", "island_Mhetero"]


def grid_config(path):
    config = yaml.safe_load(support.read(support.BUNDLED))
    shared = copy.deepcopy(config["models"]["island"])
    del config["models"]
    config.update(priors=shared, grid=GRID, replicates=150, chunk_size=150,
                  observed=os.path.join(support.CONFIG_DIR, "observed.ms"),
                  inference={"trees": 100, "ppc_replicates": 20})
    with open(path, "w") as f:
        yaml.safe_dump(config, f, sort_keys=False)
    return path


def pairs(path):
    """The key<TAB>value lines of a file."""
    return dict(line.split("\t", 1) for line in support.read(path).splitlines())


class LevelsStudy(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="workflow-levels-")
        cls.run_dir = os.path.join(cls.tmp, "run")
        cls.study = support.snakemake(cls.run_dir, grid_config(os.path.join(cls.tmp, "grid.yaml")))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def setUp(self):
        self.assertEqual(self.study.returncode, 0, self.study.stdout[-3000:])

    def test_the_levels_choose_migration_and_the_summary_holds_their_model(self):
        for model in MODELS:
            self.assertTrue(os.path.exists(f"{self.run_dir}/tables/{model}.tsv"), model)
        rows = [line.split("\t") for line in
                support.read(f"{self.run_dir}/inference/model_choice_levels.tsv").splitlines()]
        self.assertEqual(rows[0], ["level", "group", "votes", "posterior", "prior_error_rate"])
        self.assertEqual([r[:2] for r in rows[1:]],
                         [["1", "isolation"], ["1", "migration"], ["2", "Mhomo"],
                          ["2", "Mhetero"]])
        migration = rows[2]
        self.assertGreater(float(migration[3]), 0.9)
        self.assertEqual(rows[1][3], "nan")
        self.assertLess(float(migration[4]), 0.1)
        summary = pairs(f"{self.run_dir}/inference/model_choice_summary.tsv")
        choice = pairs(f"{self.run_dir}/inference/levels_choice.tsv")
        chosen = "island_Mhomo" if float(rows[3][2]) > float(rows[4][2]) else "island_Mhetero"
        self.assertEqual(summary["chosen"], chosen)
        for key in ("chosen", "posterior", "prior_error_rate"):
            self.assertEqual(summary[key], choice[key])
        second = rows[3 if chosen.endswith("homo") else 4]
        self.assertAlmostEqual(float(summary["posterior"]), float(migration[3]) * float(second[3]),
                               places=4)
        self.assertIn(f"confusion.iso.{MODELS[1]}", summary)
        self.assertTrue(os.path.exists(f"{self.run_dir}/inference/parameters_{chosen}.tsv"))
        report = support.read(f"{self.run_dir}/report.html")
        self.assertIn("Model choice level by level", report)
        self.assertIn("<td>1: migration</td>", report)


if __name__ == "__main__":
    unittest.main()
