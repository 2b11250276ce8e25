"""The tiny study through the Slurm profile, on a single-node Slurm started for the test,
gives the same reference tables as a local run. Skipped where the cluster cannot start."""

import os
import sys
import tempfile
import unittest

import slurm_cluster
import support

TINY = os.path.join(support.HERE, "tiny.yaml")
PROFILE = os.path.join(support.WORKFLOW, "profiles", "slurm")
OVERRIDES = ["replicates=20"]


class SlurmProfile(unittest.TestCase):
    def test_profile_run_matches_local_run(self):
        with tempfile.TemporaryDirectory(prefix="workflow-slurm-") as tmp:
            cluster = slurm_cluster.Cluster(os.path.join(tmp, "slurm"))
            try:
                cluster.start()
                run = support.snakemake(f"{tmp}/cluster", TINY, OVERRIDES, profile=PROFILE,
                                        env=cluster.env)
            finally:
                cluster.stop()
            self.assertEqual(run.returncode, 0, run.stdout[-3000:] + cluster.logs())
            self.assertIn("Submitted job", run.stdout)
            self.assertTrue(os.listdir(f"{tmp}/cluster/logs/slurm"), "jobs wrote Slurm logs")
            local = support.snakemake(f"{tmp}/local", TINY, OVERRIDES)
            self.assertEqual(local.returncode, 0, local.stdout[-3000:])
            for model in ("iso", "island"):
                self.assertEqual(support.read(f"{tmp}/cluster/tables/{model}.tsv"),
                                 support.read(f"{tmp}/local/tables/{model}.tsv"))


if __name__ == "__main__":
    reason = slurm_cluster.missing_reason()
    if reason:
        print(f"skipped: {reason}")
        sys.exit(support.SKIP_STATUS)
    unittest.main()
