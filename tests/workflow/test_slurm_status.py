"""The Slurm profile's job-state script, against stand-ins for scontrol and sacct: the
states it reports, a job that neither knows, taken as running for a grace period and then as
failed, queries that give no answer, stopped after their timeout, and the refusals of a
missing scontrol and of settings that are not a number of seconds."""

import os
import subprocess
import tempfile
import time
import unittest

import support

STATUS = os.path.join(support.WORKFLOW, "profiles", "slurm", "status.py")


class SlurmStatus(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.bin = os.path.join(self.tmp.name, "bin")
        os.mkdir(self.bin)

    def tearDown(self):
        self.tmp.cleanup()

    def fake(self, name, output):
        with open(os.path.join(self.bin, name), "w") as f:
            f.write(f"#!/bin/sh\nprintf '{output}'\n")
        os.chmod(os.path.join(self.bin, name), 0o755)

    def silent(self, name):
        with open(os.path.join(self.bin, name), "w") as f:
            f.write("#!/bin/sh\nexec sleep 60\n")
        os.chmod(os.path.join(self.bin, name), 0o755)

    def run_status(self, job="42", path=None, **settings):
        env = dict(os.environ, PATH=path or f"{self.bin}:/usr/bin:/bin", **settings)
        return subprocess.run(["/usr/bin/python3", STATUS, job], cwd=self.tmp.name, env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                              timeout=60)

    def status(self, job="42", grace="300"):
        done = self.run_status(job, SLURM_STATUS_GRACE=grace)
        self.assertEqual(done.returncode, 0, done.stderr)
        return done.stdout.strip()

    def test_states_of_the_controller_then_of_the_accounting(self):
        cases = [("JobId=42 JobState=RUNNING Reason=None", "", "running"),
                 ("JobId=42 JobState=PENDING", "", "running"),
                 ("JobId=42 JobState=COMPLETED", "", "success"),
                 ("JobId=42 JobState=OUT_OF_MEMORY", "", "failed"),
                 ("", "COMPLETED\\n", "success"),
                 ("", "TIMEOUT\\n", "failed"),
                 ("", "CANCELLED by 0\\n", "failed")]
        for controller, accounting, word in cases:
            with self.subTest(controller=controller, accounting=accounting):
                self.fake("scontrol", controller)
                self.fake("sacct", accounting)
                self.assertEqual(self.status(), word)

    def test_an_unknown_job_is_failed_after_the_grace_period(self):
        self.fake("scontrol", "")
        self.fake("sacct", "")
        self.assertEqual(self.status(grace="300"), "running")
        self.assertEqual(self.status(grace="300"), "running")
        # The same job, unknown since the first call, once the grace period is over.
        self.assertEqual(self.status(grace="0"), "failed")
        # Another job has its own clock; a job known again starts afresh.
        self.assertEqual(self.status(job="43", grace="0.5"), "running")
        self.fake("scontrol", "JobId=43 JobState=RUNNING")
        self.assertEqual(self.status(job="43"), "running")
        self.fake("scontrol", "")
        self.assertEqual(self.status(job="43", grace="0.5"), "running")

    def test_a_query_without_answer_is_stopped_after_its_timeout(self):
        stopped = " gave no answer within 1 s and was stopped\n"
        scontrol = "status.py: scontrol show job -o 42" + stopped
        sacct = "status.py: sacct -n -X -P -j 42 -o State" + stopped
        cases = [("the accounting answers", "COMPLETED\\n", "success", scontrol),
                 ("neither answers: unknown, in its grace period", None, "running",
                  scontrol + sacct)]
        for name, accounting, word, messages in cases:
            with self.subTest(name):
                self.silent("scontrol")
                if accounting is None:
                    self.silent("sacct")
                else:
                    self.fake("sacct", accounting)
                start = time.monotonic()
                done = self.run_status(SLURM_STATUS_TIMEOUT="1")
                self.assertLess(time.monotonic() - start, 10)
                self.assertEqual((done.returncode, done.stdout, done.stderr),
                                 (0, word + "\n", messages))

    def test_settings_that_are_not_seconds_are_refused(self):
        cases = [("SLURM_STATUS_GRACE", value, "0 or more")
                 for value in ("nan", "inf", "-1", "soon", "")]
        cases += [("SLURM_STATUS_TIMEOUT", value, "above 0")
                  for value in ("0", "-5", "NaN", "-inf", "x")]
        self.fake("scontrol", "JobId=42 JobState=RUNNING")
        for name, value, bound in cases:
            with self.subTest(name=name, value=value):
                done = self.run_status(**{name: value})
                self.assertEqual((done.returncode, done.stdout, done.stderr),
                                 (1, "", f"status.py: {name} is {value!r}; give a finite number"
                                         f" of seconds, {bound}\n"))
        # The bounds themselves are taken.
        done = self.run_status(SLURM_STATUS_GRACE="0", SLURM_STATUS_TIMEOUT="0.5")
        self.assertEqual(done.stdout, "running\n")

    def test_a_missing_scontrol_is_refused_and_a_missing_sacct_said(self):
        done = self.run_status(path=self.bin)
        self.assertEqual((done.returncode, done.stdout), (1, ""))
        self.assertEqual(done.stderr, "status.py: cannot run scontrol: No such file or directory;"
                                      " the jobs' states come from Slurm's scontrol, which must"
                                      " be on PATH\n")
        self.fake("scontrol", "")
        done = self.run_status(path=self.bin)
        self.assertEqual((done.returncode, done.stdout), (0, "running\n"))
        self.assertEqual(done.stderr, "status.py: cannot run sacct: No such file or directory;"
                                      " job 42 is looked for in the controller alone\n")


if __name__ == "__main__":
    unittest.main()
