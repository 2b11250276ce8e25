"""Leave-one-out model choice by rejection: the replicate under test never votes for itself,
statistics are scaled by their median absolute deviation, and columns or rows that cannot
be scaled are left out; tables of too few usable replicates, or of nothing that varies, are
refused with the model named."""

import contextlib
import io
import sys
import tempfile
import unittest
from unittest import mock

import numpy as np

import support  # noqa: F401 (puts the workflow's modules on the path)
import model_check
import formats
import leave_one_out
import table_columns

MODELS = ["a", "b"]


def confusion(labels, stats, pods=100, tolerance=0.01):
    scaled, rows, dropped = leave_one_out.usable(np.array(stats, dtype=float))
    kept = [l for l, r in zip(labels, rows) if r]
    return leave_one_out.confusion(kept, scaled, MODELS, pods, tolerance, 1), dropped


class Rejection(unittest.TestCase):
    def test_the_replicate_itself_is_left_out(self):
        # Each replicate's nearest other replicate belongs to the other model.
        labels = ["a", "b"] * 4
        stats = [[x] for x in (0, 1, 10, 11, 20, 21, 30, 31)]
        table, _ = confusion(labels, stats)
        self.assertEqual(table, {"a": {"a": 0, "b": 4}, "b": {"a": 4, "b": 0}})

    def test_separated_models_are_classified_correctly(self):
        rng = np.random.default_rng(3)
        stats = np.vstack([rng.normal(0, 1, (150, 3)), rng.normal(8, 1, (150, 3))])
        table, _ = confusion(["a"] * 150 + ["b"] * 150, stats, pods=100, tolerance=0.05)
        self.assertEqual(table, {"a": {"a": 100, "b": 0}, "b": {"a": 0, "b": 100}})

    def test_statistics_are_scaled_by_their_median_absolute_deviation(self):
        # MADs: column 0 (median 1.6) 1.5, column 1 (median 3000) 3000; rows are kept.
        col0 = [0, 0.1, 0.2, 0.1, 0.0, 3, 3.1, 3.2, 3.1, 3.0]
        col1 = [0, 6000, 0, 6000, 0, 6000, 0, 6000, 0, 6000]
        scaled, rows, dropped = leave_one_out.usable(np.array([col0, col1]).T)
        np.testing.assert_allclose(scaled[:, 0], np.array(col0) / 1.5)
        np.testing.assert_allclose(scaled[:, 1], np.array(col1) / 3000)
        self.assertTrue(all(rows))
        self.assertEqual(dropped, [])

    def test_columns_without_spread_and_rows_not_finite_are_left_out(self):
        labels = ["a", "a", "a", "b", "b", "b"]
        stats = [[0, 5, 1], [1, 5, 2], [2, 5, np.nan], [10, 5, 11], [11, 5, 12], [12, 5, 13]]
        scaled, rows, dropped = leave_one_out.usable(np.array(stats, dtype=float))
        self.assertEqual(scaled.shape, (5, 2))
        self.assertEqual(list(rows), [True, True, False, True, True, True])
        self.assertEqual(dropped, ["bialsites_std"])
        table, _ = confusion(labels, stats)
        self.assertEqual(sum(table["a"].values()), 2)

    def test_a_tie_goes_to_the_model_of_the_nearest_accepted_replicate(self):
        labels = np.array(["a", "b", "a", "b"])
        scaled = np.array([[0.0], [1.0], [-3.0], [4.0]])
        self.assertEqual(leave_one_out.predict(scaled, labels, MODELS, 0, 2), "b")
        self.assertEqual(leave_one_out.predict(scaled, labels, MODELS, 1, 2), "a")

    def test_pods_are_drawn_per_model_and_reproducibly(self):
        labels = np.array(["a"] * 30 + ["b"] * 5)
        chosen = leave_one_out.choose_pods(labels, MODELS, 10, 7)
        self.assertEqual(chosen, leave_one_out.choose_pods(labels, MODELS, 10, 7))
        self.assertEqual(sum(labels[chosen] == "a"), 10)
        self.assertEqual(sorted(chosen[10:]), list(range(30, 35)))
        self.assertEqual(len(set(chosen)), 15)


