"""Merging the chunks of a model into its reference table and its spectra, with the
refusals of incomplete or misnumbered chunks and the count of saturated replicates; slicing
checking blocks; the output of a simulation call; the parameters of a later
chunk."""

import contextlib
import copy
import io
import json
import os
import sys
import tempfile
import unittest

import yaml

import support
import chunk_merge
import chunk_replicates
import downsampling
import errors
import formats
import merge
import ms_blocks
import scrm_process
import study_object

MERGE = os.path.join(support.WORKFLOW, "scripts", "merge.py")
CONFIG = yaml.safe_load(support.read(os.path.join(support.HERE, "tiny.yaml")))
CONFIG.update(replicates=3, chunk_size=2)  # chunks of iso: [0, 1] and [2]
STUDY = study_object.from_config(CONFIG)


def outputs_options(what, out, summary):
    """The options naming a merge's outputs: the table and the summary, or the spectra."""
    return ["--out-table", out, "--out-summary", summary] if what == "table" else ["--out", out]


def abcstat(numbers, header=None):
    """An ABCstat.txt as spstats writes it: an empty line, the header, rows without a final
    line feed; row values are the row number plus the column index."""
    header = header or formats.ABCSTAT_HEADER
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


def saturated(rows):
    return "".join(f"{r}\n" for r in [formats.SATURATED_HEADER] + rows)


GOOD = [
    {"ABCstat.txt": abcstat([0, 1]), "params.tsv": params([0, 1]), "prop": prop([0.5, 0.01]),
     "spectra.txt": "1 0 2 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 3 \n" * 2
                    + "0 1 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 \n" * 2,
     "saturated.tsv": saturated([])},
    {"ABCstat.txt": abcstat([0]), "params.tsv": params([2]), "prop": prop([1e-05]),
     "spectra.txt": "0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 7 \n" * 2,
     "saturated.tsv": saturated([])},
]


