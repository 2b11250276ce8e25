"""The example studies of config/ (FASTA alignments, a VCF with a BED of the loci), each
copied to a folder of its own and run through snakemake to its report: the loci are those of
the data, with their sizes, and the inference chooses between the config's models."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import yaml

import support

# Per example: its folder in config/, what makes its data ready, and the loci its
# conversion keeps (name, length, nA, nB).
EXAMPLES = [
    ("fasta", [],
     [["locus1", "400", "5", "4"], ["locus2", "300", "4", "4"], ["locus3", "350", "5", "4"]]),
    ("vcf", ["make_vcf_gz.py"],
     [["locus1", "300", "6", "4"], ["locus2", "350", "6", "4"], ["locus3", "250", "6", "4"]]),
]


class ExampleStudies(unittest.TestCase):
    def test_each_example_runs_to_its_report(self):
        for name, prepare, loci in EXAMPLES:
            with self.subTest(name), tempfile.TemporaryDirectory(prefix="workflow-example-") as tmp:
                folder = os.path.join(tmp, name)
                shutil.copytree(os.path.join(support.CONFIG_DIR, name), folder,
                                ignore=shutil.ignore_patterns("*.gz", "*.tbi"))
                for script in prepare:
                    subprocess.run([sys.executable, os.path.join(folder, script)], check=True,
                                   stdout=subprocess.DEVNULL)
                config = yaml.safe_load(support.read(os.path.join(folder, "study.yaml")))
                run = os.path.join(tmp, "run")
                result = support.snakemake(run, os.path.join(folder, "study.yaml"))
                self.assertEqual(result.returncode, 0, result.stdout[-4000:])
                kept = support.read(f"{run}/observed/data/loci.tsv").split("\n")[1:-1]
                self.assertEqual([row.split("\t")[:4] for row in kept], loci)
                for model in config["models"]:
                    rows = support.read(f"{run}/tables/{model}.tsv").split("\n")
                    self.assertEqual(len(rows), config["replicates"] + 2, model)
                lines = support.read(f"{run}/inference/model_choice_summary.tsv").splitlines()
                summary = dict(line.split("\t", 1) for line in lines)
                self.assertIn(summary["chosen"], config["models"])
                self.assertIn("<html", support.read(f"{run}/report.html")[:2000].lower())


if __name__ == "__main__":
    unittest.main()