class ReadTables(unittest.TestCase):
    def test_the_statistics_are_found_by_name_across_blocks_and_tables(self):
        # Tables whose parameter columns differ, values that are not finite, and blocks of
        # two rows, so that rows fall on both sides of a block's end.
        names = ["piA_avg", "FST_std", "sf_avg"]
        tables = {"a": ("model\treplicate\ttheta\tsf_avg\tFST_std\tpiA_avg\n",
                        ["0.1\t{i}.000\tNaN\t0.{i}000000", "0.2\t{i}.000\tInf\t-0.{i}000000"]),
                  "b": ("model\treplicate\tM12\ttheta\tM21\tpiA_avg\tsf_avg\tFST_std\n",
                        ["1\t2\t3\t-Inf\t{i}.000\t1e-05"])}
        with tempfile.TemporaryDirectory() as tmp:
            paths = []
            for model, (header, rows) in tables.items():
                paths.append(f"{tmp}/{model}.tsv")
                with open(paths[-1], "w") as f:
                    f.write(header + "".join(f"{model}\t{i}\t" + rows[i % len(rows)].format(i=i)
                                             + "\n" for i in range(5)))
            block_rows, formats.BLOCK_ROWS = formats.BLOCK_ROWS, 2
            try:
                labels, values = formats.read_tables(paths, names)
            finally:
                formats.BLOCK_ROWS = block_rows
        self.assertEqual(labels.tolist(), ["a"] * 5 + ["b"] * 5)
        expected = [[0.0, np.nan, 0.0], [-0.1, np.inf, 1.0], [0.2, np.nan, 2.0],
                    [-0.3, np.inf, 3.0], [0.4, np.nan, 4.0]]
        expected += [[-np.inf, 1e-05, i] for i in range(5)]
        np.testing.assert_array_equal(values, np.array(expected))
        self.assertEqual(values.dtype, np.float64)


    def test_a_table_without_a_statistic_or_with_text_for_one_is_refused_with_its_name(self):
        stats = np.random.default_rng(2).normal(size=(5, len(formats.STATISTICS)))
        with tempfile.TemporaryDirectory() as tmp:
            path = write_table(f"{tmp}/a.tsv", "a", stats)
            lines = support.read(path).split("\n")
            cells = lines[4].split("\t")
            cells[5] = "x"  # sxA_avg of the fourth replicate, in the second block of two rows
            cases = [(lines[:4] + ["\t".join(cells)] + lines[5:],
                      f"{path}: could not convert string 'x' to float64 at row 3, column 6."),
                     ([lines[0].replace("sf_avg", "sf")] + lines[1:], f"{path}: no column sf_avg"),
                     (lines[:3] + [""] + lines[3:], f"{path}: an empty line at row 2")]
            block_rows, formats.BLOCK_ROWS = formats.BLOCK_ROWS, 2
            try:
                for text, message in cases:
                    with self.subTest(message=message):
                        with open(path, "w") as f:
                            f.write("\n".join(text))
                        status, out, err = run_check({}, [path])
                        self.assertEqual((status, err), (1, f"model_check.py: {message}\n"))
            finally:
                formats.BLOCK_ROWS = block_rows


