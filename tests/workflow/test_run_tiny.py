"""The tiny study run by the workflow: four chunks and one chunk give the same reference
tables; the spectra, the confusion table and the plots are there and consistent; each
chunk's command; loci with more segregating sites than sites, or very many; the failures
of a program, each told once; the README's study command takes a config and a run folder
from the caller's folder."""

import gzip
import os
import shutil
import subprocess
import tempfile
import unittest

import yaml

import support
import seeds  # noqa: E402 (on the path through support)

TINY = os.path.join(support.HERE, "tiny.yaml")


def write_config(path, **changes):
    config = yaml.safe_load(support.read(TINY))
    config.update(changes)
    with open(path, "w") as f:
        yaml.safe_dump(config, f, sort_keys=False)
    return path


def stored_blocks(path):
    """The blocks of a stored sample stream: (segsites, haplotypes) per locus, in order."""
    blocks = []
    with gzip.open(path, "rt") as f:
        lines = f.read().split("\n")
    for i, line in enumerate(lines):
        if line.startswith("segsites:"):
            s = int(line.split()[1])
            blocks.append((s, lines[i + 2:i + 2 + 7] if s else []))
    return blocks


def joint_spectrum(blocks, na, nb):
    """Sites with i derived copies among the first na sequences and j among the next nb."""
    cells = [0] * ((na + 1) * (nb + 1))
    for segsites, haplotypes in blocks:
        for site in range(segsites):
            i = sum(h[site] == "1" for h in haplotypes[:na])
            j = sum(h[site] == "1" for h in haplotypes[na:na + nb])
            cells[i * (nb + 1) + j] += 1
    return cells


class TinyStudy(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="workflow-tiny-")
        cls.chunked = os.path.join(cls.tmp, "four")
        cls.whole = os.path.join(cls.tmp, "one")
        cls.unoriented = os.path.join(cls.tmp, "unoriented")
        cls.runs = [support.snakemake(cls.chunked, TINY, ["keep_samples=True"]),
                    support.snakemake(cls.whole, TINY, ["chunk_size=40"]),
                    support.snakemake(cls.unoriented, TINY, [
                        "keep_samples=True", "misorientation=[0,0]", "replicates=10",
                        "chunk_size=5"])]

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

    def test_each_replicate_has_its_row_of_the_prior_table(self):
        # The chunks cut the prior table: replicate r of the study has its row r + 1.
        prior = support.read(f"{self.chunked}/study/prior_table").split("\n")
        for model in ("iso", "island"):
            table = support.read(f"{self.chunked}/tables/{model}.tsv").split("\n")
            at = table[0].split("\t").index("prop")
            for row in table[1:-1]:
                cells = row.split("\t")
                self.assertEqual("* " + cells[at], prior[int(cells[1]) + 1], cells[1])
            self.assertEqual(support.read(f"{self.chunked}/chunks/{model}/3/spinput.txt"),
                             support.read(f"{self.chunked}/study/loci.txt")
                             + "10\treplicates\n/dev/stdin\tsample file\n")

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

    def test_spectra_put_species_a_in_rows_and_b_in_columns(self):
        # Without misorientation, each summed spectrum is the one counted from the stored
        # samples, cell by cell: with nA 4 and nB 3 a swap of the sizes keeps the number of
        # cells but not their places.
        rows = support.read(f"{self.unoriented}/spectra/island.tsv").split("\n")[1:-1]
        blocks = []
        for chunk in range(2):
            blocks += stored_blocks(f"{self.unoriented}/chunks/island/{chunk}/samples.ms.gz")
        self.assertEqual(len(blocks), 20)
        for r, row in enumerate(rows):
            with self.subTest(replicate=r):
                self.assertEqual([int(c) for c in row.split("\t")[2:]],
                                 joint_spectrum(blocks[2 * r:2 * r + 2], 4, 3))

    def test_summary_counts_no_saturated_replicate(self):
        self.assertEqual(support.read(f"{self.whole}/summary.tsv"),
                         "model\treplicates\tsaturated\niso\t40\t0\nisland\t40\t0\n")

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


class ChunkCommands(unittest.TestCase):
    def test_each_chunk_runs_kelvar_with_its_own_seed(self):
        with tempfile.TemporaryDirectory() as tmp:
            run = support.snakemake(f"{tmp}/run", TINY, ["-n", "-p"])
        self.assertEqual(run.returncode, 0, run.stdout[-3000:])
        commands = [l.split() for l in run.stdout.split("\n") if "run_chunk.sh " in l]
        found = {}
        for words in commands:
            at = next(i for i, w in enumerate(words) if w.endswith("run_chunk.sh"))
            model, chunk, seed = words[at + 10], int(words[at + 11]), int(words[at + 15])
            found[(model, chunk)] = seed
        self.assertEqual(sorted(found), [(m, c) for m in ("island", "iso") for c in range(4)])
        for (model, chunk), seed in found.items():
            self.assertEqual(seed, seeds.kelvar_seed(11, model, chunk), (model, chunk))
        self.assertEqual(len(set(found.values())), 8)


