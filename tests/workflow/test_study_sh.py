"""scripts/study.sh as a user runs it: a study it refuses ends with one line on standard
error that says why, the workflow's own message, with status 1 and no Python traceback;
beside a snakemake started by hand on the same run folder, it refuses to start and leaves
that run and its lock alone."""

import collections
import concurrent.futures
import glob
import os
import signal
import subprocess
import tempfile
import unittest

import yaml

import support

STUDY = os.path.join(support.ROOT, "scripts", "study.sh")
TINY = os.path.join(support.HERE, "tiny.yaml")
ACTIVE = "another run of the study is active in {}; wait for it to end, or stop it first"

# A study that study.sh refuses: study.yaml holds `config` (none when it is None) beside the
# other `files` (name: text) of a folder of the row's own, from which the row runs
# `bash scripts/study.sh study.yaml run`; it ends with `status`, and the last line on
# standard error holds `word`, or one of a tuple of words (anywhere on standard error when
# `last` is false: a job that fails is reported with its log, before snakemake's own closing
# lines). A config that passes
# the check names bin_dir, so that rows run together do not build the checkout's programs.
Row = collections.namedtuple("Row", "name config files status word last", defaults=(True,))


def tiny(**changes):
    config = yaml.safe_load(support.read(TINY))
    config.update(changes)
    return yaml.safe_dump(config, sort_keys=False)


def tiny_prior(model, parameter, prior):
    config = yaml.safe_load(support.read(TINY))
    config["models"][model][parameter] = prior
    return yaml.safe_dump(config, sort_keys=False)


def with_alignments(**observed):
    config = yaml.safe_load(support.read(TINY))
    del config["loci"]
    config.update(observed=observed, bin_dir=support.BIN)
    return yaml.safe_dump(config, sort_keys=False)


def tiny_models(**entries):
    config = yaml.safe_load(support.read(TINY))
    for model, changes in entries.items():
        config["models"][model].update(changes)
    config["bin_dir"] = support.BIN
    return yaml.safe_dump(config, sort_keys=False)


def one_model(**changes):
    config = yaml.safe_load(support.read(TINY))
    del config["models"]["island"]
    config.update(changes)
    return yaml.safe_dump(config, sort_keys=False)


def script(text):
    return "#!/bin/sh\n" + text