class Spilled(unittest.TestCase):
    def test_the_check_from_disk_gives_the_numbers_and_votes_of_the_tables_in_memory(self):
        # Blocks of seven rows and batches of one pseudo-observed replicate, so that rows and
        # batches fall on both sides of every boundary; a column of deviation 0 and rows
        # that are not finite, left out.
        rng = np.random.default_rng(11)
        with tempfile.TemporaryDirectory() as tmp:
            tables = {m: rng.normal(k, 1, (40 + 9 * k, len(formats.STATISTICS)))
                      for k, m in enumerate(["a", "b", "c"])}
            for stats in tables.values():
                stats[rng.random(stats.shape) < 0.01] = np.nan
                stats[:, 3] = 2.0
            paths = [write_table(f"{tmp}/{m}.tsv", m, s) for m, s in tables.items()]
            labels, stats = formats.read_tables(paths, formats.STATISTICS)
            scaled, rows, _ = leave_one_out.usable(stats)
            models = ["a", "b", "c"]
            expected = leave_one_out.confusion(labels[rows], scaled, models, 20, 0.1, 3)
            with mock.patch.object(formats, "BLOCK_ROWS", 7), mock.patch.object(leave_one_out, "BATCH_BYTES", 1):
                spilled = table_columns.Spilled(paths, formats.STATISTICS, tmp)
                try:
                    codes = spilled.codes(spilled.models())
                    mads, _ = leave_one_out.summaries(spilled, codes, 3)
                    keep = mads > 0
                    self.assertEqual(list(leave_one_out.finite_rows(spilled, keep)), list(rows))
                    on_disk = leave_one_out.Scaled(spilled, keep, mads, rows)
                    np.testing.assert_array_equal(np.vstack(list(on_disk.blocks())), scaled)
                    np.testing.assert_array_equal(on_disk.take([50, 3, 111]), scaled[[50, 3, 111]])
                    found = leave_one_out.confusion(codes[rows], on_disk, [0, 1, 2], 20, 0.1, 3)
                finally:
                    spilled.close()
        self.assertEqual(spilled.models(), models)
        self.assertEqual({models[t]: {models[p]: n for p, n in row.items()}
                          for t, row in found.items()}, expected)

    def test_the_check_holds_under_150_bytes_a_replicate(self):
        # The tables read whole hold about 300 bytes a replicate (31 statistics of 8 bytes
        # and a label); the check holds about 80: a column and its sort, the label and row
        # mask of each row, and the distances of a batch of pseudo-observed replicates.
        rng = np.random.default_rng(12)
        with tempfile.TemporaryDirectory() as tmp:
            def command_for(n):
                paths = [write_table(f"{tmp}/{m}{n}.tsv", m, rng.normal(k, 1, (n, len(formats.STATISTICS))))
                         for k, m in enumerate("ab")]
                return ["/bin/sh", "-c", 'exec "$0" "$@" > /dev/null', sys.executable,
                        model_check.__file__, "--seed", "1", "--pods", "2", "--tolerance", "0.01",
                        "--out", f"{tmp}/c.tsv"] + paths
            statuses, growth = support.growth_a_replicate(command_for, 2)
        self.assertEqual(statuses, [0, 0])
        self.assertLess(growth, 150, f"{growth:.0f} bytes a replicate")


class Report(unittest.TestCase):
    def test_the_printed_report_says_why_a_statistic_that_varies_is_left_out(self):
        # sf_avg is 0 in most replicates of both models but 40 in a few: it varies, yet its
        # median absolute deviation is 0.
        rng = np.random.default_rng(5)
        with tempfile.TemporaryDirectory() as tmp:
            paths = []
            for model, shift in (("a", 0), ("b", 5)):
                stats = rng.normal(shift, 1, (40, len(formats.STATISTICS)))
                stats[:, formats.STATISTICS.index("sf_avg")] = [40] * 5 + [0] * 35
                rows = [f"{model}\t{i}\t" + "\t".join(f"{v:.3f}" for v in r)
                        for i, r in enumerate(stats)]
                paths.append(f"{tmp}/{model}.tsv")
                with open(paths[-1], "w") as f:
                    f.write("\n".join(["model\treplicate\t" + "\t".join(formats.STATISTICS)]
                                      + rows) + "\n")
            out = io.StringIO()
            with contextlib.redirect_stdout(out):
                status = model_check.main(["model_check.py", "--seed", "1", "--pods", "10",
                                           "--tolerance", "0.05", "--out", f"{tmp}/c.tsv"] + paths)
            self.assertEqual(status, 0)
            self.assertEqual(support.read(f"{tmp}/c.tsv"), "true\ta\tb\na\t10\t0\nb\t0\t10\n")
        self.assertIn("statistics left out (median absolute deviation 0: at least half of the"
                      " replicates share one value): sf_avg\n", out.getvalue())