class LargeBlocks(unittest.TestCase):
    def test_saturated_loci_are_kept_counted_and_bounded(self):
        # A locus of 20 sites at theta 0.5 per site: most replicates have more segregating
        # sites than the locus has sites.
        models = yaml.safe_load(support.read(TINY))["models"]
        for m in models.values():
            m["theta"] = ["uniform", 0.2, 0.5]
        loci = [{"length": 20, "nA": 4, "nB": 3}, {"length": 300, "nA": 4, "nB": 3}]
        with tempfile.TemporaryDirectory() as tmp:
            config = write_config(f"{tmp}/c.yaml", models=models, loci=loci, replicates=6,
                                  chunk_size=3)
            refused = support.snakemake(f"{tmp}/refused", config)
            self.assertNotEqual(refused.returncode, 0)
            # Whichever model's merge runs first stops the run.
            self.assertRegex(refused.stdout, r"model (iso|island): \d of its 6 replicates"
                             r" \(\d+\.\d %\) have"
                             r" a locus with more segregating sites than sites, above"
                             r" max_saturated 0.01: the theta prior \['uniform', 0.2, 0.5\]")
            kept = support.snakemake(f"{tmp}/kept", config, ["max_saturated=1",
                                                            "keep_samples=True"])
            self.assertEqual(kept.returncode, 0, kept.stdout[-3000:])
            summary = support.read(f"{tmp}/kept/summary.tsv").split("\n")
            counts = {l.split("\t")[0]: int(l.split("\t")[2]) for l in summary[1:-1]}
            segsites = [s for c in range(2) for s, _ in
                        stored_blocks(f"{tmp}/kept/chunks/iso/{c}/samples.ms.gz")]
            self.assertEqual(counts["iso"], sum(a > 20 or b > 300 for a, b in
                                                zip(segsites[0::2], segsites[1::2])))
            self.assertGreater(counts["iso"], 0)
            # spstats counts the first 20 sites of a saturated locus.
            table = support.read(f"{tmp}/kept/tables/iso.tsv").split("\n")
            self.assertEqual(len(table), 8)

    def test_a_locus_of_2000_segregating_sites(self):
        models = yaml.safe_load(support.read(TINY))["models"]
        for m in models.values():
            m["theta"] = ["fixed", 0.1]
        loci = [{"length": 20000, "nA": 4, "nB": 3}]
        with tempfile.TemporaryDirectory() as tmp:
            config = write_config(f"{tmp}/c.yaml", models=models, loci=loci, replicates=2)
            run = support.snakemake(f"{tmp}/run", config, ["keep_samples=True"])
            self.assertEqual(run.returncode, 0, run.stdout[-3000:])
            segsites = [s for s, _ in stored_blocks(f"{tmp}/run/chunks/iso/0/samples.ms.gz")]
            self.assertTrue(all(s > 2000 for s in segsites), segsites)
            rows = support.read(f"{tmp}/run/tables/iso.tsv").split("\n")[1:-1]
            header = support.read(f"{tmp}/run/tables/iso.tsv").split("\n")[0].split("\t")
            at = header.index("bialsites_avg")
            self.assertEqual([float(r.split("\t")[at]) for r in rows], segsites)


class RefusedConfig(unittest.TestCase):
    def test_a_prior_the_simulator_would_mishandle_is_refused_before_any_job(self):
        models = yaml.safe_load(support.read(TINY))["models"]
        models["iso"]["theta"] = ["uniform", -0.01, 0.02]
        with tempfile.TemporaryDirectory() as tmp:
            run = support.snakemake(f"{tmp}/run", write_config(f"{tmp}/c.yaml", models=models))
            self.assertNotEqual(run.returncode, 0)
            self.assertIn("prior of iso.theta: ['uniform', -0.01, 0.02] reaches below 0",
                          run.stdout)
            self.assertFalse(os.path.exists(f"{tmp}/run/chunks"))


# A stand-in for vorlin that writes the start of a prior table (its rows follow) to the
# file of --prior.
PRIOR_WRITER = ("while [ $# -gt 0 ]; do [ \"$1\" = --prior ] && out=$2; shift; done\n"
                "printf > \"$out\" 'star prop \\n")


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

    @classmethod
    def setUpClass(cls):
        cls.scripts = tempfile.TemporaryDirectory()

    @classmethod
    def tearDownClass(cls):
        cls.scripts.cleanup()

    def script(self, body):
        path = os.path.join(self.scripts.name, f"fake{len(os.listdir(self.scripts.name))}")
        with open(path, "w") as f:
            f.write("#!/bin/sh\n" + body)
        os.chmod(path, 0o755)
        return path

    def test_a_failing_program_fails_the_run_with_its_own_message_alone(self):
        # Each failure is told once, in the log of its chunk, which snakemake names and
        # shows; a simulation that stops is not followed by the readers' complaints about
        # the stream it cut. A kelvar that stops at once must not leave tee waiting.
        cases = [
            ("scrm fails", ["scrm=false"], {}, ["scrm 7 2 -t", "failed with status 1: no message"],
             ["spstats", "kelvar failed"]),
            ("kelvar fails", [], {"kelvar": "echo stopped >&2\nexit 1\n"},
             ["kelvar failed (status 1): stopped"], ["spstats failed", "simulation"]),
            ("spstats is killed", [], {"spstats": "kill -9 $$\n"},
             ["spstats was killed by signal 9 (KILL)"], ["kelvar failed", "simulation"]),
            ("scrm is killed", ["scrm=" + self.script("kill -9 $$\n")], {},
             ["was killed by signal 9 (SIGKILL)"], ["spstats"]),
            # scrm runs under the memory limit of the job (200 MB): asking for 1 GB fails.
            ("scrm runs away", ["scrm=" + self.script(
                "exec /usr/bin/python3 -c 'bytearray(1 << 30)'\n")], {},
             ["failed with status 1", "MemoryError"], ["spstats"]),
            # A chunk's rows of the prior table are cut from the file, never made up.
            ("the prior table is short", [], {"vorlin": PRIOR_WRITER + "* 0.1\n'"},
             ["has no rows '* value' for replicates 0 to 1"], ["spstats", "simulation"]),
            ("a row of the prior table is not '* value'", [],
             {"vorlin": PRIOR_WRITER + "* 0.1\nx\n* 0.3\n* 0.4\n'"},
             ["has no rows '* value' for replicates 0 to 1"], ["spstats", "simulation"]),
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
