"""The pilot of a model before its chunks: a prior whose saturated replicates exceed
max_saturated beyond doubt is refused with the merge's words, one within reach of it is
not; the pilot's replicates are drawn from seeds of their own, none of the study's; an scrm
that fails leaves the failure to the chunks."""

import copy
import json
import os
import subprocess
import tempfile
import unittest

import yaml

import support
import pilot
import seeds
import study_config
import study_object

SIMULATE = os.path.join(support.SCRIPTS, "simulate.py")
TINY = yaml.safe_load(support.read(os.path.join(support.HERE, "tiny.yaml")))


def tiny(**changes):
    config = study_config.prepared(copy.deepcopy(TINY))
    config.update(changes)
    return config


class Refusal(unittest.TestCase):
    def test_only_counts_beyond_doubt_above_max_saturated_are_refused(self):
        # Of 200 draws at a share of 1 %, 8 or more come less than once in 1,000 pilots.
        cases = [(0.01, 0, 200, False), (0.01, 2, 200, False), (0.01, 7, 200, False),
                 (0.01, 9, 200, True), (0.01, 200, 200, True), (0.01, 3, 40, False),
                 (0.01, 4, 40, True), (0.0, 1, 200, True), (0.0, 0, 200, False),
                 (0.5, 110, 200, False), (0.5, 130, 200, True)]
        for bound, count, total, refused in cases:
            with self.subTest(bound=bound, count=count, total=total):
                refusal = pilot.pilot_refusal(study_object.from_config(tiny(max_saturated=bound)),
                                              "island", count, total)
                self.assertEqual(refusal is not None, refused, refusal)
        self.assertEqual(pilot.pilot_refusal(study_object.from_config(tiny()), "island", 39, 40),
                         "pilot of model island: 39 of its 40 replicates (97.5 %) have a"
                         " locus with more segregating sites than sites, above max_saturated"
                         " 0.01: the theta prior ['uniform', 0.005, 0.02] reaches values too high"
                         " for the loci; lower its upper bound (or lengthen the loci, or raise"
                         " max_saturated)")


class Runs(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.tmp.cleanup()

    def scrm(self, body):
        """A stand-in scrm that records its arguments, one call a line, then runs `body`."""
        path = os.path.join(self.tmp.name, "scrm")
        with open(path, "w") as f:
            f.write(f"#!/bin/sh\necho \"$*\" >> {self.tmp.name}/calls\n{body}")
        os.chmod(path, 0o755)
        return path

    def calls(self):
        with open(f"{self.tmp.name}/calls") as f:
            return f.read().splitlines()

    def test_the_pilot_draws_and_simulates_with_seeds_none_of_the_studys(self):
        config = study_object.from_config(tiny(replicates=5))
        done, _ = pilot.pilot(config, "island", self.scrm("exec scrm \"$@\"\n"))
        self.assertEqual(done, 5, "at most the model's replicates")
        own = seeds.pilot_seed(11, "island")
        self.assertNotEqual(own, seeds.pilot_seed(11, "iso"))
        used = [int(c.split("-seed ")[1].split()[0]) for c in self.calls()]
        self.assertEqual(used, [seeds.scrm_seed(own, r, 0) for r in range(5)])
        study_seeds = {seeds.scrm_seed(11, r, 0) for r in range(2 * 40)}
        self.assertFalse(study_seeds & set(used))
        drawn = config.with_seed(own).draw_parameters("island", 0)
        self.assertNotEqual(drawn, config.draw_parameters("island", 0))

    def test_a_failing_scrm_stops_the_pilot_and_leaves_it_to_the_chunks(self):
        config_path = os.path.join(self.tmp.name, "config.json")
        with open(config_path, "w") as f:
            json.dump(tiny(), f)
        out = os.path.join(self.tmp.name, "pilot.tsv")
        done = subprocess.run(["/usr/bin/python3", SIMULATE, "pilot", "--config", config_path,
                               "--model", "iso", "--out", out, "--scrm", self.scrm("exit 1\n"),
                               "--mem-mb", "0"], stderr=subprocess.PIPE, text=True,
                              timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(len(self.calls()), 1, "no call after the first that failed")
        self.assertRegex(done.stderr, r"\Asimulate.py: pilot of model iso stopped after 0"
                         r" replicates, the chunks report the failure: model iso, replicate 0,")
        self.assertEqual(support.read(out), "model\tiso\nreplicates\t0\nsaturated\t0\n")

    def test_a_saturating_prior_is_refused_with_status_1_and_no_counts_written(self):
        config_path = os.path.join(self.tmp.name, "config.json")
        with open(config_path, "w") as f:
            json.dump(tiny(replicates=20, models=dict(tiny()["models"], iso=dict(
                tiny()["models"]["iso"], theta=["uniform", 0.5, 1]))), f)
        out = os.path.join(self.tmp.name, "pilot.tsv")
        done = subprocess.run(["/usr/bin/python3", SIMULATE, "pilot", "--config", config_path,
                               "--model", "iso", "--out", out, "--scrm", "scrm", "--mem-mb", "0"],
                              stderr=subprocess.PIPE, text=True, timeout=60)
        self.assertEqual(done.returncode, 1)
        self.assertRegex(done.stderr, r"\Asimulate.py: pilot of model iso: (19|20) of its 20"
                         r" replicates .* above max_saturated 0.01: the theta prior"
                         r" \['uniform', 0.5, 1\] .*\n\Z")
        self.assertFalse(os.path.exists(out))


if __name__ == "__main__":
    unittest.main()
