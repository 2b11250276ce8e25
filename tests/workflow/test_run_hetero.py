"""The study of island against island with barrier loci (half of the loci, strong migration
elsewhere): the per-locus FST of the barrier model is bimodal, barrier loci high and the others
low, the model check tells the two models apart, and the tables do not depend on the
chunking."""

import gzip
import os
import shutil
import subprocess
import tempfile
import unittest

import support
import formats

HETERO = os.path.join(support.HERE, "hetero.yaml")
MODELS = ("island_homo", "island_hetero")
NLOC, REPLICATES = 8, 150


def stored_stream(run_dir, model):
    chunks = sorted(os.listdir(f"{run_dir}/chunks/{model}"), key=int)
    return "".join(gzip.open(f"{run_dir}/chunks/{model}/{c}/samples.ms.gz", "rt").read()
                   for c in chunks)


def per_locus_fst(text, tmp):
    """spstats's FST of every block of a sample stream, each read as a replicate of one
    locus (NaN where it is undefined)."""
    nblocks = text.count("\n//")
    with open(f"{tmp}/samples.ms", "w") as f:
        f.write(text)
    with open(f"{tmp}/spinput.txt", "w") as f:
        f.write(formats.run_description([{"nA": 8, "nB": 8, "length": 1000}], nblocks,
                                      "samples.ms"))
    subprocess.run([f"{support.BIN}/spstats", "spinput.txt", "spoutput.txt"], cwd=tmp,
                   stdout=subprocess.DEVNULL, check=True)
    lines = support.read(f"{tmp}/ABCstat.txt").split("\n")[1:]
    at = lines[0].split("\t").index("FST_avg")
    return [float(line.split("\t")[at]) for line in lines[1:] if line]


def barrier_blocks(text):
    """Whether each block's "//" line has both migration rates 0 (island: values 7 and 8)."""
    return [line.split()[7:9] == ["0.0", "0.0"] for line in text.split("\n")
            if line.startswith("//")]


class HeteroStudy(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="workflow-hetero-")
        cls.chunked = os.path.join(cls.tmp, "chunked")
        cls.whole = os.path.join(cls.tmp, "whole")
        cls.runs = [support.snakemake(cls.chunked, HETERO),
                    support.snakemake(cls.whole, HETERO, ["chunk_size=150", "keep_samples=False"])]
        cls.fst, cls.barrier = {}, {}
        if all(run.returncode == 0 for run in cls.runs):
            for model in MODELS:
                text = stored_stream(cls.chunked, model)
                work = os.path.join(cls.tmp, model)
                os.mkdir(work)
                cls.fst[model] = per_locus_fst(text, work)
                cls.barrier[model] = barrier_blocks(text)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def setUp(self):
        for run in self.runs:
            self.assertEqual(run.returncode, 0, run.stdout[-3000:])

    def test_per_locus_fst_is_bimodal_with_barriers_high_and_the_others_low(self):
        for model in MODELS:
            self.assertEqual(len(self.fst[model]), REPLICATES * NLOC)
        shares = {}
        for model in MODELS:
            defined = [f for f in self.fst[model] if f == f]
            shares[model] = [sum(lo <= f < hi for f in defined) / len(defined)
                             for lo, hi in ((-1, 0.2), (0.2, 0.4), (0.4, 2))]
        low, middle, high = shares["island_hetero"]
        # Two modes, below 0.2 and above 0.4, each of about half of the loci, with a dip
        # between them; without barriers, the high mode is not there.
        self.assertGreater(low, 0.35, shares)
        self.assertGreater(high, 0.35, shares)
        self.assertLess(middle, 0.1, shares)
        self.assertLess(shares["island_homo"][2], 0.02, shares)
        # The high loci are the barrier loci of the "//" lines, and only they.
        fst, barrier = self.fst["island_hetero"], self.barrier["island_hetero"]
        high_barriers = [f >= 0.3 for f, b in zip(fst, barrier) if b and f == f]
        low_others = [f < 0.2 for f, b in zip(fst, barrier) if not b and f == f]
        self.assertGreater(sum(high_barriers) / len(high_barriers), 0.9)
        self.assertGreater(sum(low_others) / len(low_others), 0.9)
        self.assertFalse(any(self.barrier["island_homo"]))

    def test_half_of_the_loci_are_barriers_as_the_table_counts(self):
        barrier = self.barrier["island_hetero"]
        per_replicate = [sum(barrier[r * NLOC:(r + 1) * NLOC]) for r in range(REPLICATES)]
        self.assertEqual(per_replicate, [NLOC // 2] * REPLICATES)
        lines = support.read(f"{self.chunked}/tables/island_hetero.tsv").split("\n")
        header = lines[0].split("\t")
        self.assertEqual(header[2:12], ["theta", "rho", "N1", "N2", "Na", "Tsplit", "M12",
                                        "M21", "n_barrier", "prop"])
        self.assertEqual({line.split("\t")[10] for line in lines[1:-1]}, {"4"})
        self.assertNotIn("n_barrier", support.read(f"{self.chunked}/tables/island_homo.tsv"))

    def test_the_model_check_classifies_most_of_each_model_right(self):
        lines = support.read(f"{self.chunked}/check/confusion.tsv").split("\n")[:-1]
        self.assertEqual(lines[0].split("\t")[1:], list(MODELS))
        for i, line in enumerate(lines[1:]):
            cells = line.split("\t")
            counts = [int(c) for c in cells[1:]]
            with self.subTest(model=cells[0]):
                self.assertEqual(cells[0], MODELS[i])
                self.assertGreaterEqual(sum(counts), 95)
                self.assertGreaterEqual(counts[i], 0.7 * sum(counts), counts)

    def test_reference_tables_do_not_depend_on_the_chunking(self):
        # The barrier draws are seeded by locus and replicate, not by chunk.
        for model in MODELS:
            with self.subTest(model=model):
                self.assertEqual(support.read(f"{self.chunked}/tables/{model}.tsv"),
                                 support.read(f"{self.whole}/tables/{model}.tsv"))


if __name__ == "__main__":
    unittest.main()
