"""Paths are only names: a checkout, a run folder, a config's folder with its alignments and
populations file, a folder of programs and an scrm whose names hold a space, both quotes,
a command substitution and a ";". The study runs through scripts/study.sh, with the config's
own bin_dir, and no command of a name is run; an ms file of observed data under such a name
goes through its step too."""

import json
import os
import shutil
import subprocess
import tempfile
import unittest

import yaml

import support
from test_run_alignments import alignment, scrm_haplotypes

TINY = os.path.join(support.HERE, "tiny.yaml")
# Unquoted, in double quotes or in single quotes, a shell would run the touch, stop at the
# ";" or the quotes, or split the name at the space.
NAME = "a b'c\"d$(touch MARK);e"
SIZES = [(4, 3, 400), (4, 3, 300)]


def tiny_config(**changes):
    config = yaml.safe_load(support.read(TINY))
    config.update(replicates=20, chunk_size=10, check={"pods": 10, "tolerance": 0.1},
                  inference={"trees": 20, "ppc_replicates": 10}, **changes)
    return config


def write_yaml(path, config):
    with open(path, "w") as f:
        yaml.safe_dump(config, f, sort_keys=False)
    return path


def copy_checkout(folder):
    """The parts of the repository a study runs, without its build."""
    for part in ("workflow", "config", "scripts"):
        shutil.copytree(os.path.join(support.ROOT, part), os.path.join(folder, part),
                        ignore=shutil.ignore_patterns("__pycache__"))


def tools_folder(folder):
    """The built programs and scrm, through links in a folder of their own."""
    os.makedirs(folder)
    for program in ("vorlin", "spstats", "kelvar"):
        os.symlink(os.path.join(support.BIN, program), os.path.join(folder, program))
    os.symlink(shutil.which("scrm"), os.path.join(folder, "scrm"))
    return folder


def markers(top):
    return [os.path.join(d, f) for d, _, files in os.walk(top) for f in files if f == "MARK"]


class StrangeNames(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="workflow-paths-")
        cls.checkout = os.path.join(cls.tmp, f"checkout {NAME}")
        copy_checkout(cls.checkout)
        cls.tools = tools_folder(os.path.join(cls.tmp, f"tools {NAME}"))
        cls.data = os.path.join(cls.tmp, f"data {NAME}")
        os.makedirs(os.path.join(cls.data, f"loci {NAME}"))
        for i, (na, nb, sites) in enumerate(SIZES):
            with open(os.path.join(cls.data, f"loci {NAME}", f"loc{i}.fa"), "w") as f:
                f.write(alignment(scrm_haplotypes(7, sites, 300 + i), na, nb, sites))
        with open(os.path.join(cls.data, f"pops {NAME}.tsv"), "w") as f:
            f.write("".join(f"a{i}\tA\n" for i in range(4))
                    + "".join(f"b{i}\tB\n" for i in range(3)) + "out\toutgroup\n")
        config = tiny_config(bin_dir=cls.tools, scrm=os.path.join(cls.tools, "scrm"),
                             observed={"fasta": [f"loci {NAME}/*.fa"],
                                       "populations": f"pops {NAME}.tsv"})
        del config["loci"]
        write_yaml(os.path.join(cls.data, "study.yaml"), config)
        # The config and the run folder as a user names them, from the config's folder.
        cls.run_dir = os.path.join(cls.tmp, f"run {NAME}")
        cls.result = subprocess.run(
            ["bash", os.path.join(cls.checkout, "scripts", "study.sh"), "--cores",
             str(support.cores(2)), "study.yaml", f"../run {NAME}"], cwd=cls.data,
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=600)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def test_the_study_runs_with_the_configs_programs_and_runs_no_name(self):
        self.assertEqual(self.result.returncode, 0, self.result.stdout[-4000:])
        self.assertEqual(markers(self.tmp), [])
        # The checkout has no build: the programs run are those of the config's bin_dir.
        with open(os.path.join(self.run_dir, "study", "config.json")) as f:
            self.assertEqual(json.load(f)["bin_dir"], self.tools)
        self.assertFalse(os.path.exists(os.path.join(self.checkout, "build")))
        loci = support.read(os.path.join(self.run_dir, "observed", "data", "loci.tsv"))
        self.assertEqual([l.split("\t")[:4] for l in loci.split("\n")[1:-1]],
                         [["loc0", "400", "4", "3"], ["loc1", "300", "4", "3"]])
        for name in ("tables/iso.tsv", "tables/island.tsv"):
            self.assertEqual(len(support.read(os.path.join(self.run_dir, name)).split("\n")), 22)
        for name in ("inference/fit.tsv", "inference/ppc/run/ABCstat.txt", "report.html"):
            self.assertTrue(os.path.exists(os.path.join(self.run_dir, name)), name)
        self.assertIn(f"report:                           {self.run_dir}/report.html",
                      self.result.stdout)

    def test_an_ms_file_of_observed_data(self):
        ms = os.path.join(self.data, f"observed {NAME}.ms")
        blocks, segsites = [], 0
        for i, (_, _, sites) in enumerate(SIZES):
            haplotypes = scrm_haplotypes(7, sites, 400 + i)
            segsites += len(haplotypes[0])
            blocks.append(f"//\nsegsites: {len(haplotypes[0])}\npositions: "
                          + " ".join(["0.5"] * len(haplotypes[0])) + "\n"
                          + "".join(h + "\n" for h in haplotypes))
        with open(ms, "w") as f:
            f.write("observed\n\n" + "\n".join(blocks))
        config = write_yaml(os.path.join(self.data, "ms.yaml"),
                            tiny_config(bin_dir=self.tools, observed=os.path.basename(ms)))
        run = os.path.join(self.tmp, f"ms run {NAME}")
        done = subprocess.run(
            [support.SNAKEMAKE, "-s", os.path.join(self.checkout, "workflow", "Snakefile"),
             "--directory", run, "--configfile", config, "--cores", "1",
             "observed/spectrum.tsv"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
            text=True, timeout=300)
        self.assertEqual(done.returncode, 0, done.stdout[-4000:])
        self.assertEqual(markers(self.tmp), [])
        spectrum = support.read(os.path.join(run, "observed", "spectrum.tsv")).split("\n")
        self.assertEqual(sum(int(c) for c in spectrum[1].split("\t")[2:]), segsites)


class ClusterJobs(unittest.TestCase):
    def test_names_a_cluster_job_cannot_be_given_are_refused_before_any_job(self):
        # Snakemake writes a cluster job's paths as Python writes strings: in double quotes
        # when they hold a ' (a shell would run the touch), and a \ as two.
        cases = [(NAME, 1), ("a b\\c", 1), ('a b"d$(touch MARK);e', 0)]
        for name, status in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as tmp:
                run = os.path.join(tmp, f"run {name}")
                done = subprocess.run(
                    [support.SNAKEMAKE, "-s", os.path.join(support.WORKFLOW, "Snakefile"),
                     "--directory", run, "--configfile", TINY, "--config",
                     f"bin_dir={support.BIN}", "--cluster", "false", "--jobs", "1", "-n"],
                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=120)
                self.assertEqual(done.returncode, status, done.stdout[-3000:])
                if status:
                    self.assertIn(f"cluster: the run folder {run!r} holds a ' or \\ or a"
                                  " control character", done.stdout)
                self.assertEqual(markers(tmp), [])


if __name__ == "__main__":
    unittest.main()
