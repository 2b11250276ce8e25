"""The conversion of observed data (FASTA alignments, a VCF with its loci) into the observed
sample: each per-locus rule on a hand-made alignment next to the ms block it gives, the
choice of the sequences of a locus against a search of every subset, the individuals of the
populations file, the account of the filtering, the VCF reading rules, the refusals, and
scrm samples written as FASTA and as VCF that give spstats the same table as the samples
themselves."""

import contextlib
import gzip
import io
import itertools
import os
import random
import re
import subprocess
import tempfile
import unittest

import numpy as np
import pysam

import support
import downsampling
import formats
import ms_blocks
import observed_data
import observed_read
import observed_rules
import observed_write

SCRIPT = os.path.join(support.WORKFLOW, "scripts", "observed_data.py")
POPS = "a1\tA\na2\tA\na3\tA\nb1\tB\nb2\tB\no\toutgroup\no2\toutgroup\n"
ONE_OUTGROUP = POPS.replace("o2\toutgroup\n", "")


def fasta(text):
    """'name SEQUENCE' lines as FASTA."""
    return "".join(f">{name}\n{sequence}\n" for name, sequence in
                   (line.split() for line in text.strip().splitlines()))


def write(path, text):
    opener = gzip.open if path.endswith(".gz") else open
    with opener(path, "wt") as f:
        f.write(text)
    return path


def block_of(folder, text, name="loc.fa", pops=POPS, max_missing=0.5, min_sequences=2):
    """The ms block and the sample of one FASTA locus."""
    populations = observed_read.read_populations(write(os.path.join(folder, "pops.tsv"), pops))
    alignment = observed_read.read_fasta(write(os.path.join(folder, name), text), populations)
    sample = observed_rules.locus_sample(alignment.matrix, alignment.populations, max_missing,
                                         min_sequences)
    return observed_write.ms_block(sample), sample


def run(args):
    """observed_data.py in process: (status, standard error)."""
    error = io.StringIO()
    with contextlib.redirect_stderr(error):
        status = observed_data.main(["observed_data.py"] + args)
    return status, error.getvalue()


SLASH = observed_write.SLASH_LINE

# (what the case shows, alignment, ms block, counts of the filtering table)
RULES = [
    ("a column with N is dropped; a sequence at the missing limit stays",
     """a1 ACGT
        a2 ACNT
        b1 ACGA
        b2 ACGA
        o  ACGT""",
     f"\n{SLASH}\nsegsites: 1\npositions: 0.8333\n0\n0\n1\n1\n",
     dict(missing_column=1, length=3, too_much_missing=[])),
    ("a sequence above the missing limit is left out, one at the limit stays",
     """a1 ACGTAC
        a2 ACGNNN
        a3 NNNNTC
        b1 ACGTAC
        b2 TCGTAC
        o  ACGTAC""",
     f"\n{SLASH}\nsegsites: 1\npositions: 0.1667\n0\n0\n0\n1\n",
     dict(too_much_missing=[2], missing_column=3, length=3, nA=2)),
    ("more than two bases among A, B and the outgroup: the column is dropped",
     """a1 ACGTA
        a2 AGGTG
        b1 ATGTA
        b2 ACGAA
        o  ACGTC""",
     f"\n{SLASH}\nsegsites: 1\npositions: 0.8333\n0\n0\n0\n1\n",
     dict(more_than_two_bases=2, length=3)),
    ("outgroups that disagree drop the column (before the count of bases); a base that A and B"
     " share is no site whatever the outgroup carries",
     """a1 ACGTG
        a2 ACGAA
        b1 TCGTA
        b2 ACGTA
        o  ACCTA
        o2 TCCTC""",
     f"\n{SLASH}\nsegsites: 1\npositions: 0.8333\n0\n1\n0\n0\n",
     dict(outgroup_disagreement=2, more_than_two_bases=0, length=3)),
    ("polarised by the outgroup: 1 for the other base, the outgroup's base rare or absent",
     """a1 CCAG
        a2 CTAG
        b1 TTAC
        b2 TTAC
        o  TTAG""",
     f"\n{SLASH}\nsegsites: 3\npositions: 0.1250 0.3750 0.8750\n110\n100\n001\n001\n",
     dict(length=4)),
    ("IUPAC codes, ? and - are missing",
     """a1 RySwAAAAAAAAAAAA
        a2 AAAAKMBDAAAAAAAA
        b1 AAAAAAAAhVNAAAAG
        b2 AAAAAAAAAAA?-AAA
        o  AAAAAAAAAAAAAAAA""",
     f"\n{SLASH}\nsegsites: 1\npositions: 0.8333\n0\n0\n1\n0\n",
     dict(missing_column=13, length=3)),
    ("lower case is read as upper case",
     """a1 acgt
        a2 acNt
        b1 acga
        b2 ACgA
        o  acgT""",
     f"\n{SLASH}\nsegsites: 1\npositions: 0.8333\n0\n0\n1\n1\n",
     dict(missing_column=1, length=3)),
    ("no site segregates: a block of segsites 0",
     """a1 ACGT
        a2 ACGT
        b1 ACGT
        b2 ACGT
        o  TCGT""",
     f"\n{SLASH}\nsegsites: 0\n", dict(length=4)),
]


class Rules(unittest.TestCase):
    def test_each_rule_gives_its_block(self):
        for what, alignment, block, counts in RULES:
            with self.subTest(what), tempfile.TemporaryDirectory() as folder:
                got, sample = block_of(folder, fasta(alignment))
                self.assertEqual(got, block)
                for key, value in counts.items():
                    self.assertEqual(getattr(sample, key), value, key)

    def test_gzip_gives_the_block_of_the_plain_file(self):
        what, alignment, block, _ = RULES[0]
        with tempfile.TemporaryDirectory() as folder:
            self.assertEqual(block_of(folder, fasta(alignment), "loc.fa.gz")[0], block)

    def test_divergence_is_the_mean_share_of_sites_unlike_the_outgroup(self):
        # 4 sites; a1 differs at 1, a2 at 2, b1 at 0, b2 at 1 (the fixed C/G column counts).
        alignment = """a1 ACGC
                       a2 TCGC
                       b1 ACGG
                       b2 AAGG
                       o  ACGG"""
        with tempfile.TemporaryDirectory() as folder:
            sample = block_of(folder, fasta(alignment))[1]
        self.assertEqual(sample.divergence, 4 / 16)

    def test_a_locus_is_left_out_with_its_reason(self):
        cases = [("one sequence of B left", "a1 AC\na2 AT\nb1 AC\nb2 NN\no AC", {},
                  "fewer than 2 sequences of B"),
                 ("too few sequences of A for the minimum", "a1 AC\na2 AT\nb1 AC\nb2 AC\no AC",
                  {"min_sequences": 3}, "fewer than 3 sequences of A"),
                 ("every column dropped", "a1 AN\na2 AT\nb1 NC\nb2 AC\no AC", {}, "no site")]
        for what, alignment, options, reason in cases:
            with self.subTest(what), tempfile.TemporaryDirectory() as folder:
                self.assertEqual(block_of(folder, fasta(alignment), **options)[1].left_out, reason)

    def test_names_the_file_does_not_list_are_left_out_and_counted(self):
        with tempfile.TemporaryDirectory() as folder:
            populations = observed_read.read_populations(write(f"{folder}/p.tsv", POPS))
            text = fasta("a1 AC\nx1 GG\na2 AT\nb1 AC\nx2 TT\nb2 AC\no AC")
            alignment = observed_read.read_fasta(write(f"{folder}/l.fa", text), populations)
        self.assertEqual(alignment.names, ["a1", "a2", "b1", "b2", "o"])
        self.assertEqual(alignment.unlisted, 2)

    def test_locus_names_drop_the_extensions(self):
        for path, name in [("d/loc7.fa.gz", "loc7"), ("loc7.fasta", "loc7"), ("loc7", "loc7"),
                           ("scaffold_1.2.fa", "scaffold_1.2"), ("x.bgz", "x")]:
            self.assertEqual(observed_read.locus_name(path), name)


