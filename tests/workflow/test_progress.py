"""progress.py, which stands between snakemake's messages and the user: the lines of jobs
that run as they should are taken in and counted, every line of a failure and of a refusal
is passed on as it is; the progress line is redrawn in place on a terminal and written once a
minute elsewhere; replicates are counted from the chunks whose statistics are in place."""

import io
import json
import os
import tempfile
import unittest

import support  # noqa: F401 (puts the workflow's modules on the path)
import progress
import study_config
import yaml

JOB = """[Sat Jan  2 11:37:03 2027]
rule chunk:
    input: study/config.json, /usr/bin/scrm
    output: chunks/iso/0/ABCstat.txt
    log: logs/chunk/iso/0.log
    jobid: 7
    reason: Missing output files: chunks/iso/0/ABCstat.txt
    wildcards: model=iso, chunk=0
    resources: tmpdir=/tmp, mem_mb=200

[Sat Jan  2 11:37:04 2027]
localrule estimation:
    output: inference/parameters_island.tsv
    wildcards: model=island

"""
ROUTINE = """Building DAG of jobs...
Using shell: /usr/bin/bash
Provided cores: 2
Rules claiming more threads will be scaled down.
Conda environments: ignored
Job stats:
job                count    min threads    max threads
---------------  -------  -------------  -------------
all                    1              1              1
chunk                  8              1              1
total                 25              1              4

Select jobs to execute...
""" + JOB + """Finished job 7.
3 of 25 steps (12%) done
Select jobs to execute...
"""
FAILURE = """[Sat Jan  2 11:37:05 2027]
Error in rule chunk:
    jobid: 8
    output: chunks/iso/1/ABCstat.txt
    log: logs/chunk/iso/1.log (check log file(s) for error details)
Logfile logs/chunk/iso/1.log:
================================================================================
rule chunk:
simulate.py: model iso, replicate 12, locus 0: segsites: x is not a number
    Finished job 3.
================================================================================

Shutting down, this might take some time.
Exiting because a job execution failed. Look above for error message
WorkflowError:
config: prior of iso.theta reaches below 0
    an indented line of the refusal
"""


def fed(text):
    lines = progress.Filter()
    return lines, [s for s in map(lines.feed, text.split("\n")[:-1]) if s is not None]


class Filter(unittest.TestCase):
    def test_routine_is_counted_and_a_failure_is_shown_whole(self):
        lines, shown = fed(ROUTINE + FAILURE)
        self.assertEqual((lines.done, lines.total), (3, 25))
        # All but the date and the empty line; the failed log's lines whatever they hold.
        self.assertEqual(shown, [l for l in FAILURE.split("\n")[1:] if l])
        self.assertEqual(lines.announcements(), ["estimation: parameters of island"],
                         "chunks are counted, not announced")
        self.assertEqual(lines.announcements(), [])

    def test_the_job_stats_total_stands_until_a_step_is_done(self):
        lines, shown = fed(ROUTINE.split("Select")[0])
        self.assertEqual((lines.done, lines.total, shown), (None, 25, []))


class Line(unittest.TestCase):
    def test_counts_clock_and_time_left(self):
        counts = {"iso": (30, 40), "island": (10, 40)}
        left = progress.time_left(100, 0, 40, 80)
        self.assertEqual(progress.progress_line(counts, 7, 25, 3725, left),
                         "replicates iso 30/40, island 10/40 · jobs 7/25 · 1:02:05 elapsed"
                         " · about 0:01:40 left")
        self.assertIsNone(progress.time_left(100, 40, 40, 80), "none before this run's first")
        self.assertEqual(progress.progress_line({}, None, None, 5, None), "0:00:05 elapsed")

    def test_in_place_on_a_terminal_and_a_line_a_minute_elsewhere(self):
        class Terminal(io.StringIO):
            def isatty(self):
                return True
        # A failure's lines are left last on the terminal: the progress line is cleared.
        cases = [(Terminal(), "\r\x1b[Ka\r\x1b[Kb\r\x1b[Kstarted\nb\r\x1b[Kc\n", False),
                 (Terminal(), "\r\x1b[Ka\r\x1b[Kb\r\x1b[Kfailed\nb\r\x1b[Kc\r\x1b[K", True),
                 (io.StringIO(), "a\nstarted\nc\n", False)]
        for out, written, failure in cases:
            with self.subTest(terminal=out.isatty(), failure=failure):
                display = progress.Display(out)
                display.line("a", 0)
                display.line("b", 30)
                display.above("failed" if failure else "started", failure)
                display.line("c", 59)
                display.line("c", 61)
                display.end()
                self.assertEqual(out.getvalue(), written)
                self.assertEqual(display.failure, failure)


class Follow(unittest.TestCase):
    def run_follow(self, text):
        read, write = os.pipe()
        os.write(write, text.encode())
        os.close(write)
        out = io.StringIO()
        with tempfile.TemporaryDirectory() as run:
            progress.follow(run, read, out, lambda: False)
        os.close(read)
        return out.getvalue().rstrip("\n").split("\n")

    def test_the_last_line_is_the_progress_or_the_failure(self):
        done = self.run_follow(ROUTINE + "25 of 25 steps (100%) done\n")
        self.assertRegex(done[-1], r"\Ajobs 25/25 · 0:00:0\d elapsed\Z")
        self.assertIn("started: estimation: parameters of island", done)
        failed = self.run_follow(ROUTINE + FAILURE.rstrip("\n"))  # no end to its last line
        self.assertEqual(failed[-1], "    an indented line of the refusal")


class Replicates(unittest.TestCase):
    def test_finished_chunks_count_their_replicates(self):
        # Chunks of 10 of 25 replicates: the last holds 5; a chunk still in its own folder
        # (no ABCstat.txt in place) counts for none.
        config = yaml.safe_load(support.read(os.path.join(support.HERE, "tiny.yaml")))
        config = study_config.prepared(dict(config, replicates=25))
        with tempfile.TemporaryDirectory() as run:
            for model, chunk, name in [("iso", 0, "ABCstat.txt"), ("iso", 2, "ABCstat.txt"),
                                       ("island", 1, "params.tsv")]:
                os.makedirs(f"{run}/chunks/{model}/{chunk}")
                open(f"{run}/chunks/{model}/{chunk}/{name}", "w").close()
            self.assertIsNone(progress.run_study(run))
            os.makedirs(f"{run}/study")
            with open(f"{run}/study/config.json", "w") as f:
                f.write(json.dumps(config)[:40])  # the workflow is writing it
            self.assertIsNone(progress.run_study(run))
            with open(f"{run}/study/config.json", "w") as f:
                json.dump(config, f)
            self.assertEqual(progress.replicates_done(run, progress.run_study(run)),
                             {"iso": (15, 25), "island": (0, 25)})


if __name__ == "__main__":
    unittest.main()
