"""The progress of a run of the study, from snakemake's messages read on standard input and
the chunk folders of the run: one line of the replicates done of each model, the jobs done,
the time elapsed and an estimate of the time left, redrawn in place on a terminal (a line a
minute otherwise, and the last at the end but after a failure), with the pilots and the
inference steps announced as they start. What snakemake says of a failure (the failed job, its log, a refusal) is
passed to standard error as it is; its messages of the jobs that run as they should are not.

Usage: progress.py RUN_FOLDER ENDED_FILE < snakemake's standard error
Stops at the end of its input, or once ENDED_FILE exists (snakemake has ended) and its input
has been quiet for a second (at most LAST_WORDS seconds after): a job that snakemake left
running may hold its input open."""

import argparse
import os
import re
import select
import signal
import sys
import time

import errors
import study_object

STEPS = re.compile(r"^(\d+) of (\d+) steps \(.*\) done$")
TOTAL = re.compile(r"^total\s+(\d+)(\s+\d+)*\s*$")
JOB = re.compile(r"^(local)?(rule|checkpoint) (\w+):$")
# The lines snakemake writes while the jobs run as they should.
ROUTINE = re.compile(
    r"^(Building DAG of jobs\.\.\.|Using shell: .*|Provided (cores|resources): .*|"
    r"Rules claiming more threads will be scaled down\.|Conda environments: ignored|"
    r"Singularity containers: ignored|Job stats:|job\s+count.*|-+(\s+-+)*|\w+\s+\d+(\s+\d+)*|"
    r"Select jobs to execute\.\.\.|\[\w{3} \w{3} +\d+ [\d:]+ \d{4}\]|Finished job \d+\.|"
    r"\d+ of \d+ steps \(.*\) done|Complete log: .*|Updating checkpoint dependencies\.|"
    r"Updating job .*|Creating specified working directory .*|"
    r"Nothing to be done \(all requested files are present and up to date\)\.|"
    r"Assuming unrestricted shared filesystem usage\.|host: .*|"
    r"inference: no observed data in the config, .*|)$")
# The steps announced as they start, in words.
ANNOUNCED = {"pilot": "pilot of {model}: prior draws checked for saturated loci",
             "model_check": "model check: leave-one-out rejection",
             "model_choice": "model choice: random forest and rejection",
             "estimation": "estimation: parameters of {model}",
             "validation": "validation: pseudo-observed replicates of {model}",
             "recommended": "recommended estimates of {model}",
             "ppc_draw": "posterior predictive check: drawing the parameters",
             "ppc_simulate": "posterior predictive check: simulating",
             "goodness_of_fit": "goodness of fit",
             "report": "report"}
MINUTE = 60
LAST_WORDS = 10  # seconds given to snakemake's last messages once it has ended


def clock(seconds):
    seconds = int(seconds)
    return f"{seconds // 3600}:{seconds // 60 % 60:02d}:{seconds % 60:02d}"


class Filter:
    """Sorts snakemake's lines: those of jobs that run as they should are taken in (their
    counts of steps and the jobs that start), every other line is given back to be shown.
    The indented lines after a job's header are the job's; after any other line, the
    line's own; a failed job's log, between its two rules of '=', is shown whole."""

    def __init__(self):
        self.done, self.total = None, None
        self.job, self.wildcards = None, {}
        self.state = "shown"
        self.started = []  # (rule, wildcards) of the jobs started since last asked

    def feed(self, line):
        """The line if it is to be shown, else None."""
        if self.state == "log":
            if line.startswith("====") and self.rules_seen:
                self.state = "shown"
            self.rules_seen = self.rules_seen or line.startswith("====")
            return line
        if line.startswith("Logfile ") and line.endswith(":"):
            self.end_job()
            self.state, self.rules_seen = "log", False
            return line
        if self.state == "job" and (line.startswith(" ") or not line):
            name, _, value = line.strip().partition(": ")
            if name == "wildcards":
                self.wildcards = dict(w.split("=", 1) for w in value.split(", ") if "=" in w)
            return None
        self.end_job()
        job = JOB.match(line)
        if job:
            self.job, self.wildcards, self.state = job.group(3), {}, "job"
            return None
        steps = STEPS.match(line)
        if steps:
            self.done, self.total = int(steps.group(1)), int(steps.group(2))
        total = TOTAL.match(line)
        if total and self.done is None:
            self.total = int(total.group(1))
        if ROUTINE.match(line) or (self.state == "routine" and line.startswith(" ")):
            self.state = "routine"
            return None
        self.state = "shown"
        return line

    def end_job(self):
        if self.job is not None:
            self.started.append((self.job, self.wildcards))
        self.job = None
        if self.state == "job":
            self.state = "routine"

    def announcements(self):
        """The words of the announced steps started since last asked."""
        words = [ANNOUNCED[r].format(**w) for r, w in self.started
                 if r in ANNOUNCED and ("{model}" not in ANNOUNCED[r] or "model" in w)]
        self.started = []
        return words


def replicates_done(run, study):
    """Per model, the replicates of its finished chunks (those whose statistics are in
    place) and its replicates."""
    counts = {}
    for model in study.model_names:
        try:
            names = os.listdir(f"{run}/chunks/{model}")
        except OSError:
            names = []
        done = 0
        for name in names:
            if (name.isdigit() and int(name) < study.chunk_count(model)
                    and os.path.exists(f"{run}/chunks/{model}/{name}/ABCstat.txt")):
                done += len(study.chunk_range(model, int(name)))
        counts[model] = (done, study.replicates)
    return counts


def run_study(run):
    """The study of the run's study/config.json, or None before the workflow has written it."""
    try:
        return study_object.load(f"{run}/study/config.json")
    except (OSError, errors.TableError):
        return None