def best_data(missing, species, min_sequences):
    """The most data (complete columns times rows) of any set of rows with at least
    min_sequences of each species (or all it has), by trying every set."""
    need = {p: min(min_sequences, species.count(p)) for p in set(species)}
    best = 0
    for k in range(1, len(species) + 1):
        for rows in itertools.combinations(range(len(species)), k):
            if all(sum(species[i] == p for i in rows) >= n for p, n in need.items()):
                complete = int((~missing[list(rows)].any(axis=0)).sum())
                best = max(best, complete * k)
    return best


def missing_runs(rng, rows, columns, runs):
    """A missing-call matrix: up to `runs` runs of random length in each row."""
    missing = np.zeros((rows, columns), dtype=bool)
    for row in range(rows):
        for _ in range(rng.randint(0, runs)):
            start = rng.randrange(columns)
            missing[row, start:start + rng.randint(1, columns // 2)] = True
    return missing


class Choice(unittest.TestCase):
    # A: a1 a2 a3, B: b1 b2 b3; a3 misses half of l1 and one column of l2.
    LOCI = {"l1.fa": """a1 ACGTACGTAC
                        a2 ACGTACGTAA
                        a3 NNNNNCGTAC
                        b1 ACGAACGTAC
                        b2 ACGTACGTAC
                        b3 ACGTACGTAC
                        o  ACGTACGTAC""",
            "l2.fa": """a1 ACGTACGTAC
                        a2 ACGTACGTAA
                        a3 ACGTNCGTAC
                        b1 ACGAACGTAC
                        b2 ACGTACGTAC
                        b3 ACGTACGTAC
                        o  ACGTACGTAC"""}

    def convert(self, folder, *options):
        paths = [write(f"{folder}/{n}", fasta(t)) for n, t in self.LOCI.items()]
        pops = "a1\tA\na2\tA\na3\tA\nb1\tB\nb2\tB\nb3\tB\no\toutgroup\n"
        status, error = run(["--populations", write(f"{folder}/p.tsv", pops), "--out",
                             f"{folder}/out", *options] + paths)
        self.assertEqual(status, 0, error)
        rows = [r.split("\t") for r in support.read(f"{folder}/out/filtering.tsv").splitlines()]
        return [dict(zip(rows[0], r)) for r in rows[1:]]

    def test_a_sequence_is_left_out_where_it_costs_columns_and_kept_elsewhere(self):
        # l1: 5 columns of 6 sequences (30) or 10 of 5 (50); l2: 9 of 6 (54) or 10 of 5 (50).
        with tempfile.TemporaryDirectory() as folder:
            chosen = self.convert(folder)
            deleted = self.convert(folder, "--missing", "delete")
        self.assertEqual([(r["length"], r["nA"], r["chosen_out"], r["sequences_chosen_out"])
                          for r in chosen], [("10", "2", "1", "a3"), ("9", "3", "0", "")])
        self.assertEqual([(r["length"], r["nA"], r["chosen_out"]) for r in deleted],
                         [("5", "3", "0"), ("9", "3", "0")])

    def test_the_choice_keeps_the_most_data_of_any_set_on_small_cases(self):
        rng = random.Random(3)
        reached, worst = 0, 1.0
        for case in range(200):
            species = ["A"] * rng.randint(2, 6) + ["B"] * rng.randint(1, 5)
            rng.shuffle(species)
            missing = missing_runs(rng, len(species), rng.randint(10, 60), 3)
            minimum = rng.choice([2, 3])
            kept = observed_rules.choose_rows(missing, species, minimum)
            with self.subTest(case):
                self.assertEqual(kept, sorted(set(kept)))
                for p in "AB":
                    self.assertGreaterEqual(sum(species[i] == p for i in kept),
                                            min(minimum, species.count(p)))
                every = list(range(len(species)))
                self.assertGreaterEqual(observed_rules.kept_data(missing, kept),
                                        observed_rules.kept_data(missing, every))
            best = best_data(missing, species, minimum)
            got = observed_rules.kept_data(missing, kept)
            reached += got == best
            worst = min(worst, got / best if best else 1.0)
        # Greedy: the best set nearly always, and never far from it.
        self.assertGreaterEqual(reached, 190)
        self.assertGreater(worst, 0.6)

    def test_the_two_sequences_of_an_individual_missing_together_are_left_out_together(self):
        # Removing one of them alone gains no column; the path goes on to the other.
        missing = np.zeros((6, 20), dtype=bool)
        missing[[2, 3], :8] = True
        kept = observed_rules.choose_rows(missing, ["A"] * 4 + ["B"] * 2, 2)
        self.assertEqual(kept, [0, 1, 4, 5])

    def test_the_sequences_kept_are_counted_by_the_complete_columns_they_leave(self):
        # The outgroup misses column 0: it is no callable column, whoever is kept.
        rng = random.Random(8)
        for case in range(20):
            populations = ["A"] * 4 + ["B"] * 3 + [observed_rules.OUTGROUP]
            matrix = np.array([[rng.choice([1, 2]) for _ in range(30)] for _ in populations],
                              dtype=np.uint8)
            matrix[:7][missing_runs(rng, 7, 30, 2)] = observed_rules.MISSING
            matrix[7, 0] = observed_rules.MISSING
            sample = observed_rules.locus_sample(matrix, populations, 1.0, 2)
            kept = [i for i in range(7) if i not in sample.chosen_out]
            complete = int((matrix[kept + [7]] != observed_rules.MISSING).all(axis=0).sum())
            with self.subTest(case):
                self.assertEqual((sample.callable, sample.outgroup_missing), (29, 1))
                self.assertEqual(sample.columns - sample.missing_column, complete)
                self.assertEqual(sample.length, complete)
                self.assertEqual((sample.nA, sample.nB),
                                 tuple(sum(populations[i] == p for i in kept) for p in "AB"))


def pi_and_spectrum(sample, target):
    """Per site of a sample: the diversity of A and its joint spectrum projected to `target`
    (sizes of A and B), the monomorphic sites in cell 0."""
    cells = [0] * ((sample.nA + 1) * (sample.nB + 1))
    pi = 0.0
    n = sample.nA
    for k in range(sample.segregating):
        i = sum(h[k] == "1" for h in sample.haplotypes[:n])
        j = sum(h[k] == "1" for h in sample.haplotypes[n:])
        pi += 2 * i * (n - i) / (n * (n - 1))
        cells[i * (sample.nB + 1) + j] += 1
    cells[0] += sample.length - sample.segregating
    spectrum = downsampling.project(cells, (sample.nA, sample.nB), target)
    return pi / sample.length, np.array(spectrum) / sample.length


class Subsample(unittest.TestCase):
    def scrm_matrix(self):
        """An scrm sample of 10 + 8 sequences as base codes (the outgroup last, ancestral)
        among monomorphic columns, and the populations of its rows."""
        locus = {"nA": 10, "nB": 8, "length": 300}
        out = subprocess.run(["scrm", "18", "1", "-t", "25", "-I", "2", "10", "8", "1.0",
                              "-seed", "21"], stdout=subprocess.PIPE, text=True, check=True,
                             timeout=60).stdout
        locus["haplotypes"] = ms_blocks.split_blocks(out)[0][2:]
        columns = columns_of(locus, random.Random(4))
        codes = {b: i + 1 for i, b in enumerate(observed_rules.BASES)}
        rows = [[codes[base(c, h)] for c in columns] for h in locus["haplotypes"]]
        rows.append([codes[c[0]] for c in columns])
        return np.array(rows, dtype=np.uint8), ["A"] * 10 + ["B"] * 8 + ["outgroup"]

    def test_the_mean_of_many_draws_is_that_of_the_complete_data(self):
        # 15 % of the calls of A and B missing at random; each conversion its own missing
        # calls and draws. Spectra compared at 4 + 4 sequences, as shares of the sites.
        matrix, populations = self.scrm_matrix()
        complete = observed_rules.locus_sample(matrix, populations, 1.0, 2, "delete")
        pi, spectrum = pi_and_spectrum(complete, (4, 4))
        rng = np.random.default_rng(6)
        draws = []
        for conversion in range(300):
            gappy = matrix.copy()
            gappy[:18][rng.random((18, matrix.shape[1])) < 0.15] = observed_rules.MISSING
            sample = observed_rules.locus_sample(gappy, populations, 1.0, 2, "subsample",
                                                 np.random.default_rng(conversion))
            draws.append(pi_and_spectrum(sample, (4, 4)))
        pis = np.array([d[0] for d in draws])
        spectra = np.array([d[1] for d in draws])
        # Within 4 standard errors of the mean (a draw of the first called sequences, or of
        # the missing ones, is tens of them away).
        self.assertLess(abs(pis.mean() - pi), 4 * pis.std() / np.sqrt(len(pis)))
        errors = spectra.std(axis=0) / np.sqrt(len(spectra))
        self.assertTrue(np.all(np.abs(spectra.mean(axis=0) - spectrum) <= 4 * errors + 1e-12),
                        (spectra.mean(axis=0) - spectrum) / (errors + 1e-12))

    def test_sizes_keep_the_most_data_and_each_column_takes_them(self):
        # Called sequences per column (A, B) over 10 callable columns; 3 + 2 keep 8 columns
        # of 5 (40), 2 + 2 all 10 of 4 (40; fewer sequences), 3 + 3 keep 4 of 6 (24).
        called_a = np.array([[1] * 10, [1] * 10, [1] * 8 + [0] * 2], dtype=bool)
        called_b = np.array([[1] * 10, [1] * 10, [1] * 4 + [0] * 6], dtype=bool)
        self.assertEqual(observed_rules.subsample_sizes(called_a, called_b, 2), (3, 2))
        self.assertEqual(observed_rules.subsample_sizes(called_a, called_b, 3), (3, 3))
        matrix = np.vstack([np.where(called_a, 1, 0), np.where(called_b, 2, 0),
                            np.ones((1, 10))]).astype(np.uint8)
        populations = ["A"] * 3 + ["B"] * 3 + ["outgroup"]
        sample = observed_rules.locus_sample(matrix, populations, 1.0, 2, "subsample",
                                             np.random.default_rng(1))
        self.assertEqual((sample.nA, sample.nB, sample.missing_column, sample.length),
                         (3, 2, 2, 8))
        self.assertEqual(sample.haplotypes, ["0" * 8] * 3 + ["1" * 8] * 2)

    def test_the_draws_follow_the_seed(self):
        matrix, populations = self.scrm_matrix()
        matrix[:18][np.random.default_rng(2).random((18, 300)) < 0.2] = observed_rules.MISSING
        def draw(seed, name):
            rng = observed_rules.locus_generator(seed, name)
            return observed_rules.locus_sample(matrix, populations, 1.0, 2, "subsample",
                                               rng).haplotypes
        self.assertEqual(draw(1, "l1"), draw(1, "l1"))
        self.assertNotEqual(draw(1, "l1"), draw(2, "l1"))
        self.assertNotEqual(draw(1, "l1"), draw(1, "l2"))


class Individuals(unittest.TestCase):
    def test_haplotypes_belong_to_the_individual_their_name_begins_with(self):
        pops = "a1\tA\na10\tA\nb1\tB\nb1_2\tA\no\toutgroup\n"
        # (sequence names, suffix option, populations of the listed sequences, unlisted)
        cases = [(["a1_1", "a1_2", "b1/1", "b1/2", "o"], (), ["A", "A", "B", "B", "outgroup"], 0),
                 (["a10_1", "a1_3", "b1_2", "o"], (), ["A", "A", "A", "outgroup"], 0),
                 (["a1", "a1x", "a1_", "b1_x", "o_1"], (), ["A", "outgroup"], 3),
                 (["a1.a", "a1_1", "b1.b", "o"], (r"\.[ab]",), ["A", "B", "outgroup"], 1)]
        for names, suffix, populations, unlisted in cases:
            with self.subTest(names), tempfile.TemporaryDirectory() as folder:
                listed = observed_read.read_populations(write(f"{folder}/p.tsv", pops))
                path = write(f"{folder}/l.fa", "".join(f">{n}\nACGT\n" for n in names))
                args = [re.compile(suffix[0])] if suffix else []
                alignment = observed_read.read_fasta(path, listed, *args)
                self.assertEqual((alignment.populations, alignment.unlisted),
                                 (populations, unlisted))

    def test_an_individual_found_only_by_its_haplotypes_is_no_absent_name(self):
        with tempfile.TemporaryDirectory() as folder:
            path = write(f"{folder}/l.fa", fasta("a1_1 ACGT\na1_2 ACGA\na2 ACGA\nb1_1 TCGT\n"
                                                 "b1_2 ACGT\no ACGT"))
            pops = write(f"{folder}/p.tsv", "a1\tA\na2\tA\nb1\tB\no\toutgroup\n")
            status, error = run(["--populations", pops, "--out", f"{folder}/out", path])
            self.assertEqual(status, 0, error)
            self.assertEqual(support.read(f"{folder}/out/loci.tsv").splitlines()[1].split("\t")[:4],
                             ["l", "4", "3", "2"])
            bad = subprocess.run(["/usr/bin/python3", SCRIPT, "--populations", pops, "--out",
                                  f"{folder}/bad", "--haplotype-suffix", "_(", path],
                                 stderr=subprocess.PIPE, text=True, timeout=60)
            self.assertFalse(os.path.exists(f"{folder}/bad"))
        self.assertEqual(bad.returncode, 2)
        self.assertIn("--haplotype-suffix: '_(' is not a regular expression", bad.stderr)


class Outputs(unittest.TestCase):
    def test_the_five_files_describe_the_kept_loci_with_their_own_sizes(self):
        loci = {"l1.fa": "a1 ACGT\na2 ACGA\na3 ACGA\nb1 TCGT\nb2 ACGT\no ACGT",
                "l2.fa.gz": "a1 ACGT\na2 ACCT\nb1 ACCT\nb2 ACCT\no ACGA",
                "l3.fa": "a1 ACGT\nb1 ACGT\nb2 ACGT\no ACGT"}
        with tempfile.TemporaryDirectory() as folder:
            paths = [write(f"{folder}/{n}", fasta(t)) for n, t in loci.items()]
            status, error = run(["--populations", write(f"{folder}/p.tsv", ONE_OUTGROUP),
                                 "--out", f"{folder}/out"] + paths)
            self.assertEqual((status, error.count("2 of 3 loci kept")), (0, 1), error)
            files = {n: support.read(f"{folder}/out/{n}") for n in sorted(os.listdir(f"{folder}/out"))}
            done = subprocess.run([os.path.join(support.BIN, "spstats"), "spinput.txt", "o.txt"],
                                  cwd=f"{folder}/out", stdout=subprocess.DEVNULL)
            self.assertEqual(done.returncode, 0)
        self.assertEqual(list(files), ["filtering.tsv", "filtering_summary.tsv", "loci.tsv",
                                       "samples.ms", "spinput.txt"])
        self.assertEqual(files["samples.ms"],
                         f"\n{SLASH}\nsegsites: 2\npositions: 0.1250 0.8750\n00\n01\n01\n10\n00\n"
                         f"\n{SLASH}\nsegsites: 1\npositions: 0.6250\n0\n1\n1\n1\n")
        self.assertEqual(files["spinput.txt"], formats.run_description(
            [{"nA": 3, "nB": 2, "length": 4}, {"nA": 2, "nB": 2, "length": 4}], 1, "samples.ms"))
        self.assertEqual(files["loci.tsv"], "locus\tlength\tnA\tnB\tsegregating\tdivergence\n"
                         f"l1\t4\t3\t2\t2\t{3 / 20!r}\nl2\t4\t2\t2\t1\t{7 / 16!r}\n")
        self.assertEqual(files["filtering.tsv"].splitlines(), [
            "\t".join(observed_write.FILTERING_HEADER),
            "l1\t4\t6\t0\t0\t\t0\t0\t0\t4\t3\t2\t\t4\t0\t3\t2\t0\t\t1.0000",
            "l2\t4\t5\t0\t0\t\t0\t0\t0\t4\t2\t2\t\t4\t0\t2\t2\t0\t\t1.0000",
            "l3\t4\t4\t0\t0\t\t0\t0\t0\t4\t1\t2\tfewer than 2 sequences of A\t4\t0\t1\t2\t0"
            "\t\t1.0000"])
        # The columns of l3, left out, are counted as such; the sizes are those of l1 and l2.
        self.assertEqual(files["filtering_summary.tsv"].splitlines(), [
            "\t".join(observed_write.SUMMARY_HEADER),
            "3\t2\t12\t12\t0\t0\t0\t0\t4\t8\t0.6667\t3\t2\t2\t3\t2\t2"])

    def test_the_account_is_printed_per_locus_and_in_total_with_its_warnings(self):
        # w keeps 3 of its 9 callable columns (a1 misses 6, the outgroup 1): a warning; x is
        # left out, its columns counted as such.
        loci = {"w.fa": "a1 NNNNNNACGT\na2 ACGTACGTAA\nb1 ACGAACGTAC\nb2 ACGTACGTAC\no ACGTACGTAN",
                "x.fa": "a1 ACGT\na2 ACGA\nb1 ACGT\no ACGT"}
        with tempfile.TemporaryDirectory() as folder:
            paths = [write(f"{folder}/{n}", fasta(t)) for n, t in loci.items()]
            pops = write(f"{folder}/p.tsv", ONE_OUTGROUP.replace("a3\tA\n", ""))
            status, error = run(["--populations", pops, "--out", f"{folder}/out",
                                 "--max-missing", "1"] + paths)
        self.assertEqual(status, 0, error)
        self.assertEqual(error.replace(folder, "D").splitlines(), [
            "observed_data.py: locus w: 10 columns, 9 callable (outgroup called), 3 kept (33.3 %"
            " of callable); dropped: 7 missing data (1 where the outgroup misses), 0 outgroup"
            " disagreement, 0 more than two bases; sequences A 2 of 2, B 2 of 2",
            "observed_data.py: locus x: left out (fewer than 2 sequences of B), its 4 columns"
            " with it (4 callable); sequences A 2 of 2, B 1 of 1",
            "observed_data.py: total: 14 columns, 13 callable (outgroup called), 3 kept (23.1 %"
            " of callable); dropped: 7 missing data (1 where the outgroup misses), 0 outgroup"
            " disagreement, 0 more than two bases, 4 in loci left out; sequences per kept locus"
            " A 2 of 2, B 2 of 2",
            "observed_data.py: warning: locus w keeps 3 of its 9 callable columns (33.3 %),"
            " fewer than half",
            "observed_data.py: 1 of 2 loci kept; see D/out/filtering.tsv and"
            " filtering_summary.tsv"])

    def test_a_locus_keeping_half_of_its_callable_columns_is_not_warned_of(self):
        for row, warned in [("a1 NNNNNACGTA", False), ("a1 NNNNNNCGTA", True)]:
            with self.subTest(row), tempfile.TemporaryDirectory() as folder:
                path = write(f"{folder}/h.fa", fasta(f"{row}\na2 ACGTACGTAA\nb1 ACGAACGTAA\n"
                                                     "b2 ACGTACGTAA\no ACGTACGTAA"))
                pops = write(f"{folder}/p.tsv", ONE_OUTGROUP.replace("a3\tA\n", ""))
                status, error = run(["--populations", pops, "--out", f"{folder}/out",
                                     "--max-missing", "1", path])
            self.assertEqual((status, "warning: locus h keeps" in error), (0, warned), error)

    def test_filtering_names_the_sequences_left_out(self):
        with tempfile.TemporaryDirectory() as folder:
            path = write(f"{folder}/l.fa",
                         fasta("a1 NNNA\na2 ACGA\na3 NNGA\na4 ACGT\nb1 ACGT\nb2 NCGT\no ACGT"))
            self.assertEqual(run(["--populations", write(f"{folder}/p.tsv", ONE_OUTGROUP + "a4\tA\n"), "--out",
                                  folder, "--max-missing", "0.25", path])[0], 0)
            row = support.read(f"{folder}/filtering.tsv").splitlines()[1].split("\t")
        self.assertEqual(row[4:6], ["2", "a1,a3"])

    def test_help_gives_the_usage_and_the_rules_in_order(self):
        done = subprocess.run(["/usr/bin/python3", SCRIPT, "--help"], stdout=subprocess.PIPE, text=True)
        self.assertEqual(done.returncode, 0)
        self.assertIn("--vcf CALLS.vcf.gz --bed LOCI.bed", done.stdout)
        rules = [done.stdout.index(f"  {n}. ") for n in range(1, 6)]
        self.assertEqual(rules, sorted(rules))


VCF_HEADER = """##fileformat=VCFv4.2
##contig=<ID=c1,length=1000>
##contig=<ID=c2,length=1000>
##INFO=<ID=END,Number=1,Type=Integer,Description="End position">
##FILTER=<ID=q10,Description="low quality">
##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">
#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\t"""


def indexed_vcf(folder, samples, rows):
    """A bgzipped, indexed VCF of the samples and the rows (whitespace-separated fields)."""
    text = VCF_HEADER + "\t".join(samples) + "\n" + "".join(
        "\t".join(r.split()) + "\n" for r in rows)
    path = write(os.path.join(folder, "calls.vcf"), text)
    return pysam.tabix_index(path, preset="vcf", force=True)


class Vcf(unittest.TestCase):
    # Region c1:10-16 (positions 11 to 16, 1-based). Samples: a1 (A), x (not listed),
    # b1 (B), o (outgroup, haploid). The first site is polarised against the reference.
    ROWS = ["c1 5  . A T   . PASS . GT 0/1 0/0 1/1 0",     # outside the region
            "c1 11 . G C   . PASS . GT 1/1 0/1 0|1 1",     # ancestral C (the alternative)
            "c1 12 . A T   . q10  . GT 0/1 0/0 0/1 0",     # filtered: dropped
            "c1 13 . AC A  . .    . GT 0/0 0/0 0/0 0",     # indel over 13-14: dropped
            "c1 15 . T G   . .    . GT 0/1 0/1 ./. 0",     # missing genotype of b1: dropped
            "c1 16 . C A,G . .    . GT 0/2 0/0 0/0 0",     # a1 carries G: segregating
            "c2 3  . G A   . .    . GT 0/1 0/0 0/1 .",
            "c2 4  . C T   . .    . GT 1/1 0/0 0/0 1",
            "c2 5  . G *   . .    . GT 0/1 0/0 0/0 0"]    # * is no base: a1 misses 5

    def convert(self, folder, bed, pops="a1\tA\nb1\tB\no\toutgroup\n", extra=()):
        vcf = indexed_vcf(folder, ["a1", "x", "b1", "o"], self.ROWS)
        out = os.path.join(folder, "out")
        status, error = run(["--populations", write(f"{folder}/p.tsv", pops), "--out", out,
                             "--vcf", vcf, "--bed", write(f"{folder}/l.bed", bed), *extra])
        return status, error, out

    def test_records_filters_indels_and_missing_genotypes(self):
        with tempfile.TemporaryDirectory() as folder:
            # b1 misses 4 of the 6 columns of r1.
            status, error, out = self.convert(folder, "c1\t10\t16\tr1\nc2\t0\t5\n",
                                              extra=("--max-missing", "0.7"))
            self.assertEqual(status, 0, error)
            samples = support.read(f"{out}/samples.ms")
            filtering = support.read(f"{out}/filtering.tsv").splitlines()[1:]
        # r1: sites 11 and 16 (16 of two bases, C and G, with the outgroup's C); the first
        # sequence of b1 carries the reference G, derived.
        # c2:0-5: the outgroup misses position 3, a1 position 5; at 4 B carries the derived C.
        self.assertEqual(samples, f"\n{SLASH}\nsegsites: 2\npositions: 0.2500 0.7500\n00\n01\n10\n00\n"
                         f"\n{SLASH}\nsegsites: 1\npositions: 0.8333\n0\n0\n1\n1\n")
        self.assertEqual([row.split("\t")[:4] + row.split("\t")[6:12] for row in filtering],
                         [["r1", "6", "5", "1", "4", "0", "0", "2", "2", "2"],
                          ["c2:0-5", "5", "5", "1", "2", "0", "0", "3", "2", "2"]])

    def test_a_region_without_records_is_the_reference(self):
        with tempfile.TemporaryDirectory() as folder:
            status, error, out = self.convert(folder, "c2\t100\t120\tempty\n")
            self.assertEqual(status, 0, error)
            self.assertEqual(support.read(f"{out}/loci.tsv").splitlines()[1],
                             "empty\t20\t2\t2\t0\t0.0")

    def test_refusals(self):
        cases = [("c1\t10\t16\n", "a1\tA\nb1\tB\n", "calls.vcf.gz: no sample listed as outgroup"),
                 ("c3\t10\t16\n", None, "l.bed line 1: c3 cannot be read"),
                 ("c1\t10\n", None, "l.bed line 1: expected chrom, start and end"),
                 ("c1\t10\t10\n", None, "l.bed line 1: region c1:10-10 is empty"),
                 ("c1\t0\t5\tx\nc1\t5\t9\tx\n", None, "l.bed line 2: locus name 'x' already given"),
                 ("c1\t10\t16\nc2\t0\t5\nc1\t0\t11\n", None,
                  "l.bed line 3: region c1:0-11 overlaps c1:10-16 of line 1; its sites would be"
                  " counted twice"),
                 ("c2\t0\t5\nc2\t3\t4\n", None, "l.bed line 2: region c2:3-4 overlaps c2:0-5 of line 1"),
                 ("c1\t10\t16\nc2\t990\t1001\n", None,
                  "l.bed line 2: region c2:990-1001 goes past the end of c2 (1000 bases in"),
                 ("c1\t10\t16\n", "a1\tA\nz1\tA\nb1\tB\no\toutgroup\n",
                  "p.tsv: 1 listed name has no sample in "),
                 ("c1\t10\t16\n", "o\toutgroup\n" + "".join(f"z{i}\tA\n" for i in range(7)),
                  "p.tsv: 7 listed names have no sample in ")]
        for bed, pops, message in cases:
            with self.subTest(message), tempfile.TemporaryDirectory() as folder:
                status, error, out = self.convert(folder, bed, *([pops] if pops else []))
                self.assertEqual(status, 1)
                self.assertIn(message, error)
                self.assertNotIn("Traceback", error)
                self.assertFalse(os.path.exists(out))
        self.assertIn("calls.vcf.gz: 'z0', 'z1', 'z2', 'z3', 'z4' and 2 more\n", error)

    def test_a_position_without_record_is_missing_in_an_all_sites_vcf(self):
        # part: no record at 1, 2, 6 and 7; nocall: one record, no genotype called; empty:
        # no record. Columns: locus, missing_column, length, locus_left_out.
        self.ROWS = self.ROWS + ["c2 50 . G A . . . GT ./. ./. ./. ."]
        bed = "c2\t0\t7\tpart\nc2\t49\t50\tnocall\nc2\t100\t120\tempty\n"
        nocall = ["nocall", "1", "0", "fewer than 2 sequences of A"]
        cases = [("absent positions are the reference", (),
                  [["part", "2", "5", ""], nocall, ["empty", "0", "20", ""]]),
                 ("absent positions are missing", ("--all-sites",),
                  [["part", "6", "1", ""], nocall,
                   ["empty", "20", "0", "fewer than 2 sequences of A"]])]
        for what, extra, rows in cases:
            with self.subTest(what), tempfile.TemporaryDirectory() as folder:
                status, error, out = self.convert(folder, bed, extra=("--max-missing", "0.8", *extra))
                self.assertEqual(status, 0, error)
                filtering = [r.split("\t") for r in support.read(f"{out}/filtering.tsv").splitlines()]
                kept = [r.split("\t")[0] for r in support.read(f"{out}/loci.tsv").splitlines()[1:]]
            self.assertEqual([[r[0], r[6], r[9], r[12]] for r in filtering[1:]], rows)
            self.assertEqual(kept, [r[0] for r in rows if not r[3]])

    def test_an_index_of_another_file_is_refused_in_one_line(self):
        # The index of the VCF before a record was added or removed, or of another VCF,
        # as .tbi or .csi: one line on standard error, and no locus read from it.
        cases = [("a record more on c1", self.ROWS[:6] + ["c1 17 . A T . . . GT 0/1 0/0 0/0 0"]
                  + self.ROWS[6:], ".tbi"),
                 ("a record less on c1", self.ROWS[1:], ".tbi"),
                 ("the last record less", self.ROWS[:-1], ".tbi"),
                 ("another file's records", self.ROWS[6:] + ["c3 9 . A T . . . GT 0/1 0/0 0/0 0"],
                  ".csi")]
        for what, rows, suffix in cases:
            with self.subTest(what), tempfile.TemporaryDirectory() as folder:
                os.mkdir(f"{folder}/other")
                other = indexed_vcf(f"{folder}/other", ["a1", "x", "b1", "o"], rows)
                if suffix == ".csi":
                    pysam.tabix_index(other, preset="vcf", force=True, csi=True)
                vcf = indexed_vcf(folder, ["a1", "x", "b1", "o"], self.ROWS)
                os.remove(vcf + ".tbi")
                os.rename(other + suffix, vcf + suffix)
                done = subprocess.run(["/usr/bin/python3", SCRIPT, "--populations",
                                       write(f"{folder}/p.tsv", "a1\tA\nx\tA\nb1\tB\no\toutgroup\n"),
                                       "--out", f"{folder}/out", "--vcf", vcf, "--bed",
                                       write(f"{folder}/l.bed", "c1\t10\t16\nc2\t0\t5\n")],
                                      stderr=subprocess.PIPE, text=True, timeout=60)
                self.assertEqual(done.returncode, 1)
                self.assertEqual(done.stderr, f"observed_data.py: {vcf}: cannot read it: its index"
                                 f" {vcf}{suffix} does not belong to it (or is damaged); index it"
                                 " again with tabix -p vcf\n")
                self.assertFalse(os.path.exists(f"{folder}/out"))

    def test_refusals_of_records(self):
        cases = [(["c1 11 . G C . . . GT 0/1 0 1/1 0", "c1 12 . G C . . . GT 0/1 0/1 1/1 0"],
                  "sample 'x' has calls of [1, 2] alleles"),
                 (["c1 11 . G C . . . GT 0/1 0/0 1/1 0", "c1 11 . G T . . . GT 0/1 0/0 1/1 0"],
                  "calls.vcf.gz: c1:11: two records at one position"),
                 (["c1 11 . G <NON_REF> . . END=14 GT 0/0 0/0 0/0 0"],
                  "calls.vcf.gz: c1:11: a record covering 4 positions")]
        for rows, message in cases:
            with self.subTest(message), tempfile.TemporaryDirectory() as folder:
                self.ROWS = rows
                pops = "a1\tA\nx\tA\nb1\tB\no\toutgroup\n"
                status, error, out = self.convert(folder, "c1\t10\t16\n", pops)
                self.assertEqual(status, 1)
                self.assertIn(message, error)

    def test_an_unindexed_vcf_is_refused(self):
        with tempfile.TemporaryDirectory() as folder:
            vcf = indexed_vcf(folder, ["a1", "b1", "o"], [])
            os.remove(vcf + ".tbi")
            status, error = run(["--populations", write(f"{folder}/p.tsv", POPS), "--out",
                                 f"{folder}/out", "--vcf", vcf, "--bed", write(f"{folder}/l.bed", "c1\t0\t9\n")])
        self.assertEqual(status, 1)
        self.assertIn("calls.vcf.gz: no index", error)


GOOD = fasta("a1 ACGT\na2 ACGA\nb1 TCGT\nb2 ACGT\no ACGT")

# (what, populations file, {file: text}, message): each refused with status 1.
REFUSALS = [
    ("a name listed twice", POPS + "a1\tB\n", {},
     "p.tsv line 8: 'a1' is listed twice (first on line 1)"),
    ("a population other than A, B, outgroup", "a1\tA\nb1\tC\n", {},
     "p.tsv line 2: population 'C' of 'b1'; give A, B or outgroup"),
    ("a line of three columns", "a1\tA\tx\n", {}, "p.tsv line 1: expected two tab-separated columns"),
    ("sequences of unequal length", POPS, {"l2.fa": fasta("a1 ACGT\nb1 ACG\no ACGT")},
     "l2.fa: sequence 'b1' has 3 columns, 'a1' has 4"),
    ("a name twice in a file", POPS, {"l2.fa": fasta("a1 ACGT\na1 ACGA\no ACGT")},
     "l2.fa: sequence 'a1' appears twice"),
    ("an empty file", POPS, {"l2.fa": ""}, "l2.fa: empty file"),
    ("an empty gzip file", POPS, {"l2.fa.gz": ""}, "l2.fa.gz: empty file"),
    ("a file that is not FASTA", POPS, {"l2.fa": "a1 ACGT\n"}, "l2.fa: not FASTA"),
    ("a locus without an outgroup sequence", POPS, {"l2.fa": fasta("a1 ACGT\nb1 ACGT\nx ACGT")},
     "l2.fa: no sequence listed as outgroup"),
    ("a character that is not a base or a missing code", POPS,
     {"l2.fa": fasta("a1 ACGT\nb1 AC.T\no ACGT")},
     "l2.fa: sequence 'b1', column 3: character '.' is not a base"),
    ("a character outside ASCII", POPS, {"l2.fa": fasta("a1 ACGT\nb1 ACGT\no ACGé")},
     "l2.fa: sequence 'o', column 4: character 'é'"),
    ("two files of one locus name", POPS, {"d/loc.fa": GOOD},
     "d/loc.fa: locus name 'loc' already given by"),
    ("a listed name in no file", POPS, {}, "p.tsv: 2 listed names have no sequence in the FASTA"
     " files: 'a3', 'o2'"),
    ("no locus kept", ONE_OUTGROUP.replace("a3\tA\n", ""), {"l2.fa": fasta("a1 ACGT\nb1 ACGT\nb2 ACGT\no ACGT"),
                             "l3.fa": fasta("a1 NNNN\na2 NNNN\nb1 ACGT\nb2 ACGT\no ACGT")},
     "no locus is kept (loc: fewer than 2 sequences of B; l2: fewer than 2 sequences of A;"
     " l3: fewer than 2 sequences of A)"),
]


class Refusals(unittest.TestCase):
    def test_bad_input_is_refused_and_the_folder_left_as_it_was(self):
        for what, pops, files, message in REFUSALS:
            with self.subTest(what), tempfile.TemporaryDirectory() as folder:
                out = os.path.join(folder, "out")
                os.makedirs(out)
                write(f"{out}/samples.ms", "earlier run\n")
                os.makedirs(f"{folder}/d")
                paths = [write(f"{folder}/loc.fa", GOOD if "no locus" not in what
                               else fasta("a1 ACGT\na2 ACGT\nb1 ACGT\no ACGT"))]
                paths += [write(f"{folder}/{name}", text) for name, text in files.items()]
                status, error = run(["--populations", write(f"{folder}/p.tsv", pops),
                                     "--out", out] + paths)
                self.assertEqual(status, 1)
                self.assertIn(message, error)
                self.assertEqual(os.listdir(out), ["samples.ms"])
                self.assertEqual(support.read(f"{out}/samples.ms"), "earlier run\n")

    def test_the_exit_status_of_the_command(self):
        with tempfile.TemporaryDirectory() as folder:
            bad = subprocess.run(["/usr/bin/python3", SCRIPT, "--populations", f"{folder}/none.tsv",
                                  "--out", folder, f"{folder}/l.fa"], stderr=subprocess.PIPE, text=True)
            usages = [["--out", folder, "l.fa"], ["--populations", "p", "l.fa"],
                      ["--populations", "p", "--out", folder],
                      ["--populations", "p", "--out", folder, "--vcf", "c.vcf.gz"],
                      ["--populations", "p", "--out", folder, "--vcf", "c", "--bed", "b", "l.fa"],
                      ["--populations", "p", "--out", folder, "--max-missing", "1.5", "l.fa"],
                      ["--populations", "p", "--out", folder, "--min-sequences", "1", "l.fa"],
                      ["--populations", "p", "--out", folder, "--all-sites", "l.fa"],
                      ["--populations", "p", "--out", folder, "--missing", "pairwise", "l.fa"],
                      ["--populations", "p", "--out", folder, "--seed", "x", "l.fa"]]
            usage = subprocess.run(["/usr/bin/python3", SCRIPT] + usages[0], stderr=subprocess.DEVNULL)
            statuses = [self.usage_status(u) for u in usages[1:]]
            self.assertEqual(os.listdir(folder), [])
        self.assertEqual(bad.returncode, 1)
        self.assertIn("none.tsv: cannot read", bad.stderr)
        self.assertEqual([usage.returncode] + statuses, [2] * len(usages))

    @staticmethod
    def usage_status(args):
        with contextlib.redirect_stderr(io.StringIO()):
            try:
                observed_data.parse_arguments(args)
            except SystemExit as end:
                return end.code
        return 0


def scrm_loci(seed):
    """scrm samples of three loci with their own sizes (even, for diploid samples)."""
    loci = [{"nA": 6, "nB": 4, "length": 120, "theta": 6},
            {"nA": 4, "nB": 8, "length": 90, "theta": 0.001},
            {"nA": 10, "nB": 6, "length": 200, "theta": 10}]
    for i, l in enumerate(loci):
        n = l["nA"] + l["nB"]
        out = subprocess.run(["scrm", str(n), "1", "-t", str(l["theta"]), "-I", "2", str(l["nA"]),
                              str(l["nB"]), "1.0", "-seed", str(seed + i)],
                             stdout=subprocess.PIPE, text=True, check=True).stdout
        l["block"] = ms_blocks.split_blocks(out)[0]
        l["haplotypes"] = l["block"][2:] if l["block"][0] != "segsites: 0" else [""] * n
    return loci


def columns_of(locus, rng):
    """Per column of the locus: (ancestral, derived, index of the segregating site or None);
    segregating sites in order among monomorphic columns of random bases."""
    segregating = len(locus["haplotypes"][0])
    chosen = sorted(rng.sample(range(locus["length"]), segregating))
    sites = {c: i for i, c in enumerate(chosen)}
    columns = []
    for c in range(locus["length"]):
        ancestral, derived = rng.sample("ACGT", 2)
        columns.append((ancestral, derived, sites.get(c)))
    return columns


def base(column, haplotype):
    ancestral, derived, site = column
    return derived if site is not None and haplotype[site] == "1" else ancestral


def as_fasta(locus, columns, rng):
    """A and B interleaved in file order, an unlisted sequence, the outgroup ancestral."""
    names = [f"a{j}" for j in range(locus["nA"])] + [f"b{j}" for j in range(locus["nB"])]
    rows = [(n, "".join(base(c, h) for c in columns)) for n, h in zip(names, locus["haplotypes"])]
    a, b = rows[:locus["nA"]], rows[locus["nA"]:]
    order = sorted([(0, i, r) for i, r in enumerate(a)] + [(1, i, r) for i, r in enumerate(b)],
                   key=lambda t: t[1] * 2 + t[0])
    rows = [r for _, _, r in order] + [("o", "".join(c[0] for c in columns)),
                                       ("stray", "".join(rng.choice("ACGT") for _ in columns))]
    return "".join(f">{n} a description\n{s}\n" for n, s in rows)


def as_vcf_rows(locus, columns, chrom, start, rng):
    """Records at the segregating sites (reference allele ancestral or derived at random) and
    at some monomorphic ones; diploid samples of two sequences; the outgroup haploid."""
    rows = []
    for c, column in enumerate(columns):
        ancestral, derived, site = column
        if site is None and rng.random() < 0.7:
            continue
        reference = rng.choice([ancestral, derived]) if site is not None else ancestral
        alleles = [reference] + ([derived if reference == ancestral else ancestral]
                                 if site is not None else [])
        calls = [base(column, h) for h in locus["haplotypes"]]
        gts = [f"{alleles.index(calls[i])}/{alleles.index(calls[i + 1])}"
               for i in range(0, len(calls), 2)]
        rows.append(f"{chrom} {start + c + 1} . {reference} {','.join(alleles[1:]) or '.'} . PASS . GT "
                    + " ".join(gts + [str(alleles.index(ancestral))]))
    return rows


def abcstat(folder, files):
    os.makedirs(folder)
    for name, text in files.items():
        write(os.path.join(folder, name), text)
    done = subprocess.run([os.path.join(support.BIN, "spstats"), "spinput.txt", "out.txt"],
                          cwd=folder, stdout=subprocess.DEVNULL)
    assert done.returncode == 0, support.read(os.path.join(folder, "error.txt"))
    return support.read(os.path.join(folder, "ABCstat.txt"))


class RoundTrip(unittest.TestCase):
    def test_fasta_and_vcf_of_scrm_samples_give_the_statistics_of_the_samples(self):
        rng = random.Random(5)
        loci = scrm_loci(11)
        self.assertTrue(all(len(l["haplotypes"][0]) <= l["length"] for l in loci))
        self.assertEqual(len(loci[1]["haplotypes"][0]), 0)
        original = "".join(f"\n{SLASH}\n" + "".join(line + "\n" for line in l["block"]) for l in loci)
        with tempfile.TemporaryDirectory() as folder:
            expected = abcstat(f"{folder}/ms", {"samples.ms": original, "spinput.txt":
                                                formats.run_description(loci, 1, "samples.ms")})
            names = [f"a{j}" for j in range(max(l["nA"] for l in loci))]
            names += [f"b{j}" for j in range(max(l["nB"] for l in loci))]
            pops = "".join(f"{n}\t{n[0].upper()}\n" for n in names) + "o\toutgroup\n"
            write(f"{folder}/pops.tsv", pops)
            paths, rows, bed = [], [], ""
            for i, locus in enumerate(loci):
                columns = columns_of(locus, rng)
                paths.append(write(f"{folder}/locus{i}.fa.gz" if i % 2 else f"{folder}/locus{i}.fa",
                                   as_fasta(locus, columns, rng)))
                # The loci on c1 apart from one another; one sample list, so sizes are the
                # largest and the missing sequences of the smaller loci are missing genotypes.
                rows += self.vcf_rows_with_sizes(locus, columns, 300 * i, rng, loci)
                bed += f"c1\t{300 * i}\t{300 * i + locus['length']}\tlocus{i}\n"
            self.assertEqual(run(["--populations", f"{folder}/pops.tsv", "--out", f"{folder}/fa"]
                                 + paths)[0], 0)
            vcf_samples = [f"a{j}" for j in range(5)] + [f"b{j}" for j in range(4)] + ["o"]
            vcf = indexed_vcf(folder, vcf_samples, rows)
            pops_vcf = "".join(f"{n}\t{n[0].upper()}\n" for n in vcf_samples[:-1]) + "o\toutgroup\n"
            write(f"{folder}/pops_vcf.tsv", pops_vcf)
            # Sequences beyond a locus's sizes are missing at its records: left out by a
            # limit of 0, the others have no missing data.
            self.assertEqual(run(["--populations", f"{folder}/pops_vcf.tsv", "--out", f"{folder}/vcf",
                                  "--vcf", vcf, "--bed", write(f"{folder}/loci.bed", bed),
                                  "--max-missing", "0"])[0], 0)
            from_fasta = abcstat(f"{folder}/fa/run", self.files_of(f"{folder}/fa"))
            from_vcf = abcstat(f"{folder}/vcf/run", self.files_of(f"{folder}/vcf"))
        self.assertEqual(from_fasta, expected)
        self.assertEqual(from_vcf, expected)

    @staticmethod
    def files_of(folder):
        return {n: support.read(os.path.join(folder, n)) for n in ("samples.ms", "spinput.txt")}

    @staticmethod
    def vcf_rows_with_sizes(locus, columns, start, rng, loci):
        """Rows of the locus for 5 A and 4 B samples: samples beyond its sizes missing."""
        rows = as_vcf_rows(locus, columns, "c1", start, rng)
        a, b = locus["nA"] // 2, locus["nB"] // 2
        padded = []
        for row in rows:
            fields = row.split()
            gts = fields[9:]
            gts = gts[:a] + ["./."] * (5 - a) + gts[a:a + b] + ["./."] * (4 - b) + gts[-1:]
            padded.append(" ".join(fields[:9] + gts))
        return padded


if __name__ == "__main__":
    unittest.main()
