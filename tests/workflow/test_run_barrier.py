"""A whole study with the barrier scan: island against island with barrier loci (hetero.yaml's
eight loci and priors, P_barrier free), an observed sample at strong migration whose loci 2
and 5 are barriers. Model choice picks the model with barriers, the scan ranks loci 2 and 5
first, and the report shows it, drawn by headless Chromium where there is one."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import yaml

import support
import heterogeneity
import locus_stats
import study_config
import study_object

BARRIERS = (2, 5)
CHROMIUM = shutil.which("chromium")
TRUTH = {"theta": 0.006, "rho": 0.005, "N1": 1.0, "N2": 1.0, "Na": 1.0, "Tsplit": 2.0,
         "M12": 10.0, "M21": 10.0}


def barrier_study(folder):
    """The study's config file, and its observed sample simulated at TRUTH."""
    raw = yaml.safe_load(support.read(os.path.join(support.HERE, "hetero.yaml")))
    raw.update(models={"island_homo": {"model": "island"},
                       "island_hetero": {"model": "island", "migration": "hetero"}},
               observed="observed.ms", replicates=300, chunk_size=100, keep_samples=False,
               inference={"trees": 100, "ppc_replicates": 20, "barrier_draws": 30,
                          "barrier_pods": 10})
    path = os.path.join(folder, "study.yaml")
    with open(path, "w") as f:
        yaml.safe_dump(raw, f)
    study = study_object.from_config(study_config.prepared(raw)).with_seed(99)
    v = study.models["island_hetero"].variant
    values = [heterogeneity.locus_parameters(v, TRUTH, i in BARRIERS)
              for i in range(len(study.loci))]
    bodies = locus_stats.replicate_bodies(study, "island_hetero", 0, values, "scrm", 10,
                                          "observed sample")
    with open(os.path.join(folder, "observed.ms"), "w") as f:
        f.write("".join("\n//\n" + "\n".join(b) + "\n" for b in bodies))
    return path


class BarrierStudy(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="workflow-barrier-")
        cls.run_dir = os.path.join(cls.tmp, "run")
        cls.done = support.snakemake(cls.run_dir, barrier_study(cls.tmp))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def test_the_scan_finds_the_barriers_and_the_report_shows_it(self):
        self.assertEqual(self.done.returncode, 0, self.done.stdout[-3000:])
        summary = support.read(f"{self.run_dir}/inference/model_choice_summary.tsv")
        self.assertIn("chosen\tisland_hetero\n", summary)
        lines = support.read(f"{self.run_dir}/inference/barrier_loci.tsv").split("\n")[1:-1]
        ranks = {int(c[0]): int(c[6]) for c in (line.split("\t") for line in lines)}
        self.assertEqual(sorted(ranks[b] for b in BARRIERS), [1, 2])
        page = support.read(f"{self.run_dir}/report.html")
        self.assertIn("<h2>Barrier loci</h2>", page)
        self.assertIn("2 of 8 loci have P_barrier above 0.5", page)
        self.assertIn("<p>Barrier loci: 2 of 8 loci with P_barrier above 0.5 under"
                      " island_hetero;", page)

    @unittest.skipIf(CHROMIUM is None, "chromium is not installed")
    def test_chromium_draws_the_scan(self):
        self.assertEqual(self.done.returncode, 0)
        page = support.read(f"{self.run_dir}/report.html")
        # Once the page has loaded, whether the browser decoded the plot of the scan.
        probe = ('<script>window.addEventListener("load",()=>{const i=[...document.images]'
                 '.find(x=>x.alt=="P_barrier along the genome");document.body.setAttribute('
                 '"data-scan",!!i&&i.complete&&i.naturalWidth>0)})</script></body>')
        path = f"{self.tmp}/probe.html"
        with open(path, "w") as f:
            f.write(page.replace("</body>", probe))
        flags = ["--headless", "--disable-gpu", "--no-first-run", "--disable-sync",
                 "--disable-background-networking", "--disable-component-update",
                 f"--user-data-dir={self.tmp}/profile"]
        if os.geteuid() == 0:
            flags.append("--no-sandbox")  # Chromium refuses to run as root with its sandbox
        dom = subprocess.run([CHROMIUM] + flags + ["--virtual-time-budget=5000", "--dump-dom",
                                                   f"file://{path}"],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=120)
        self.assertIn('data-scan="true"', dom.stdout, dom.stderr[-2000:])
        self.assertIn("<h2>Barrier loci</h2>", dom.stdout)


if __name__ == "__main__":
    result = unittest.main(exit=False).result
    if not result.wasSuccessful():
        sys.exit(1)
    sys.exit(support.SKIP_STATUS if CHROMIUM is None else 0)
