"""Merging the chunks of a model into its reference table and its spectra, with the
refusals of incomplete or misnumbered chunks; slicing the prior table; checking blocks."""

import copy
import os
import tempfile
import unittest

import yaml

import support
import merge
import simulate

CONFIG = yaml.safe_load(support.read(os.path.join(support.HERE, "tiny.yaml")))
CONFIG.update(replicates=3, chunk_size=2)  # chunks of iso: [0, 1] and [2]


def abcstat(numbers, header=None):
    """An ABCstat.txt as spstats writes it: an empty line, the header, rows without a final
    line feed; row values are the row number plus the column index."""
    header = header or merge.ABCSTAT_HEADER
    rows = ["\t".join([str(n)] + [f"{n + c}." + "0" * (3 if c < 12 else 7) for c in range(31)])
            for n in numbers]
    return "\n" + "\t".join(header) + "".join("\n" + r for r in rows)


def params(replicates):
    names = "theta rho N1 N2 Na Tsplit".split()
    return "replicate\t" + "\t".join(names) + "\n" + "".join(
        f"{r}" + "".join(f"\t0.{r}{i}" for i in range(6)) + "\n" for r in replicates)


def prop(values):
    return "star prop \n" + "".join(f"* {v}\n" for v in values)


def write_chunk(folder, files):
    os.makedirs(folder, exist_ok=True)
    for name, text in files.items():
        with open(f"{folder}/{name}", "w") as f:
            f.write(text)


GOOD = [
    {"ABCstat.txt": abcstat([0, 1]), "params.tsv": params([0, 1]), "prop": prop([0.5, 0.01]),
     "spectra.txt": "1 0 2 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 3 \n" * 2
                    + "0 1 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 \n" * 2},
    {"ABCstat.txt": abcstat([0]), "params.tsv": params([2]), "prop": prop([1e-05]),
     "spectra.txt": "0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 7 \n" * 2},
]