class Merge(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dirs = [f"{self.tmp.name}/{i}" for i in range(2)]

    def tearDown(self):
        self.tmp.cleanup()

    def merge_with(self, chunks, what="table"):
        """The header and rows the merge writes, as lists of cells."""
        for folder, files in zip(self.dirs, chunks):
            write_chunk(folder, files)
        lines = (chunk_merge.table_lines if what == "table" else chunk_merge.spectra_lines)(
            STUDY, "iso", self.dirs)
        header, *rows = [line.split("\t") for line in "".join(lines).split("\n")[:-1]]
        return header, rows

    def test_rows_join_parameters_proportion_and_statistics_in_replicate_order(self):
        header, rows = self.merge_with(GOOD)
        self.assertEqual(header, chunk_merge.table_header(STUDY, "iso"))
        self.assertEqual([r[:2] for r in rows], [["iso", "0"], ["iso", "1"], ["iso", "2"]])
        self.assertEqual(rows[2][2:8], [f"0.2{i}" for i in range(6)])
        self.assertEqual([r[8] for r in rows], ["0.5", "0.01", "1e-05"])
        # The statistics of chunk 1's row 0 belong to global replicate 2.
        self.assertEqual(rows[2][9:11], ["0.000", "1.000"])
        self.assertEqual([len(r) for r in rows], [len(header)] * 3)
        self.assertEqual(header[:3], ["model", "replicate", "theta"])

    def test_values_that_are_not_finite_are_written_as_r_reads_them(self):
        chunk = copy.deepcopy(GOOD[1])
        chunk["ABCstat.txt"] = chunk["ABCstat.txt"].replace("\t30.0000000", "\t-nan").replace(
            "\t29.0000000", "\tinf")
        row = self.merge_with([GOOD[0], chunk])[1][2]
        self.assertEqual(row[-3:], ["28.0000000", "Inf", "NaN"])

    def test_incomplete_or_misnumbered_chunks_are_refused(self):
        two_headers = abcstat([0]) + "\n" + "\t".join(formats.ABCSTAT_HEADER)
        cases = [
            ("ABCstat.txt", abcstat([0]), "has 1 rows for 2 replicates"),
            ("ABCstat.txt", abcstat([0, 1, 2]), "has 3 rows for 2 replicates"),
            ("ABCstat.txt", abcstat([1, 2]), "row 0 is numbered '1'"),
            ("ABCstat.txt", abcstat([0, 0]), "row 1 is numbered '0'"),
            ("ABCstat.txt", two_headers, "row 1 is numbered 'dataset'"),
            ("ABCstat.txt", abcstat([0, 1])[1:], "does not begin with an empty line"),
            ("ABCstat.txt", abcstat([0, 1], formats.ABCSTAT_HEADER[:-1]), "header"),
            ("ABCstat.txt", abcstat([0, 1])[:-3], "row 1 has '31.0000' for corr_pi"),
            ("ABCstat.txt", abcstat([0, 1])[:-11], "row 1 has 31 cells"),
            ("params.tsv", params([1, 2]), "does not hold replicates 0..1"),
            ("params.tsv", params([0, 1])[:-1], "its last row is incomplete"),
            ("params.tsv", params([0, 1])[:-6] + "\n", "row '1' has 6 cells, expected 7"),
            ("prop", prop([0.5]), "prop has 1 rows for 2 replicates"),
            # Text where a number goes, in any cell after the replicate.
            ("params.tsv", params([0, 1]).replace("0.13", "0.1x"), "params.tsv row '1' has '0.1x' for N2"),
            ("params.tsv", params([0, 1]).replace("\t0.00", "\tnan", 1), "row '0' has 'nan' for theta"),
            ("params.tsv", params([0, 1]).replace("0.05\n", "\n"), "row '0' has '' for Tsplit"),
            ("prop", prop([0.5, "x"]), "prior table: row 1 is '* x', expected '* value'"),
        ]
        for name, text, message in cases:
            with self.subTest(message=message):
                chunk = dict(GOOD[0], **{name: text})
                with self.assertRaises(errors.TableError) as raised:
                    self.merge_with([chunk, GOOD[1]])
                self.assertIn(message, str(raised.exception))
                self.assertIn(self.dirs[0], str(raised.exception))

    def test_parameters_and_proportions_in_every_form_the_chunks_write_them_are_kept(self):
        forms = ["2", "5.0", "1e-05", "1.5e+20", "-0.25"]
        chunk = dict(GOOD[0], **{"params.tsv": params([0, 1]).replace("0.12", forms[0]).replace(
            "0.13", forms[1]).replace("0.14", forms[2]).replace("0.15", forms[3]),
            "prop": prop([forms[4], forms[2]])})
        rows = self.merge_with([chunk, GOOD[1]])[1]
        self.assertEqual(rows[1][2:9], ["0.10", "0.11"] + forms[:4] + [forms[2]])
        self.assertEqual(rows[0][8], forms[4])

    def test_the_merge_writes_every_row_and_a_last_row_that_is_whole(self):
        for folder, files in zip(self.dirs, GOOD):
            write_chunk(folder, files)
        config_path, out, summary = (f"{self.tmp.name}/{n}" for n in ("c.json", "t.tsv", "s.tsv"))
        with open(config_path, "w") as f:
            json.dump(CONFIG, f)
        status = merge.main(["merge.py", "table", "--config", config_path, "--model", "iso",
                             "--out-table", out, "--out-summary", summary] + self.dirs)
        self.assertEqual(status, 0)
        lines = support.read(out).split("\n")
        self.assertEqual(lines[-1], "")
        self.assertEqual(len(lines), 5)
        last = lines[-2].split("\t")
        self.assertEqual(last[:3] + last[-2:], ["iso", "2", "0.20", "29.0000000", "30.0000000"])
        self.assertEqual(support.read(summary), "model\tiso\nreplicates\t3\nsaturated\t0\n")

    def test_saturated_replicates_are_counted_and_bounded(self):
        # Replicate 1 has two saturated loci, replicate 2 one: two replicates of three.
        chunks = [dict(GOOD[0], **{"saturated.tsv": saturated(["1\t0\t9\t8", "1\t1\t12\t8"])}),
                  dict(GOOD[1], **{"saturated.tsv": saturated(["2\t1\t9\t8"])})]
        for folder, files in zip(self.dirs, chunks):
            write_chunk(folder, files)
        found = chunk_merge.saturated_count(chunk_merge.chunks_of(STUDY, "iso", self.dirs))
        self.assertEqual(found, 2)
        chunk_merge.check_saturated(study_object.from_config(dict(CONFIG, max_saturated=2 / 3)), "iso", found)
        with self.assertRaises(errors.TableError) as raised:
            chunk_merge.check_saturated(study_object.from_config(dict(CONFIG, max_saturated=0.5)), "iso", found)
        self.assertIn("2 of its 3 replicates (66.7 %) have a locus with more segregating sites"
                      " than sites, above max_saturated 0.5: the theta prior"
                      " ['uniform', 0.005, 0.02]", str(raised.exception))
        with self.assertRaises(errors.TableError):
            chunk_merge.check_saturated(STUDY, "iso", 1)  # the default bound, 1 %
        for text in (saturated(["7\t0\t9\t8"]), saturated([])[:-1], "x\n"):
            with self.subTest(text=text), self.assertRaises(errors.TableError):
                chunk_merge.saturated_replicates(formats.text_lines(text), range(0, 2), "chunk")

    def test_a_missing_chunk_folder_is_refused(self):
        self.merge_with(GOOD)
        for merged in (chunk_merge.table_lines, chunk_merge.spectra_lines):
            with self.subTest(merged=merged.__name__), self.assertRaises(errors.TableError):
                next(merged(STUDY, "iso", self.dirs[:1]))

    def test_spectra_are_summed_over_the_loci_of_each_replicate(self):
        header, rows = self.merge_with(GOOD, "spectra")
        self.assertEqual(header[:4], ["model", "replicate", "s0_0", "s0_1"])
        self.assertEqual(header[-1], "s4_3")
        self.assertEqual(rows[0][:5], ["iso", "0", "2", "0", "4"])
        self.assertEqual(rows[0][-1], "6")
        self.assertEqual(rows[1][2:4], ["0", "2"])
        self.assertEqual(rows[2][-1], "14")

    def test_loci_of_other_sample_sizes_are_projected_to_the_common_ones(self):
        # Locus 1 has 3 + 3 sequences: its 16 cells; the spectra are projected to 3 + 3.
        config = copy.deepcopy(CONFIG)
        config["loci"][1]["nA"] = 3
        config = study_object.from_config(config)
        locus0 = "1 0 2 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 3 "
        locus1 = "0 1 0 0 0 0 0 0 0 0 0 0 0 0 0 5 "
        chunks = [dict(GOOD[0], **{"spectra.txt": f"{locus0}\n{locus1}\n" * 2}),
                  dict(GOOD[1], **{"spectra.txt": f"{locus0}\n{locus1}\n"})]
        for folder, files in zip(self.dirs, chunks):
            write_chunk(folder, files)
        header, *rows = [l.split("\t") for l in
                         "".join(chunk_merge.spectra_lines(config, "iso", self.dirs)).split("\n")[:-1]]
        self.assertEqual((len(header), header[-1]), (2 + 16, "s3_3"))
        want = [a + b for a, b in zip(
            downsampling.project([int(c) for c in locus0.split()], (4, 3), (3, 3)),
            [int(c) for c in locus1.split()])]
        for row in rows:
            self.assertEqual(row[2:], [f"{v:.6f}" for v in want])
        self.assertAlmostEqual(sum(float(c) for c in rows[0][2:]), 6 + 6)
        # A locus line of the other locus's size is refused with the size it should have.
        write_chunk(self.dirs[1], {"spectra.txt": f"{locus0}\n{locus0}\n"})
        with self.assertRaises(errors.TableError) as raised:
            "".join(chunk_merge.spectra_lines(config, "iso", self.dirs))
        self.assertIn("a spectrum line of replicate 0 is not 16 counts", str(raised.exception))

    def test_short_or_malformed_spectra_are_refused(self):
        line = GOOD[0]["spectra.txt"].split("\n")[0]
        cases = [("\n".join([line] * 3) + "\n", "has 3 lines for 2 replicates of 2 loci"),
                 ("\n".join([line] * 4), "does not end with a line feed"),
                 ("\n".join([line[:-4]] * 4) + "\n", "is not 20 counts")]
        for text, message in cases:
            with self.subTest(message=message):
                with self.assertRaises(errors.TableError) as raised:
                    self.merge_with([dict(GOOD[0], **{"spectra.txt": text}), GOOD[1]], "spectra")
                self.assertIn(message, str(raised.exception))


    def test_a_chunk_with_several_faults_is_refused_for_the_first_file_read_whole(self):
        # The files are read side by side, yet the refusal is the one of reading params.tsv,
        # prop and ABCstat.txt each to its end in turn, whichever fault comes first.
        bad_value = abcstat([0, 1]).replace("\t5.000", "\t5.00", 1)
        cases = [
            ({"params.tsv": params([0, 1])[:-1].replace("theta", "th"),
              "prop": prop([0.5])}, "its last row is incomplete"),
            ({"params.tsv": params([1, 1])[:-6] + "\n"}, "row '1' has 6 cells"),
            ({"prop": prop([0.5]), "ABCstat.txt": bad_value}, "prop has 1 rows"),
            ({"prop": prop([0.5, 0.1]).replace("* 0.1", "0.1") + "x"}, "no line feed"),
            ({"ABCstat.txt": bad_value + abcstat([2])[-341:]}, "has 3 rows for 2"),
            ({"ABCstat.txt": bad_value, "spectra.txt": ""}, "row 0 has '5.00' for sxA_std"),
            ({"params.tsv": params([0, 2]), "prop": None}, "does not hold replicates 0..1"),
            ({"prop": None}, "No such file"),
        ]
        for files, message in cases:
            with self.subTest(message=message):
                chunk = dict(GOOD[0], **files)
                for folder, chunk_files in zip(self.dirs, [chunk, GOOD[1]]):
                    write_chunk(folder, {n: t for n, t in chunk_files.items() if t is not None})
                with contextlib.suppress(FileNotFoundError):
                    for name in [n for n, t in files.items() if t is None]:
                        os.remove(f"{self.dirs[0]}/{name}")
                with self.assertRaises((errors.TableError, OSError)) as raised:
                    "".join(chunk_merge.table_lines(STUDY, "iso", self.dirs))
                self.assertIn(message, str(raised.exception))

    def test_a_refused_merge_leaves_no_output(self):
        config_path, out, summary = (f"{self.tmp.name}/{n}" for n in ("c.json", "t.tsv", "s.tsv"))
        cases = [
            ("table", [dict(GOOD[0], **{"ABCstat.txt": abcstat([0])}), GOOD[1]],
             "has 1 rows for 2 replicates"),
            ("table", [dict(GOOD[0], **{"saturated.tsv": saturated(["1\t0\t9\t8"])}), GOOD[1]],
             "above max_saturated 0.01"),
            ("spectra", [GOOD[0], dict(GOOD[1], **{"spectra.txt": "0 1\n"})],
             "has 1 lines for 1 replicates of 2 loci"),
        ]
        with open(config_path, "w") as f:
            json.dump(CONFIG, f)
        for what, chunks, message in cases:
            with self.subTest(message=message):
                for folder, files in zip(self.dirs, chunks):
                    write_chunk(folder, files)
                with contextlib.redirect_stderr(io.StringIO()) as told:
                    status = merge.main(["merge.py", what, "--config", config_path,
                                         "--model", "iso", *outputs_options(what, out, summary)]
                                        + self.dirs)
                self.assertEqual(status, 1)
                self.assertIn(message, told.getvalue())
                self.assertEqual(sorted(os.listdir(self.tmp.name)), ["0", "1", "c.json"])


class FlatMemory(unittest.TestCase):
    """Both merges write each row as they read it: their peak memory does not grow with the
    replicates."""

    ROWS = 100_000
    # Above the peak of a merge of 4 rows: less than the text of the table of 10^5 rows
    # (about 36 MB), a tenth of its rows held as lists of strings.
    MARGIN_KIB = 8 * 1024

    @staticmethod
    def study(folder, rows, chunk_size):
        """A study of `rows` replicates of iso in equal chunks of the tiny shape, made
        fast: every chunk shares one ABCstat.txt, prop and spectra.txt."""
        config = dict(CONFIG, replicates=rows, chunk_size=chunk_size)
        chunks = study_object.from_config(config).chunk_ranges("iso")
        shared = {"ABCstat.txt": abcstat(range(chunk_size)), "prop": prop([0.5] * chunk_size),
                  "spectra.txt": GOOD[0]["spectra.txt"].split("\n")[0] + "\n",
                  "saturated.tsv": saturated([])}
        shared["spectra.txt"] *= 2 * chunk_size
        write_chunk(f"{folder}/shared", shared)
        dirs = [f"{folder}/{c}" for c in range(len(chunks))]
        for where, replicates in zip(dirs, chunks):
            write_chunk(where, {"params.tsv": params(replicates)})
            for name in shared:
                os.link(f"{folder}/shared/{name}", f"{where}/{name}")
        with open(f"{folder}/config.json", "w") as f:
            json.dump(config, f)
        return f"{folder}/config.json", dirs

    @staticmethod
    def peak_kib(what, config_path, dirs, out):
        """The merge's exit status and peak resident memory, in a process of its own."""
        return support.peak_kib([sys.executable, MERGE, what, "--config", config_path, "--model",
                                 "iso", *outputs_options(what, out, out + ".summary"), *dirs])

    def test_a_merge_of_a_hundred_thousand_rows_takes_the_memory_of_one_of_four(self):
        with tempfile.TemporaryDirectory() as tmp:
            small = self.study(f"{tmp}/small", 4, 2)
            large = self.study(f"{tmp}/large", self.ROWS, self.ROWS // 4)
            for what in ("table", "spectra"):
                with self.subTest(what=what):
                    status, floor = self.peak_kib(what, *small, f"{tmp}/small.tsv")
                    self.assertEqual(status, 0)
                    status, peak = self.peak_kib(what, *large, f"{tmp}/large.tsv")
                    self.assertEqual(status, 0)
                    with open(f"{tmp}/large.tsv") as f:
                        self.assertEqual(sum(1 for _ in f), self.ROWS + 1)
                    self.assertLess(peak, floor + self.MARGIN_KIB,
                                    f"peak {peak} KiB, {floor} KiB for 4 rows")


class Blocks(unittest.TestCase):
    LOCUS = {"nA": 2, "nB": 1, "length": 3}

    def test_blocks_of_scrm_output_are_split_and_checked(self):
        output = ("scrm 3 2 -t 1\n7\n\n//\nsegsites: 2\npositions: 0.1 0.2\n10\n01\n11\n"
                  "\n//\nsegsites: 0\n\n")
        blocks = ms_blocks.split_blocks(output)
        self.assertEqual(blocks, [["segsites: 2", "positions: 0.1 0.2", "10", "01", "11"],
                                  ["segsites: 0"]])
        for block in blocks:
            self.assertEqual(ms_blocks.check_block(block, self.LOCUS, "test"), block)
        # A "//" line ends the block before it as an empty line does, text between blocks
        # is not theirs, and the last block may end without a line feed.
        self.assertEqual(ms_blocks.split_blocks("//\nsegsites: 0\n// 1 2\nsegsites: 0\n\nnoise\n"
                                               "//\nsegsites: 1\npositions: 0.5\n1"),
                         [["segsites: 0"], ["segsites: 0"], ["segsites: 1", "positions: 0.5", "1"]])

    def test_blocks_the_readers_would_misread_are_refused(self):
        cases = [(["segsites: 1", "positions: 0.5", "1", "0"], "4 lines"),
                 (["positions: 0.5"], "without a segsites line"),
                 (["segsites: 2", "positions: 0.1 0.2", "10", "0", "11"], "not 2 characters"),
                 (["segsites: 2", "positions: 0.1 0.2", "10", "0a", "11"], "not 2 characters")]
        for block, message in cases:
            with self.subTest(message=message):
                with self.assertRaises(errors.SimulationError) as raised:
                    ms_blocks.check_block(block, self.LOCUS, "test")
                self.assertIn(message, str(raised.exception))

    def test_blocks_with_more_sites_than_the_locus_or_long_lines_are_kept(self):
        # The programs read both: spstats uses the first sites of the locus.
        saturated_block = ["segsites: 4", "positions: 1 2 3 4", "0101", "0011", "1000"]
        wide = ["segsites: 2000", "positions:" + " 0.5" * 2000, "1" * 2000, "0" * 2000,
                "01" * 1000]
        for block in (saturated_block, wide):
            self.assertEqual(ms_blocks.check_block(block, self.LOCUS, "test"), block)


class CallOutput(unittest.TestCase):
    def test_each_call_gives_what_it_wrote_alone(self):
        # The memory files are written over from their start at each call: a short output
        # after a long one, and messages after a call that wrote none, are the call's own.
        calls = [(["-c", "printf '%s\\n' long output; echo said >&2"], (0, "long\noutput\n", "")),
                 (["-c", "printf x"], (0, "x", "")),
                 (["-c", "echo no; echo first >&2; echo second >&2; exit 4"], (4, "no\n", "first\nsecond\n")),
                 (["-c", "exit 2"], (2, "", "")),
                 (["-c", "kill -9 $$"], (-9, "", ""))]
        for args, expected in calls:
            with self.subTest(args=args):
                self.assertEqual(scrm_process.call_output("/bin/sh", args), expected)

    def test_an_output_past_the_kept_size_is_given_whole_and_let_go(self):
        size = scrm_process.KEEP_BYTES + 10
        code, output, _ = scrm_process.call_output("/bin/sh", ["-c", f"head -c {size} /dev/zero"])
        self.assertEqual((code, len(output)), (0, size))
        self.assertEqual(os.fstat(scrm_process._outputs[0]).st_size, 0)
        self.assertEqual(scrm_process.call_output("/bin/sh", ["-c", "printf y"]), (0, "y", ""))


class LaterChunk(unittest.TestCase):
    def test_a_later_chunk_draws_the_parameters_of_its_replicates(self):
        config = study_object.from_config(dict(CONFIG, replicates=25, chunk_size=10))
        # island: 25..34, 35..44, 45..49
        replicates = chunk_replicates.chunk_replicates(config, "island", 2)
        self.assertEqual(list(replicates), list(range(45, 50)))
        table, drawn = chunk_replicates.params_table(config, "island", replicates)
        rows = table.split("\n")
        self.assertEqual(rows[0].split("\t")[1:], ["theta", "rho", "N1", "N2", "Na", "Tsplit",
                                                   "M12", "M21"])
        self.assertEqual([r.split("\t")[0] for r in rows[1:-1]], [str(r) for r in range(45, 50)])
        self.assertEqual(drawn[-1], config.draw_parameters("island", 49))
        self.assertEqual(rows[-2].split("\t")[7], repr(drawn[-1]["M12"]))
        with self.assertRaises(errors.SimulationError):
            chunk_replicates.chunk_replicates(config, "island", 3)


if __name__ == "__main__":
    unittest.main()