POPULATIONS = "a0\tA\nb0\tB\nout\toutgroup\n"
# A stand-in scrm that prints, for each of the two loci of its call, a block whose segsites
# line is not a number.
BAD_SEGSITES = script("printf 'scrm\\n1\\n\\n//\\nsegsites: x\\n\\n//\\nsegsites: x\\n'\n")
REFUSALS = [
    Row("no config file", None, {}, 1, "study.yaml"),
    Row("a folder as the config", None, {"study.yaml/study.yaml": tiny()}, 1, "not a file"),
    Row("an unknown key", tiny(keep_sample=False), {}, 1, "keep_sample"),
    Row("a prior the simulator would mishandle",
        tiny_prior("iso", "theta", ["uniform", -0.01, 0.02]), {}, 1, "reaches below 0"),
    # The config's own bin_dir is checked, not replaced by study.sh's programs.
    Row("a bin_dir that is not a folder's name", tiny(bin_dir=5), {}, 1, "bin_dir"),
    Row("an scrm that is nowhere", tiny(scrm="no-such-scrm"), {}, 1, "no-such-scrm"),
    Row("FASTA globs that match no file",
        with_alignments(fasta=["loci/*.fa"], populations="pops.tsv"),
        {"pops.tsv": POPULATIONS}, 1, "loci/*.fa"),
    Row("an observed file that is not there", tiny(observed="absent.ms", bin_dir=support.BIN),
        {}, 1, "absent.ms"),
    # Config files snakemake would read with a traceback, or otherwise than written.
    Row("a YAML syntax error", "seed: 1\nmodels: [iso\n", {}, 1, "YAML"),
    Row("an empty config", "", {}, 1, "empty"),
    Row("a config that is a list", "- seed\n- models\n", {}, 1, "list"),
    Row("a key given twice beside a merge key", "a: &a {x: 1}\nb: {<<: *a, x: 2, x: 3}\n", {},
        1, "twice"),
    # Keys named by their path, however deep.
    Row("an unknown key in a model", tiny_models(iso={"thetta": ["fixed", 0.01]}), {}, 1,
        "models.iso.thetta"),
    Row("an unknown switch in a model", tiny_models(island={"migraton": "hetero"}), {}, 1,
        "models.island.migraton"),
    Row("an unknown key of the observed data",
        with_alignments(fasta=["loci/*.fa"], population="pops.tsv"), {}, 1, "population"),
    Row("a shared prior that no model uses", tiny(priors={"M": ["uniform", -1, 2]}), {}, 1,
        "below"),
    Row("observed data and a single model", one_model(observed="obs.ms"), {"obs.ms": ""}, 1,
        "add a model"),
    Row("a plan of too many replicates", tiny(replicates=10**12), {}, 1, "maximum"),
    Row("a plan of too many jobs", tiny(replicates=10**6, chunk_size=1), {}, 1, "jobs"),
    Row("a CPU limit of 0 s", tiny(scrm_cpu_seconds=0), {}, 1, "scrm_cpu_seconds"),
    # Faults found by the jobs: each named in the failed job's log, shown on stderr. A
    # relative scrm is taken from the run folder.
    Row("an scrm that never ends", tiny(scrm="../sleeper", scrm_cpu_seconds=1, replicates=2,
                                         chunk_size=2, bin_dir=support.BIN),
        {"sleeper": script("exec sleep 60\n")}, 1, "running time", False),
    Row("an scrm whose block does not parse", tiny(scrm="../bad-segsites", replicates=2,
                                                    chunk_size=2, bin_dir=support.BIN),
        {"bad-segsites": BAD_SEGSITES}, 1, "segsites: x", False),
    # Both the statistics plot and the model check refuse it: the one snakemake starts first
    # tells it.
    Row("one replicate a model", tiny(replicates=1, chunk_size=1, bin_dir=support.BIN), {}, 1,
        ("varies", "at least 2 replicates"), False),
    Row("listed names that no FASTA file holds",
        with_alignments(fasta=["loci/*.fa"], populations="pops.tsv"),
        {"pops.tsv": POPULATIONS + "z9\tA\n",
         "loci/l0.fa": ">a0\nACGTACGTAC\n>b0\nACGTACGTAA\n>out\nACGTACGTAC\n"},
        1, "z9", False),
]


def run_row(row, folder):
    """Runs study.sh on the row's study in the folder; the finished process."""
    for name, text in row.files.items():
        os.makedirs(os.path.dirname(os.path.join(folder, name)), exist_ok=True)
        with open(os.path.join(folder, name), "w") as f:
            f.write(text)
        if text.startswith("#!"):
            os.chmod(os.path.join(folder, name), 0o755)
    os.makedirs(folder, exist_ok=True)
    if row.config is not None:
        with open(os.path.join(folder, "study.yaml"), "w") as f:
            f.write(row.config)
    return subprocess.run(["bash", STUDY, "--cores", "1", "study.yaml", "run"], cwd=folder,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                          timeout=300)


def run_rows(rows):
    """The rows' runs, each in a folder of its own, several at a time."""
    with tempfile.TemporaryDirectory(prefix="study-sh-") as tmp:
        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            return list(pool.map(lambda i: run_row(rows[i], f"{tmp}/{i}"), range(len(rows))))


