"""Stopping and resuming a study with scripts/study.sh: after a SIGKILL of snakemake, or of
one chunk's script, the same command resumes the run and its tables are those of a run that
was never stopped; while a run is active in a folder, a second one is refused. An edit of a
finished study's code reruns the steps whose code it is: the chunks after an edit of the
simulation, none after an edit of the inference, report or plots."""

import glob
import os
import shutil
import signal
import subprocess
import tempfile
import unittest

import yaml

import support

TINY = os.path.join(support.HERE, "tiny.yaml")
STUDY = os.path.join(support.ROOT, "scripts", "study.sh")
OUTPUTS = ["tables/iso.tsv", "tables/island.tsv", "spectra/iso.tsv", "spectra/island.tsv",
           "summary.tsv"]


def slow_scrm(folder, extra=""):
    """An scrm that waits a little before each call, and runs `extra` first."""
    path = os.path.join(folder, "scrm")
    with open(path, "w") as f:
        f.write(f"#!/bin/sh\n{extra}sleep 0.2\nexec scrm \"$@\"\n")
    os.chmod(path, 0o755)
    return path


def study_config(folder, scrm):
    config = yaml.safe_load(support.read(TINY))
    config.update(replicates=24, chunk_size=4, scrm=scrm)
    path = os.path.join(folder, "study.yaml")
    with open(path, "w") as f:
        yaml.safe_dump(config, f, sort_keys=False)
    return path


def start_study(config, run):
    return subprocess.Popen(["bash", STUDY, "--cores", str(support.cores(2)), config, run],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                            start_new_session=True)


def run_study(config, run):
    done = subprocess.run(["bash", STUDY, "--cores", str(support.cores(2)), config, run],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                          timeout=600)
    return done.returncode, done.stdout


def snakemake_pids(run):
    """The snakemake processes that run in the folder."""
    pids = []
    for pid in os.listdir("/proc"):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                words = f.read().split(b"\0")
        except OSError:
            continue
        if any(w.endswith(b"snakemake") for w in words[:2]) and run.encode() in words:
            pids.append(int(pid))
    return pids


class Resume(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="workflow-resume-")
        cls.config = study_config(cls.tmp.name, slow_scrm(cls.tmp.name))
        cls.reference = os.path.join(cls.tmp.name, "reference")
        status, output = run_study(cls.config, cls.reference)
        assert status == 0, output[-3000:]

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def assert_same_outputs(self, run):
        for name in OUTPUTS:
            self.assertEqual(support.read(f"{run}/{name}"),
                             support.read(f"{self.reference}/{name}"), name)

    def test_a_killed_snakemake_is_resumed_by_the_same_command(self):
        run = os.path.join(self.tmp.name, "killed")
        study = start_study(self.config, run)
        try:
            self.assertTrue(support.wait_for(lambda: glob.glob(f"{run}/chunks/*/*/ABCstat.txt")
                                     and snakemake_pids(run)), "the run did not start")
            for pid in snakemake_pids(run):
                os.kill(pid, signal.SIGKILL)
            study.wait(timeout=60)
        finally:
            if study.poll() is None:
                os.killpg(study.pid, signal.SIGKILL)
        self.assertNotEqual(study.returncode, 0)
        self.assertFalse(os.path.exists(f"{run}/tables/island.tsv"), "killed before the end")
        status, output = run_study(self.config, run)
        self.assertEqual(status, 0, output[-3000:])
        self.assert_same_outputs(run)

    def test_a_killed_chunk_fails_the_run_and_the_same_command_resumes_it(self):
        # The first call of one chunk kills the chunk's script, as an out-of-memory killer
        # would: scrm's parent is simulate.py, whose parent is the script.
        marker = os.path.join(self.tmp.name, "killed-once")
        scrm = slow_scrm(self.tmp.name + "/chunk-kill" if os.path.isdir(
            self.tmp.name + "/chunk-kill") else _mkdir(self.tmp.name + "/chunk-kill"),
            f"case \"$*\" in *'-seed {_island_chunk_seed()}'*)"
            f" [ -e {marker} ] || {{ touch {marker}; kill -9 $(ps -o ppid= -p $PPID); }};; esac\n")
        config = study_config(self.tmp.name + "/chunk-kill", scrm)
        run = os.path.join(self.tmp.name, "chunk-killed")
        status, output = run_study(config, run)
        self.assertNotEqual(status, 0)
        self.assertTrue(os.path.exists(marker))
        self.assertIn("Error in rule chunk", output)
        status, output = run_study(config, run)
        self.assertEqual(status, 0, output[-3000:])
        self.assert_same_outputs(run)

    def test_a_second_run_in_the_same_folder_is_refused_while_one_is_active(self):
        run = os.path.join(self.tmp.name, "twice")
        study = start_study(self.config, run)
        try:
            self.assertTrue(support.wait_for(lambda: snakemake_pids(run)), "the run did not start")
            status, output = run_study(self.config, run)
            self.assertEqual(status, 1)
            self.assertIn(f"another run of the study is active in {run}", output)
            self.assertEqual(study.wait(timeout=300), 0, study.stdout.read()[-3000:])
        finally:
            if study.poll() is None:
                os.killpg(study.pid, signal.SIGKILL)
        self.assert_same_outputs(run)


def _mkdir(path):
    os.makedirs(path)
    return path


def _island_chunk_seed():
    """The seed of the first scrm call of island's chunk 2 (replicate 32, locus 0)."""
    import seeds
    return seeds.scrm_seed(11, 24 + 8, 0)


class CodeEdits(unittest.TestCase):
    """A finished tiny study run by a copy of the workflow, whose modules are then edited."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="workflow-edits-")
        cls.workflow = os.path.join(cls.tmp.name, "workflow")
        shutil.copytree(support.WORKFLOW, cls.workflow)
        cls.run_dir = os.path.join(cls.tmp.name, "run")
        done = subprocess.run(cls.command(cls, "-q"), stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True, timeout=600)
        assert done.returncode == 0, done.stdout[-3000:]

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def command(self, *extra):
        return [support.SNAKEMAKE, "-s", os.path.join(self.workflow, "Snakefile"), "--directory",
                self.run_dir, "--configfile", TINY, "--config", f"bin_dir={support.BIN}",
                "--cores", "2", *extra]

    def planned_rules(self, module):
        """The rules a dry run plans once a comment is added to a module of the copy."""
        path = os.path.join(self.workflow, "scripts", module)
        with open(path) as f:
            text = f.read()
        try:
            with open(path, "a") as f:
                f.write("# edited\n")
            done = subprocess.run(self.command("-n", "--quiet", "rules"), stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, text=True, timeout=300)
        finally:
            with open(path, "w") as f:
                f.write(text)
        self.assertEqual(done.returncode, 0, done.stdout[-3000:])
        lines = done.stdout.split("\n")
        if "Job stats:" not in lines:
            return set()
        table = lines[lines.index("Job stats:") + 3:]
        return {line.split()[0] for line in table[:table.index(next(
            l for l in table if l.startswith("total")))]}

    def test_an_edit_reruns_the_chunks_only_where_it_is_simulation_code(self):
        cases = [("simulate.py", True), ("models.py", True), ("report.py", False),
                 ("plots.py", False), ("estimation.py", False), ("inference_config.py", False)]
        for module, chunks in cases:
            with self.subTest(module=module):
                planned = self.planned_rules(module)
                self.assertEqual("chunk" in planned, chunks, sorted(planned))


if __name__ == "__main__":
    unittest.main()
