"""Each group of loci of one pair of sample sizes runs kelvar with a seed of its own: the
first the chunk's, group G after it the one derived as kelvar:STUDY_SEED:MODEL:CHUNK:G. A
stand-in kelvar records the seed it was given and runs the real one."""

import os
import subprocess
import tempfile
import unittest

import support
import seeds  # noqa: E402 (on the path through support)

CONFIG = """seed: 5
priors:
  theta: [uniform, 0.005, 0.02]
  rho: [fixed, 0.01]
  N1: [fixed, 1]
  N2: [fixed, 1]
  Na: [fixed, 1]
  Tsplit: [fixed, 1]
  M12: [fixed, 2]
  M21: [fixed, 2]
models:
  iso:
  island:
loci:
  - {length: 200, nA: 4, nB: 3}
  - {length: 200, nA: 3, nB: 3}
  - {length: 200, nA: 5, nB: 4}
replicates: 4
chunk_size: 2
misorientation: [0, 0.1]
observed: null
"""

KELVAR = """#!/bin/sh
echo "$7" >>"$SEEDS_FILE"
exec "$REAL_KELVAR" "$@"
"""


class KelvarSeeds(unittest.TestCase):
    def test_each_group_of_sample_sizes_has_its_own_seed(self):
        with tempfile.TemporaryDirectory() as folder:
            bin_dir = os.path.join(folder, "bin")
            os.mkdir(bin_dir)
            for program in ("spstats", "vorlin"):
                os.symlink(os.path.join(os.path.abspath(support.BIN), program), os.path.join(bin_dir, program))
            with open(os.path.join(bin_dir, "kelvar"), "w") as f:
                f.write(KELVAR)
            os.chmod(os.path.join(bin_dir, "kelvar"), 0o755)
            config = os.path.join(folder, "study.yaml")
            with open(config, "w") as f:
                f.write(CONFIG)
            recorded = os.path.join(folder, "seeds")
            env = dict(os.environ, SEEDS_FILE=recorded,
                       REAL_KELVAR=os.path.join(os.path.abspath(support.BIN), "kelvar"))
            for chunk in (0, 1):
                run = subprocess.run(
                    [support.SNAKEMAKE, "-s", os.path.join(support.WORKFLOW, "Snakefile"), "--directory",
                     os.path.join(folder, "run"), "--configfile", config, "--cores", "1",
                     "--config", f"bin_dir={bin_dir}", "--", f"chunks/island/{chunk}/spectra.txt"],
                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, env=env, timeout=300)
                self.assertEqual(run.returncode, 0, run.stdout[-3000:])
            found = support.read(recorded).split()
        expected = [str(seeds.kelvar_seed(5, "island", chunk) if group == 0 else
                        seeds.derive_seed("kelvar", 5, "island", chunk, group))
                    for chunk in (0, 1) for group in range(3)]
        self.assertEqual(sorted(found), sorted(expected))
        self.assertEqual(len(set(found)), 6)


if __name__ == "__main__":
    unittest.main()
