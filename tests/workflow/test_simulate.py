"""A chunk's simulation run by simulate.py against stand-ins for scrm: a call that runs on
past its CPU time, or sleeps past its running time, is stopped with a message naming the
model, replicate and loci; output whose segsites line is not a number is refused with the
locus named; scrm_cpu_seconds in the config and in the study config json. The blocks of
loci cut from a call's (prefix, thinning, sub-sampling), what a call simulates for its loci,
the loci that share a call, and the saturated loci counted once cut."""

import copy
import json
import os
import resource
import subprocess
import tempfile
import time
import unittest

import yaml

import support
import chunk_replicates
import errors
import models
import ms_blocks
import scrm_calls
import scrm_process
import study_config
import study_object

SIMULATE = os.path.join(support.SCRIPTS, "simulate.py")
TINY = yaml.safe_load(support.read(os.path.join(support.HERE, "tiny.yaml")))


class StandIns(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.tmp.cleanup()

    def script(self, name, body):
        path = os.path.join(self.tmp.name, name)
        with open(path, "w") as f:
            f.write("#!/bin/sh\n" + body)
        os.chmod(path, 0o755)
        return path

    def stream(self, scrm, **changes):
        """simulate.py's stream of chunk 0 of iso: its status, messages and seconds taken."""
        config = study_config.prepared(dict(copy.deepcopy(TINY), replicates=2))
        config.update(changes)
        path = os.path.join(self.tmp.name, "config.json")
        with open(path, "w") as f:
            json.dump(config, f)
        start = time.monotonic()
        done = subprocess.run(["/usr/bin/python3", SIMULATE, "stream", "--config", path,
                               "--model", "iso", "--chunk", "0", "--chunk-dir", self.tmp.name,
                               "--scrm", scrm, "--mem-mb", "0"], stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, text=True, timeout=60)
        return done.returncode, done.stderr, time.monotonic() - start

    def test_a_call_past_its_limits_is_stopped_with_its_message(self):
        # The sleeping call uses no CPU time: its running time, four times the CPU limit,
        # stops it. The looping one reaches its CPU limit first.
        cases = [("sleeps", "exec sleep 60\n", "4 s of running time (4 times scrm_cpu_seconds)",
                  4, 12),
                 ("loops", "while :; do :; done\n", "1 s of CPU time (scrm_cpu_seconds)", 1, 3.5)]
        for name, body, limit, least, most in cases:
            with self.subTest(name):
                status, stderr, seconds = self.stream(self.script(name, body),
                                                      scrm_cpu_seconds=1)
                self.assertEqual(status, 1, stderr)
                self.assertEqual(stderr.count("\n"), 1, stderr)
                self.assertTrue(stderr.startswith(
                    "simulate.py: model iso, replicate 0, loci [0, 1]:"
                    " scrm "), stderr)
                self.assertIn(f" stopped after its limit of {limit}", stderr)
                self.assertTrue(least - 0.5 < seconds < most, seconds)

    def test_output_whose_segsites_line_is_not_a_number_is_refused(self):
        # The blocks of 7 haplotypes of 2 sites, one per locus of the call, are taken with
        # "segsites: 2".
        for segsites in ("2", "x", "-1", "1_0", " 2", "2 ", ""):
            with self.subTest(segsites=segsites):
                block = f"//\\nsegsites: {segsites}\\npositions: 0.5 0.7" + "\\n10" * 7
                scrm = self.script("scrm", f"printf 'scrm\\n1\\n\\n{block}\\n\\n{block}\\n'\n")
                status, stderr, _ = self.stream(scrm)
                if segsites == "2":
                    self.assertEqual((status, stderr), (0, ""))
                    continue
                self.assertEqual(status, 1, stderr)
                self.assertEqual(stderr, "simulate.py: model iso, replicate 0, locus 0: the line"
                                         f" 'segsites: {segsites}' does not give a number of"
                                         " segregating sites\n")

    def test_a_locus_is_saturated_by_its_segregating_sites_once_cut(self):
        # Locus 1 takes the first half of its locus of the call, all its mutations and
        # sequences: of 6 sites it keeps 3, within its 4 sites; of 10, 5.
        loci = [{"length": n, "nA": 2, "nB": 1, "theta_factor": 1.0, "rho_factor": 1.0}
                for n in (8, 4)]
        config = study_config.prepared(dict(copy.deepcopy(TINY), loci=loci))
        drawn = study_object.from_config(config)
        params = drawn.draw_parameters("iso", 0)
        for positions, saturated in (([0.05, 0.15, 0.25, 0.6, 0.7, 0.8], []),
                                     ([0.05 + 0.1 * k for k in range(10)], [(0, 10), (1, 5)])):
            with self.subTest(segsites=len(positions)):
                n = len(positions)
                block = (f"//\\nsegsites: {n}\\npositions: {' '.join(map(str, positions))}"
                         f"\\n{'1' * n}\\n{'0' * n}\\n{'0' * n}")
                scrm = self.script("scrm", f"printf 'scrm\\n1\\n\\n{block}\\n\\n{block}\\n'\n")
                _, found = scrm_calls.replicate_text(drawn, "iso", 0, params, scrm)
                self.assertEqual(found, saturated)

    def test_a_study_config_json_without_a_whole_cpu_limit_is_refused(self):
        scrm = self.script("scrm", "exit 0\n")
        for value in (None, 0, 1.5, "600", True):
            with self.subTest(value=value):
                status, stderr, _ = self.stream(scrm, scrm_cpu_seconds=value)
                self.assertEqual(status, 1)
                self.assertEqual(stderr, f"simulate.py: study config: scrm_cpu_seconds is"
                                         f" {value!r}; give a whole number of seconds, 1 or"
                                         " more\n")


def tiny_study():
    """The study of tests/workflow/tiny.yaml, prepared."""
    return study_object.from_config(study_config.prepared(copy.deepcopy(TINY)))


class GivenParameters(unittest.TestCase):
    def test_a_given_table_is_read_and_a_wrong_one_refused(self):
        good = "replicate\ttheta\trho\tN1\tN2\tNa\tTsplit\n80\t0.01\t0.01\t1\t1\t1\t1.5\n"
        replicates, drawn = chunk_replicates.given_params(good, tiny_study(), "iso")
        self.assertEqual(replicates, [80])
        self.assertEqual(drawn[0]["Tsplit"], 1.5)
        for text, message in [("replicate\ttheta\n80\t0.01\n", "header"),
                              (good.replace("1.5", "x"), "not numbers"),
                              (good.replace("\t1.5\n", "\n"), "5 values for 6 parameters")]:
            with self.subTest(message=message):
                with self.assertRaises(errors.SimulationError) as caught:
                    chunk_replicates.given_params(text, tiny_study(), "iso")
                self.assertIn(message, str(caught.exception))


class Limits(unittest.TestCase):
    def test_a_call_that_ends_within_its_limits_gives_what_it_gave_without(self):
        # A signal that is not the limit's, or the limit's from elsewhere, is the call's own end.
        calls = [(["-c", "echo out; echo said >&2; exit 3"], (3, "out\n", "said\n")),
                 (["-c", "printf x"], (0, "x", "")),
                 (["-c", "kill -9 $$"], (-9, "", "")),
                 (["-c", "kill -XCPU $$"], (-24, "", ""))]
        for args, expected in calls:
            with self.subTest(args=args):
                self.assertEqual(scrm_process.call_output("/bin/sh", args, 5), expected)
                self.assertEqual(scrm_process.call_output("/bin/sh", args), expected)

    def test_a_limit_above_the_hard_limit_of_the_process_is_lowered_to_it(self):
        # A batch system may start the job under a hard limit of CPU time that a call may
        # not raise: the call runs under that one.
        code = ("import sys; sys.path.insert(0, sys.argv[1]); import scrm_process;"
                " print(scrm_process.call_output('/bin/sh', ['-c', 'ulimit -H -t'], 600))")
        done = subprocess.run(
            ["/usr/bin/python3", "-c", code, support.SCRIPTS], stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, text=True, timeout=60,
            preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_CPU, (30, 30)))
        self.assertEqual((done.stdout, done.stderr), ("(0, '30\\n', '')\n", ""))

    def test_the_config_key_is_a_whole_number_of_seconds_600_by_default(self):
        self.assertEqual(study_config.prepared(copy.deepcopy(TINY))["scrm_cpu_seconds"], 600)
        given = study_config.prepared(dict(copy.deepcopy(TINY), scrm_cpu_seconds=2))
        self.assertEqual(given["scrm_cpu_seconds"], 2)
        for value in (0, 1.5, "ten", True, None):
            with self.subTest(value=value):
                with self.assertRaises(errors.ConfigError) as raised:
                    study_config.prepared(dict(copy.deepcopy(TINY), scrm_cpu_seconds=value))
                self.assertIn("scrm_cpu_seconds", str(raised.exception))