class Merge(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dirs = [f"{self.tmp.name}/{i}" for i in range(2)]

    def tearDown(self):
        self.tmp.cleanup()

    def merge_with(self, chunks, what="table"):
        for folder, files in zip(self.dirs, chunks):
            write_chunk(folder, files)
        if what == "table":
            return merge.table_rows(CONFIG, "iso", self.dirs)
        return merge.spectra_rows(CONFIG, "iso", self.dirs)

    def test_rows_join_parameters_proportion_and_statistics_in_replicate_order(self):
        rows = self.merge_with(GOOD)
        self.assertEqual([r[:2] for r in rows], [["iso", "0"], ["iso", "1"], ["iso", "2"]])
        self.assertEqual(rows[2][2:8], [f"0.2{i}" for i in range(6)])
        self.assertEqual([r[8] for r in rows], ["0.5", "0.01", "1e-05"])
        # The statistics of chunk 1's row 0 belong to global replicate 2.
        self.assertEqual(rows[2][9:11], ["0.000", "1.000"])
        self.assertEqual(len(rows[0]), len(merge.table_header("iso")))
        text = merge.tsv(merge.table_header("iso"), rows)
        self.assertTrue(text.startswith("model\treplicate\ttheta\t") and text.endswith("\n"))

    def test_values_that_are_not_finite_are_written_as_r_reads_them(self):
        chunk = copy.deepcopy(GOOD[1])
        chunk["ABCstat.txt"] = chunk["ABCstat.txt"].replace("\t30.0000000", "\t-nan").replace(
            "\t29.0000000", "\tinf")
        row = self.merge_with([GOOD[0], chunk])[2]
        self.assertEqual(row[-3:], ["28.0000000", "Inf", "NaN"])

    def test_incomplete_or_misnumbered_chunks_are_refused(self):
        two_headers = abcstat([0]) + "\n" + "\t".join(merge.ABCSTAT_HEADER)
        cases = [
            ("ABCstat.txt", abcstat([0]), "has 1 rows for 2 replicates"),
            ("ABCstat.txt", abcstat([0, 1, 2]), "has 3 rows for 2 replicates"),
            ("ABCstat.txt", abcstat([1, 2]), "row 0 is numbered '1'"),
            ("ABCstat.txt", abcstat([0, 0]), "row 1 is numbered '0'"),
            ("ABCstat.txt", two_headers, "row 1 is numbered 'dataset'"),
            ("ABCstat.txt", abcstat([0, 1])[1:], "does not begin with an empty line"),
            ("ABCstat.txt", abcstat([0, 1], merge.ABCSTAT_HEADER[:-1]), "header"),
            ("ABCstat.txt", abcstat([0, 1])[:-3], "row 1 has '31.0000' for corr_pi"),
            ("ABCstat.txt", abcstat([0, 1])[:-11], "row 1 has 31 cells"),
            ("params.tsv", params([1, 2]), "does not hold replicates 0..1"),
            ("prop", prop([0.5]), "prop has 1 rows for 2 replicates"),
        ]
        for name, text, message in cases:
            with self.subTest(message=message):
                chunk = dict(GOOD[0], **{name: text})
                with self.assertRaises(merge.MergeError) as raised:
                    self.merge_with([chunk, GOOD[1]])
                self.assertIn(message, str(raised.exception))
                self.assertIn(self.dirs[0], str(raised.exception))

    def test_a_missing_chunk_folder_is_refused(self):
        self.merge_with(GOOD)
        with self.assertRaises(merge.MergeError):
            merge.table_rows(CONFIG, "iso", self.dirs[:1])

    def test_spectra_are_summed_over_the_loci_of_each_replicate(self):
        header, rows = self.merge_with(GOOD, "spectra")
        self.assertEqual(header[:4], ["model", "replicate", "s0_0", "s0_1"])
        self.assertEqual(header[-1], "s4_3")
        self.assertEqual(rows[0][:5], ["iso", "0", "2", "0", "4"])
        self.assertEqual(rows[0][-1], "6")
        self.assertEqual(rows[1][2:4], ["0", "2"])
        self.assertEqual(rows[2][-1], "14")

    def test_short_or_malformed_spectra_are_refused(self):
        line = GOOD[0]["spectra.txt"].split("\n")[0]
        cases = [("\n".join([line] * 3) + "\n", "has 3 lines for 2 replicates of 2 loci"),
                 ("\n".join([line] * 4), "does not end with a line feed"),
                 ("\n".join([line[:-4]] * 4) + "\n", "is not 20 counts")]
        for text, message in cases:
            with self.subTest(message=message):
                with self.assertRaises(merge.MergeError) as raised:
                    self.merge_with([dict(GOOD[0], **{"spectra.txt": text}), GOOD[1]], "spectra")
                self.assertIn(message, str(raised.exception))


class PriorSlice(unittest.TestCase):
    TABLE = prop([0.1, 0.2, 0.3, 0.4])

    def test_a_chunk_gets_the_rows_of_its_global_replicates(self):
        self.assertEqual(simulate.slice_prior(self.TABLE, range(1, 3), 4), prop([0.2, 0.3]))

    def test_a_prior_table_of_the_wrong_size_or_form_is_refused(self):
        cases = [(self.TABLE, 5, "4 rows for the 5 replicates"),
                 (self.TABLE[:-1], 4, "no line feed"),
                 (self.TABLE.replace("* 0.3", "0.3"), 4, "row 2"),
                 ("star prop\n* 1\n", 1, "first line")]
        for text, total, message in cases:
            with self.subTest(message=message):
                with self.assertRaises(simulate.SimulationError) as raised:
                    simulate.slice_prior(text, range(0, 1), total)
                self.assertIn(message, str(raised.exception))


class Blocks(unittest.TestCase):
    LOCUS = {"nA": 2, "nB": 1, "length": 3}

    def test_blocks_of_scrm_output_are_split_and_checked(self):
        output = ("scrm 3 2 -t 1\n7\n\n//\nsegsites: 2\npositions: 0.1 0.2\n10\n01\n11\n"
                  "\n//\nsegsites: 0\n\n")
        blocks = simulate.split_blocks(output)
        self.assertEqual(blocks, [["segsites: 2", "positions: 0.1 0.2", "10", "01", "11"],
                                  ["segsites: 0"]])
        for block in blocks:
            self.assertEqual(simulate.check_block(block, self.LOCUS, "test"), block)

    def test_blocks_the_readers_would_misread_are_refused(self):
        long_positions = "positions:" + " 0.5" * (simulate.MAX_LINE // 4)
        cases = [(["segsites: 1", "positions: 0.5", "1", "0"], "4 lines"),
                 (["positions: 0.5"], "without a segsites line"),
                 (["segsites: 4", "positions: 1 2 3 4", "0101", "0011", "1000"],
                  "4 segregating sites at a locus of 3 sites"),
                 (["segsites: 2", "positions: 0.1 0.2", "10", "0", "11"], "not 2 characters"),
                 (["segsites: 2", "positions: 0.1 0.2", "10", "0a", "11"], "not 2 characters"),
                 (["segsites: 1", long_positions, "1", "0", "1"], "longer than")]
        for block, message in cases:
            with self.subTest(message=message):
                with self.assertRaises(simulate.SimulationError) as raised:
                    simulate.check_block(block, self.LOCUS, "test")
                self.assertIn(message, str(raised.exception))


if __name__ == "__main__":
    unittest.main()
