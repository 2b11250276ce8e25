"""The tiny study run by the workflow: four chunks and one chunk give the same reference
tables; the spectra, the confusion table and the plots are there and consistent; the
README's study command takes a config and a run folder from the caller's folder."""

import gzip
import os
import shutil
import subprocess
import tempfile
import unittest

import yaml

import support

TINY = os.path.join(support.HERE, "tiny.yaml")


class TinyStudy(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="workflow-tiny-")
        cls.chunked = os.path.join(cls.tmp, "four")
        cls.whole = os.path.join(cls.tmp, "one")
        cls.runs = [support.snakemake(cls.chunked, TINY, ["keep_samples=True"]),
                    support.snakemake(cls.whole, TINY, ["chunk_size=40"])]

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def test_both_runs_succeed(self):
        for run in self.runs:
            self.assertEqual(run.returncode, 0, run.stdout[-3000:])
        self.assertEqual(len(os.listdir(f"{self.chunked}/chunks/iso")), 4)
        self.assertEqual(len(os.listdir(f"{self.whole}/chunks/iso")), 1)

    def test_reference_tables_do_not_depend_on_chunking(self):
        for model, first in (("iso", 0), ("island", 40)):
            four = support.read(f"{self.chunked}/tables/{model}.tsv")
            self.assertEqual(four, support.read(f"{self.whole}/tables/{model}.tsv"))
            lines = four.split("\n")
            self.assertEqual(lines[-1], "", "the table ends with a line feed")
            self.assertEqual(len(lines), 42)
            self.assertEqual([l.split("\t")[:2] for l in lines[1:3]],
                             [[model, str(first)], [model, str(first + 1)]])
            self.assertEqual(len({len(l.split("\t")) for l in lines[:-1]}), 1)

    def test_spectra_count_every_segregating_site_of_the_stored_samples(self):
        # One summed spectrum per replicate: its cells add up to the segregating sites of
        # its two loci in the stored sample stream.
        rows = support.read(f"{self.chunked}/spectra/iso.tsv").split("\n")[1:-1]
        self.assertEqual(len(rows), 40)
        self.assertEqual(len(rows[0].split("\t")), 2 + 5 * 4)
        segsites = []
        for chunk in range(4):
            with gzip.open(f"{self.chunked}/chunks/iso/{chunk}/samples.ms.gz", "rt") as f:
                segsites += [int(l.split()[1]) for l in f if l.startswith("segsites:")]
        self.assertEqual(len(segsites), 80)
        for r, row in enumerate(rows):
            self.assertEqual(sum(int(c) for c in row.split("\t")[2:]),
                             segsites[2 * r] + segsites[2 * r + 1], f"replicate {r}")

    def test_confusion_table_and_plots(self):
        for run_dir in (self.chunked, self.whole):
            lines = support.read(f"{run_dir}/check/confusion.tsv").split("\n")
            self.assertEqual(lines[0], "true\tiso\tisland")
            counts = [[int(c) for c in l.split("\t")[1:]] for l in lines[1:3]]
            # Every replicate is a pseudo-observed one, but for the few whose statistics
            # are not all finite (no diversity in a species at both loci, say).
            for row in counts:
                self.assertTrue(30 <= sum(row) <= 40, row)
            for png in ("statistics", "spectrum_iso", "spectrum_island"):
                self.assertTrue(support.is_png(f"{run_dir}/plots/{png}.png"), png)


class FailingStudy(unittest.TestCase):
    def fake_bin(self, tmp, fakes):
        """A folder of the built programs, with some replaced by shell scripts."""
        bin_dir = f"{tmp}/bin"
        os.mkdir(bin_dir)
        for program in ("vorlin", "spstats", "kelvar"):
            if program in fakes:
                with open(f"{bin_dir}/{program}", "w") as f:
                    f.write("#!/bin/sh\n" + fakes[program])
                os.chmod(f"{bin_dir}/{program}", 0o755)
            else:
                os.symlink(f"{support.BIN}/{program}", f"{bin_dir}/{program}")
        return bin_dir

    def test_a_failing_program_fails_the_run_with_its_own_message_alone(self):
        # Each failure is told once, in the log of its chunk, which snakemake names and
        # shows; a simulation that stops is not followed by the readers' complaints about
        # the stream it cut. A kelvar that stops at once must not leave tee waiting.
        cases = [
            ("scrm fails", ["scrm=false"], {}, ["scrm 7 1 -t", "failed with status 1: no message"],
             ["spstats", "kelvar failed"]),
            ("kelvar fails", [], {"kelvar": "echo stopped >&2\nexit 1\n"},
             ["kelvar failed (status 1): stopped"], ["spstats failed", "simulation"]),
            ("spstats is killed", [], {"spstats": "kill -9 $$\n"},
             ["spstats was killed by signal 9 (KILL)"], ["kelvar failed", "simulation"]),
        ]
        for name, overrides, fakes, messages, absent in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as tmp:
                bin_dir = self.fake_bin(tmp, fakes)
                run = support.snakemake(f"{tmp}/run", TINY, overrides + ["replicates=2"],
                                        bin_dir=bin_dir)
                self.assertNotEqual(run.returncode, 0)
                self.assertIn("logs/chunk/iso/0.log", run.stdout)
                log = support.read(f"{tmp}/run/logs/chunk/iso/0.log")
                for message in messages:
                    self.assertIn(message, log)
                    self.assertIn(message, run.stdout)  # --show-failed-logs
                for message in absent:
                    self.assertNotIn(message, log)
                self.assertFalse(os.path.exists(f"{tmp}/run/tables/iso.tsv"))


class StudyScript(unittest.TestCase):
    def test_config_and_run_folder_are_taken_from_the_callers_folder(self):
        # The README's command for a study of one's own, run from the study's folder.
        config = yaml.safe_load(support.read(TINY))
        config.update(replicates=4, chunk_size=2)
        with tempfile.TemporaryDirectory() as tmp:
            with open(f"{tmp}/my-study.yaml", "w") as f:
                yaml.safe_dump(config, f, sort_keys=False)
            done = subprocess.run(["bash", os.path.join(support.ROOT, "scripts", "study.sh"),
                                   "my-study.yaml", "my-run"], cwd=tmp, stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, text=True, timeout=600)
            self.assertEqual(done.returncode, 0, done.stdout[-3000:])
            self.assertIn(f"model check:                      {tmp}/my-run/check/confusion.tsv",
                          done.stdout)
            rows = support.read(f"{tmp}/my-run/tables/island.tsv").split("\n")[1:-1]
            self.assertEqual([r.split("\t")[1] for r in rows], ["4", "5", "6", "7"])


if __name__ == "__main__":
    unittest.main()
