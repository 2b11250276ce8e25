"""The Slurm profile's job-state script, against stand-ins for scontrol and sacct: the
states it reports, and a job that neither knows, taken as running for a grace period and
then as failed."""

import os
import subprocess
import tempfile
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

    def status(self, job="42", grace="300"):
        env = dict(os.environ, PATH=f"{self.bin}:/usr/bin:/bin", SLURM_STATUS_GRACE=grace)
        done = subprocess.run(["/usr/bin/python3", STATUS, job], cwd=self.tmp.name, env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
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


if __name__ == "__main__":
    unittest.main()