# A call's block of 3 + 2 sequences and 4 sites; the last two sites are all derived, or none,
# in the first 2 + 1 sequences.
CALL_BLOCK = ["segsites: 4", "positions: 0.1 0.3 0.6 0.9 ",
              "1010", "0110", "0011", "1010", "0000"]


class Cutting(unittest.TestCase):
    def test_a_block_is_cut_to_its_prefix_mutations_and_sequences(self):
        cases = [
            ("whole", scrm_calls.Cut(1.0, 1.0, 3, 2, 3), CALL_BLOCK),
            ("prefix", scrm_calls.Cut(0.5, 1.0, 3, 2, 3),
             ["segsites: 2", "positions: 0.2 0.6 ", "10", "01", "00", "10", "00"]),
            ("sub-sample", scrm_calls.Cut(1.0, 1.0, 2, 1, 3),
             ["segsites: 2", "positions: 0.1 0.3 ", "10", "01", "10"]),
            ("no mutation kept", scrm_calls.Cut(1.0, 0.0, 3, 2, 3), ["segsites: 0"]),
            ("prefix of no site", scrm_calls.Cut(0.05, 1.0, 3, 2, 3), ["segsites: 0"])]
        for name, cut, expected in cases:
            with self.subTest(name):
                self.assertEqual(scrm_calls.cut_block(CALL_BLOCK, cut, 2, 7, "here"), expected)

    def test_thinning_keeps_each_mutation_with_its_probability_by_its_own_seed(self):
        block = ["segsites: 2000", "positions: " + " ".join(["0.5"] * 2000),
                 *(["10" * 1000] * 2), "01" * 1000]
        cut = scrm_calls.Cut(1.0, 0.25, 2, 1, 2)
        kept = [ms_blocks.block_segsites(scrm_calls.cut_block(block, cut, 1, seed, "here"))
                for seed in (1, 2)]
        for segsites in kept:
            self.assertLess(abs(segsites - 500), 4 * (2000 * 0.25 * 0.75) ** 0.5)
        self.assertNotEqual(kept[0], kept[1])
        self.assertEqual(scrm_calls.cut_block(block, cut, 1, 1, "here")[0], f"segsites: {kept[0]}")

    def test_a_positions_line_that_does_not_give_the_positions_is_refused(self):
        for line in ("positions: 0.1 0.3 0.6", "positions: 0.1 0.3 0.6 x", "0.1 0.3 0.6 0.9"):
            with self.subTest(line=line):
                with self.assertRaises(errors.SimulationError) as raised:
                    scrm_calls.cut_block([CALL_BLOCK[0], line] + CALL_BLOCK[2:],
                                       scrm_calls.Cut(0.5, 1.0, 3, 2, 3), 2, 7, "locus 1")
                self.assertEqual(str(raised.exception),
                                 "locus 1: the positions line does not give 4 positions")

    def test_a_call_covers_the_recombination_theta_and_sizes_of_each_of_its_loci(self):
        loci = [study_object.Locus(600, 5, 4, 1.0, 1.0), study_object.Locus(300, 3, 6, 2.0, 0.5),
                study_object.Locus(700, 2, 2, 0.5, 1.5)]
        for rho in (0.006, 0.0):
            with self.subTest(rho=rho):
                sites = [models.locus_values(vars(l), {"theta": 0.01, "rho": rho}) for l in loci]
                call, cuts = scrm_calls.call_plan(loci, sites, [0, 1, 2])
                self.assertEqual((call["nA"], call["nB"], call["nsam"]), (5, 6, 11))
                self.assertEqual(max(cut.keep for cut in cuts), 1.0)
                for site, cut in zip(sites, cuts):
                    self.assertLessEqual(cut.keep, 1.0)
                    self.assertAlmostEqual(call["theta"] * cut.fraction * cut.keep,
                                           site["theta"])
                    self.assertAlmostEqual(call["rho"] * cut.fraction, site["rho"])

    def test_loci_share_a_call_unless_it_costs_more_than_its_start(self):
        def locus(length, rho_factor=1.0, nA=10):
            return study_object.Locus(length, nA, 10, 1.0, rho_factor)
        params = {"theta": 0.01, "rho": 0.01, "N1": 1.0}
        cases = [("similar lengths", [locus(1000), locus(1200), locus(1500)], [[0, 1, 2]]),
                 ("the short loci apart from the one of twice their recombination",
                  [locus(1000), locus(1500), locus(3000)], [[0, 1], [2]]),
                 ("unequal sizes", [locus(2000, nA=2), locus(2500, nA=30)], [[0, 1]]),
                 ("1 kb beside 5 kb of much recombination",
                  [locus(5000, 20.0), locus(1000), locus(1200)], [[0], [1, 2]]),
                 ("no recombination", [locus(1000), locus(1000, 0.0), locus(800)],
                  [[0, 2], [1]])]
        for name, loci, calls in cases:
            with self.subTest(name):
                self.assertEqual(scrm_calls.call_groups(loci, [params] * len(loci)), calls)


if __name__ == "__main__":
    unittest.main()
