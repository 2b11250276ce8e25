"""A chunk's simulation run by simulate.py against stand-ins for scrm: a call that runs on
past its CPU time, or sleeps past its running time, is stopped with a message naming the
model, replicate and loci; output whose segsites line is not a number is refused with the
locus named; scrm_cpu_seconds in the config and in the study config json."""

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
import simulate
import study
import study_config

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
        done = subprocess.run(["/usr/bin/python3", SIMULATE, "stream", path, "iso", "0",
                               self.tmp.name, scrm, "0"], stdout=subprocess.DEVNULL,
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
                self.assertTrue(stderr.startswith("simulate.py: model iso, replicate 0, loci [0]:"
                                                  " scrm "), stderr)
                self.assertIn(f" stopped after its limit of {limit}", stderr)
                self.assertTrue(least - 0.5 < seconds < most, seconds)

    def test_output_whose_segsites_line_is_not_a_number_is_refused(self):
        # The blocks of 7 haplotypes of 2 sites are taken with "segsites: 2".
        for segsites in ("2", "x", "-1", "1_0", " 2", "2 ", ""):
            with self.subTest(segsites=segsites):
                block = f"//\\nsegsites: {segsites}\\npositions: 0.5 0.7" + "\\n10" * 7
                scrm = self.script("scrm", f"printf 'scrm\\n1\\n\\n{block}\\n'\n")
                status, stderr, _ = self.stream(scrm)
                if segsites == "2":
                    self.assertEqual((status, stderr), (0, ""))
                    continue
                self.assertEqual(status, 1, stderr)
                self.assertEqual(stderr, "simulate.py: model iso, replicate 0, locus 0: the line"
                                         f" 'segsites: {segsites}' does not give a number of"
                                         " segregating sites\n")

    def test_a_study_config_json_without_a_whole_cpu_limit_is_refused(self):
        scrm = self.script("scrm", "exit 0\n")
        for value in (None, 0, 1.5, "600", True):
            with self.subTest(value=value):
                status, stderr, _ = self.stream(scrm, scrm_cpu_seconds=value)
                self.assertEqual(status, 1)
                self.assertEqual(stderr, f"simulate.py: study config: scrm_cpu_seconds is"
                                         f" {value!r}; give a whole number of seconds, 1 or"
                                         " more\n")


class Limits(unittest.TestCase):
    def test_a_call_that_ends_within_its_limits_gives_what_it_gave_without(self):
        # A signal that is not the limit's, or the limit's from elsewhere, is the call's own end.
        calls = [(["-c", "echo out; echo said >&2; exit 3"], (3, "out\n", "said\n")),
                 (["-c", "printf x"], (0, "x", "")),
                 (["-c", "kill -9 $$"], (-9, "", "")),
                 (["-c", "kill -XCPU $$"], (-24, "", ""))]
        for args, expected in calls:
            with self.subTest(args=args):
                self.assertEqual(simulate.call_output("/bin/sh", args, 5), expected)
                self.assertEqual(simulate.call_output("/bin/sh", args), expected)

    def test_a_limit_above_the_hard_limit_of_the_process_is_lowered_to_it(self):
        # A batch system may start the job under a hard limit of CPU time that a call may
        # not raise: the call runs under that one.
        code = ("import sys; sys.path.insert(0, sys.argv[1]); import simulate;"
                " print(simulate.call_output('/bin/sh', ['-c', 'ulimit -H -t'], 600))")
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
                with self.assertRaises(study.ConfigError) as raised:
                    study_config.prepared(dict(copy.deepcopy(TINY), scrm_cpu_seconds=value))
                self.assertIn("scrm_cpu_seconds", str(raised.exception))


if __name__ == "__main__":
    unittest.main()