def write_table(path, model, stats):
    """A reference table of the statistics alone, every value as spstats would write it
    ("NaN" for a value that is not finite)."""
    rows = [f"{model}\t{i}\t" + "\t".join(f"{v:.3f}" if np.isfinite(v) else "NaN" for v in r)
            for i, r in enumerate(stats)]
    with open(path, "w") as f:
        f.write("\n".join(["model\treplicate\t" + "\t".join(formats.STATISTICS)] + rows) + "\n")
    return path


def run_check(tables, paths=()):
    """model_check.main on the tables (model: statistics) and the files of `paths`: its status,
    output and messages."""
    with tempfile.TemporaryDirectory() as tmp:
        paths = [write_table(f"{tmp}/{m}.tsv", m, s) for m, s in tables.items()] + list(paths)
        out, err = io.StringIO(), io.StringIO()
        with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
            status = model_check.main(["model_check.py", "--seed", "1", "--pods", "10",
                                       "--tolerance", "0.05", "--out", f"{tmp}/c.tsv"] + paths)
    return status, out.getvalue(), err.getvalue()


class Degenerate(unittest.TestCase):
    """Tables the check cannot classify: a message naming the model and why, and a failure."""

    def test_too_few_usable_replicates_or_nothing_that_varies_is_refused(self):
        rng = np.random.default_rng(8)
        noise = rng.normal(size=(20, len(formats.STATISTICS)))
        no_sites = np.zeros((20, len(formats.STATISTICS)))  # theta 0: corr_pi is 0/0
        no_sites[:, formats.STATISTICS.index("corr_pi")] = np.nan
        cases = [
            ({"a": noise[:1], "b": noise[1:2]}, "model_check.py: the leave-one-out check needs at"
             " least 2 replicates of each model finite in every statistic it uses (one is left"
             " out, another of its own must be found): a has 1, b has 1\n"),
            ({"a": no_sites, "b": noise}, ": a has 0 (corr_pi not finite in any of its replicates)\n"),
            ({"a": no_sites, "b": no_sites}, "model_check.py: no statistic varies over the replicates of a,"
             " b: each is the same in at least half of them or not finite in any (as without"
             " segregating sites, with a theta of 0)\n"),
        ]
        for tables, message in cases:
            with self.subTest(message=message):
                status, out, err = run_check(tables)
                self.assertEqual(status, 1)
                self.assertTrue(err.endswith(message), err)
                self.assertEqual(out, "")
        self.assertEqual(run_check({"a": noise[:2], "b": noise[2:4]})[0], 0, "two of each suffice")

    def test_a_statistic_not_finite_in_any_replicate_is_named_as_such(self):
        rng = np.random.default_rng(9)
        tables = {m: rng.normal(shift, 1, (30, len(formats.STATISTICS))) for m, shift in (("a", 0), ("b", 6))}
        for stats in tables.values():
            stats[:, formats.STATISTICS.index("piA_avg")] = np.nan
            stats[:, formats.STATISTICS.index("sf_avg")] = 0
        status, out, _ = run_check(tables)
        self.assertEqual(status, 0)
        self.assertIn("statistics left out (not finite in any replicate): piA_avg\n"
                      "statistics left out (median absolute deviation 0: at least half of the"
                      " replicates share one value): sf_avg\n", out)
        self.assertNotIn("replicates left out", out)

if __name__ == "__main__":
    unittest.main()