class Refusals(unittest.TestCase):
    def test_each_refusal_ends_with_its_message_on_stderr(self):
        for row, done in zip(REFUSALS, run_rows(REFUSALS)):
            with self.subTest(row.name):
                self.assertEqual(done.returncode, row.status, done.stderr[-3000:])
                shown = done.stderr.rstrip("\n").split("\n")[-1] if row.last else done.stderr
                words = row.word if isinstance(row.word, tuple) else (row.word,)
                self.assertTrue(any(w in shown for w in words), (words, shown[-3000:]))
                self.assertNotIn("Traceback", done.stdout + done.stderr)

    def test_the_progress_line_reaches_its_total_and_snakemakes_routine_is_not_shown(self):
        row = Row("the tiny study", tiny(bin_dir=support.BIN), {}, 0, "")
        with tempfile.TemporaryDirectory() as tmp:
            done = run_row(row, tmp)
        self.assertEqual(done.returncode, 0, done.stderr[-3000:])
        lines = done.stderr.rstrip("\n").split("\n")
        self.assertRegex(lines[-1], r"\Areplicates iso 40/40, island 40/40 · jobs (\d+)/\1 ·"
                                    r" \d:\d\d:\d\d elapsed\Z")
        for step in ("pilot of iso", "model check", "validation: pseudo-observed replicates of"
                     " island", "report"):
            self.assertTrue(any(l.startswith(f"started: {step}") for l in lines), step)
        self.assertNotIn("Select jobs to execute...", lines)
        self.assertNotIn("Finished job", done.stderr)

    def test_a_saturating_prior_is_refused_by_its_pilot_before_any_chunk_runs(self):
        config = yaml.safe_load(tiny_prior("island", "theta", ["uniform", 0.5, 1]))
        row = Row("a prior that saturates the loci",
                  yaml.safe_dump(dict(config, bin_dir=support.BIN)), {}, 1, "")
        with tempfile.TemporaryDirectory() as tmp:
            done = run_row(row, tmp)
            self.assertEqual(done.returncode, 1, done.stderr[-3000:])
            self.assertRegex(done.stderr, r"pilot of model island: \d+ of its 40 replicates"
                             r" .* above max_saturated 0.01: the theta prior \['uniform', 0.5, 1\]")
            self.assertIn("logs/pilot/island.log", done.stderr)
            self.assertFalse(os.path.exists(f"{tmp}/run/chunks"), "no chunk ran")

    def test_a_refused_config_says_what_plain_snakemake_says_and_nothing_else(self):
        row = next(r for r in REFUSALS if r.name == "a prior the simulator would mishandle")
        with tempfile.TemporaryDirectory() as tmp:
            done = run_row(row, tmp)
            plain = support.snakemake(f"{tmp}/plain", f"{tmp}/study.yaml")
            self.assertFalse(os.path.exists(f"{tmp}/run/study"), "no job ran")
        self.assertEqual(done.returncode, 1)
        self.assertRegex(done.stderr, r"\Aconfig: prior of iso.theta: .* reaches below 0.*\n\Z")
        self.assertNotEqual(plain.returncode, 0)
        self.assertIn("\n" + done.stderr, plain.stdout)


def slow_scrm(folder):
    path = os.path.join(folder, "scrm")
    with open(path, "w") as f:
        f.write("#!/bin/sh\nsleep 60\nexec scrm \"$@\"\n")
    os.chmod(path, 0o755)
    return path


class BesidePlainSnakemake(unittest.TestCase):
    def test_a_run_by_hand_in_the_folder_keeps_its_lock_and_study_sh_is_refused(self):
        with tempfile.TemporaryDirectory() as tmp:
            config = os.path.join(tmp, "study.yaml")
            with open(config, "w") as f:
                f.write(tiny(replicates=2, chunk_size=2, scrm=slow_scrm(tmp), bin_dir=support.BIN))
            run = os.path.join(tmp, "run")
            # Started from another folder: snakemake works in the folder of --directory.
            by_hand = subprocess.Popen(
                [support.SNAKEMAKE, "-s", os.path.join(support.WORKFLOW, "Snakefile"),
                 "--directory", "run", "--configfile", config, "--cores", "1"], cwd=tmp,
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
            try:
                self.assertTrue(support.wait_for(lambda: glob.glob(f"{run}/.snakemake/locks/*")),
                                "the run by hand did not start")
                locks = sorted(os.listdir(f"{run}/.snakemake/locks"))
                done = subprocess.run(["bash", STUDY, "--cores", "1", config, run],
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                      text=True, timeout=300)
                self.assertEqual(done.returncode, 1, done.stderr[-3000:])
                self.assertEqual(done.stderr, ACTIVE.format(run) + "\n")
                self.assertEqual(sorted(os.listdir(f"{run}/.snakemake/locks")), locks)
                self.assertIsNone(by_hand.poll(), "the run by hand goes on")
            finally:
                os.killpg(by_hand.pid, signal.SIGKILL)
                by_hand.wait(timeout=60)


if __name__ == "__main__":
    unittest.main()