def time_left(elapsed, first, done, total):
    """The time left at the pace of this run's replicates, None before it has one."""
    if done <= first or elapsed <= 0:
        return None
    return elapsed * (total - done) / (done - first)


def progress_line(counts, jobs_done, jobs_total, elapsed, left):
    words = []
    if counts:
        words.append("replicates " + ", ".join(f"{m} {d}/{t}" for m, (d, t) in counts.items()))
    if jobs_total is not None:
        words.append(f"jobs {jobs_done or 0}/{jobs_total}")
    words.append(f"{clock(elapsed)} elapsed")
    if left is not None:
        words.append(f"about {clock(left)} left")
    return " · ".join(words)


class Display:
    """The progress line on `out`: redrawn in place on a terminal, else written once a
    minute; other lines are written above it."""

    def __init__(self, out):
        self.out = out
        self.terminal = out.isatty()
        self.shown = ""
        self.written = None
        self.failure = False

    def line(self, text, now, final=False):
        if self.terminal:
            if text != self.shown:
                self.out.write("\r\033[K" + text)
                self.shown = text
        elif final or self.written is None or now - self.written >= MINUTE:
            self.out.write(text + "\n")
            self.written = now
        self.out.flush()

    def above(self, text, failure=True):
        """Writes a line above the progress line; snakemake's failure messages are left
        last at the end."""
        self.failure = self.failure or failure
        if self.terminal and self.shown:
            self.out.write("\r\033[K" + text + "\n" + self.shown)
        else:
            self.out.write(text + "\n")
        self.out.flush()

    def end(self):
        if self.terminal and self.shown:
            self.out.write("\r\033[K" if self.failure else "\n")
            self.out.flush()


class Progress:
    """The counts of a run, from the filter's and the chunk folders' (looked at every
    POLL seconds, and at the end)."""

    POLL = 5

    def __init__(self, run, start):
        self.run, self.start = run, start
        self.study, self.first, self.counts, self.polled = None, None, {}, None

    def line(self, lines, now, final=False):
        if final or self.polled is None or now - self.polled >= self.POLL:
            if self.study is None:
                self.study = run_study(self.run)
            self.counts = replicates_done(self.run, self.study) if self.study else {}
            self.polled = now
        counts = self.counts
        done = sum(d for d, _ in counts.values())
        total = sum(t for _, t in counts.values())
        if self.first is None and self.study is not None:
            self.first = done
        left = time_left(now - self.start, self.first or 0, done, total) if done < total else None
        return progress_line(counts, lines.done, lines.total, now - self.start, left)


class Input:
    """Lines of a file descriptor, as they come, within a time limit."""

    def __init__(self, fd):
        self.fd, self.rest, self.ended = fd, b"", False

    def lines(self, seconds):
        """The whole lines that came within `seconds` (the last part too at the end)."""
        if self.ended:
            return []
        ready, _, _ = select.select([self.fd], [], [], seconds)
        if not ready:
            return []
        data = os.read(self.fd, 1 << 16)
        if not data:
            self.ended = True
            lines, self.rest = ([self.rest] if self.rest else []), b""
        else:
            *lines, self.rest = (self.rest + data).split(b"\n")
        return [line.decode("utf-8", "replace") for line in lines]

    def rest_of_line(self):
        """The part of a line that came without its end, once the input is given up."""
        rest, self.rest = self.rest, b""
        return [rest.decode("utf-8", "replace")] if rest else []


def follow(run, fd, out, told):
    """Shows the progress of the run until its input ends, or until `told()` and a second
    without input."""
    lines, display = Filter(), Display(out)
    progress, source = Progress(run, time.monotonic()), Input(fd)
    tick, quiet_since, told_at = 1, None, None
    while not source.ended:
        came = source.lines(tick)
        for line in came:
            shown = lines.feed(line)
            if shown is not None:
                display.above(shown)
        for words in lines.announcements():
            display.above(f"started: {words}", failure=False)
        now = time.monotonic()
        display.line(progress.line(lines, now), now)
        if told():
            tick, told_at = 0.2, told_at or now
            if now - told_at >= LAST_WORDS:
                break
            if came:
                quiet_since = None
            elif quiet_since is None:
                quiet_since = now
            elif now - quiet_since >= 1:
                break
    for line in source.rest_of_line():
        if lines.feed(line) is not None:
            display.above(line)
    lines.end_job()
    now = time.monotonic()
    if not display.failure:
        display.line(progress.line(lines, now, final=True), now, final=True)
    display.end()


def copy_through(fd, out):
    """Snakemake's messages as they are, when the progress cannot be shown."""
    while True:
        data = os.read(fd, 1 << 16)
        if not data:
            return
        out.buffer.write(data)
        out.flush()


def parse_arguments(argv):
    parser = argparse.ArgumentParser(prog="progress.py", description="The progress of a run"
                                     " of the study, from snakemake's messages on standard input.")
    parser.add_argument("run", metavar="RUN_FOLDER")
    parser.add_argument("ended", metavar="ENDED_FILE")
    return parser.parse_args(argv)


def main(argv):
    args = parse_arguments(argv[1:])
    signal.signal(signal.SIGINT, signal.SIG_IGN)  # snakemake's last messages still come
    fd = sys.stdin.fileno()
    try:
        follow(args.run, fd, sys.stderr, lambda: os.path.exists(args.ended))
    except Exception as error:  # the run goes on, and its messages reach the user
        print(f"progress.py: {error}; snakemake's own messages follow", file=sys.stderr)
        if not os.path.exists(args.ended):
            copy_through(fd, sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
