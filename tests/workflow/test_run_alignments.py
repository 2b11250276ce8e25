"""A study whose observed data are FASTA alignments with their own sample sizes per locus:
the loci come from the data, every locus is simulated with its own sizes, and the joint
spectra of the simulated and the observed data are projected to the common sizes. And the
step that converts a VCF: the config's all_sites reaches it, a refusal fails the run."""

import json
import os
import shutil
import subprocess
import tempfile
import unittest

import pysam
import yaml

import support

TINY = os.path.join(support.HERE, "tiny.yaml")
# Two loci: 4 + 3 sequences, then 3 + 3 (one sequence of A lost), each with an outgroup.
SIZES = [(4, 3, 400), (3, 3, 300)]


def scrm_haplotypes(n, sites, seed):
    out = subprocess.run(["scrm", str(n), "1", "-t", str(0.01 * sites), "-I", "2", "4", "3",
                          "1", "-seed", str(seed)], stdout=subprocess.PIPE, text=True,
                         check=True).stdout.split("\n")
    at = next(i for i, l in enumerate(out) if l.startswith("positions:"))
    return out[at + 1:at + 1 + n]


def alignment(haplotypes, na, nb, sites):
    """FASTA text: the segregating sites at the first columns (A ancestral, C derived), the
    others G; species A's first na, B's first nb of the last three, and an outgroup."""
    def sequence(h):
        return "".join("C" if c == "1" else "A" for c in h).ljust(sites, "G")
    rows = [(f"a{i}", sequence(h)) for i, h in enumerate(haplotypes[:4][:na])]
    rows += [(f"b{i}", sequence(h)) for i, h in enumerate(haplotypes[4:7][:nb])]
    rows += [("out", sequence("0" * len(haplotypes[0])))]
    return "".join(f">{name}\n{seq}\n" for name, seq in rows)


class AlignmentStudy(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="workflow-alignments-")
        os.mkdir(f"{cls.tmp}/loci")
        cls.segsites = []
        for i, (na, nb, sites) in enumerate(SIZES):
            haplotypes = scrm_haplotypes(7, sites, 100 + i)
            cls.segsites.append(len(haplotypes[0]))
            with open(f"{cls.tmp}/loci/loc{i}.fa", "w") as f:
                f.write(alignment(haplotypes, na, nb, sites))
        with open(f"{cls.tmp}/pops.tsv", "w") as f:
            f.write("".join(f"a{i}\tA\n" for i in range(4)) + "".join(f"b{i}\tB\n" for i in range(3))
                    + "out\toutgroup\n")
        config = yaml.safe_load(support.read(TINY))
        del config["loci"]
        config.update(replicates=20, chunk_size=10, theta_factors="outgroup",
                      observed={"fasta": ["loci/*.fa"], "populations": "pops.tsv"})
        config["check"] = {"pods": 10, "tolerance": 0.1}
        config["inference"] = {"trees": 20, "ppc_replicates": 10}
        with open(f"{cls.tmp}/study.yaml", "w") as f:
            yaml.safe_dump(config, f, sort_keys=False)
        cls.result = support.snakemake(f"{cls.tmp}/run", f"{cls.tmp}/study.yaml")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def test_the_study_runs_on_the_loci_of_the_data(self):
        self.assertEqual(self.result.returncode, 0, self.result.stdout[-4000:])
        loci = support.read(f"{self.tmp}/run/observed/data/loci.tsv").split("\n")[1:-1]
        self.assertEqual([l.split("\t")[:4] for l in loci],
                         [["loc0", "400", "4", "3"], ["loc1", "300", "3", "3"]])
        described = support.read(f"{self.tmp}/run/study/loci.txt").split("\n")
        self.assertEqual([d.split("\t")[0] for d in described[1:7]],
                         ["4", "3", "400", "3", "3", "300"])
        self.assertEqual(support.read(f"{self.tmp}/run/study/groups.tsv"), "4\t3\t0\n3\t3\t1\n")
        # The study's loci keep the names of the data, for the report and the messages.
        config = json.loads(support.read(f"{self.tmp}/run/study/config.json"))
        self.assertEqual([l["name"] for l in config["loci"]], ["loc0", "loc1"])
        # The conversion's account of the filtering is in its log.
        log = support.read(f"{self.tmp}/run/logs/observed_data/observed_data.log")
        self.assertIn("observed_data.py: locus loc1: 300 columns, 300 callable (outgroup"
                      " called), 300 kept (100.0 % of callable)", log)

    def test_spectra_are_projected_to_the_smallest_sizes(self):
        self.assertEqual(self.result.returncode, 0, self.result.stdout[-4000:])
        for path in ("spectra/iso.tsv", "observed/spectrum.tsv"):
            lines = support.read(f"{self.tmp}/run/{path}").split("\n")
            header, rows = lines[0].split("\t"), [l.split("\t") for l in lines[1:-1]]
            self.assertEqual((len(header), header[-1]), (2 + 16, "s3_3"), path)
            for row in rows:
                self.assertTrue(all("." in c for c in row[2:]), row)
        # Projection keeps every site: the observed spectrum holds the data's segregating sites.
        observed = support.read(f"{self.tmp}/run/observed/spectrum.tsv").split("\n")[1].split("\t")
        self.assertAlmostEqual(sum(float(c) for c in observed[2:]), sum(self.segsites), places=4)

    def test_report_and_reference_tables(self):
        self.assertEqual(self.result.returncode, 0, self.result.stdout[-4000:])
        for model in ("iso", "island"):
            self.assertEqual(len(support.read(f"{self.tmp}/run/tables/{model}.tsv").split("\n")), 22)
        self.assertTrue(os.path.exists(f"{self.tmp}/run/report.html"))


# c1:0-10 of haploid samples: records at positions 1 to 8, position 2 segregating; a3 is
# not called at 5 to 8, so the per-locus choice leaves it out (10 columns of 4 sequences
# rather than 6 of 5).
VCF = ("##fileformat=VCFv4.2\n##contig=<ID=c1,length=100>\n"
       '##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">\n'
       "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ta1\ta2\ta3\tb1\tb2\to\n"
       + "".join(f"c1\t{p}\t.\tA\t{'C' if p == 2 else '.'}\t.\tPASS\t.\tGT\t"
                 + ("1" if p == 2 else "0") + ("\t0\t.\t" if 5 <= p <= 8 else "\t0\t0\t")
                 + "0\t0\t0\n" for p in range(1, 9)))


class VcfStep(unittest.TestCase):
    def convert(self, folder, bed, observed=()):
        """The study's observed_data step alone: the run and the path of its loci.tsv."""
        with open(f"{folder}/calls.vcf", "w") as f:
            f.write(VCF)
        pysam.tabix_index(f"{folder}/calls.vcf", preset="vcf", force=True)
        with open(f"{folder}/loci.bed", "w") as f:
            f.write(bed)
        with open(f"{folder}/pops.tsv", "w") as f:
            f.write("a1\tA\na2\tA\na3\tA\nb1\tB\nb2\tB\no\toutgroup\n")
        config = yaml.safe_load(support.read(TINY))
        del config["loci"]
        config["observed"] = {"vcf": "calls.vcf.gz", "bed": "loci.bed", "populations": "pops.tsv",
                              **dict(observed)}
        with open(f"{folder}/study.yaml", "w") as f:
            yaml.safe_dump(config, f, sort_keys=False)
        result = support.snakemake(f"{folder}/run", f"{folder}/study.yaml",
                                   overrides=["--until", "observed_data"])
        return result, f"{folder}/run/observed/data/loci.tsv"

    def test_all_sites_and_missing_reach_the_conversion(self):
        cases = [("absent positions are the reference", {}, "r1\t10\t2\t2\t1"),
                 ("all_sites false", {"all_sites": False}, "r1\t10\t2\t2\t1"),
                 ("absent positions are missing", {"all_sites": True}, "r1\t8\t2\t2\t1"),
                 ("every sequence within max_missing kept", {"missing": "delete"},
                  "r1\t6\t3\t2\t1")]
        for what, observed, row in cases:
            with self.subTest(what), tempfile.TemporaryDirectory() as folder:
                result, loci = self.convert(folder, "c1\t0\t10\tr1\n", observed)
                self.assertEqual(result.returncode, 0, result.stdout[-3000:])
                self.assertEqual(support.read(loci).split("\n")[1].rsplit("\t", 1)[0], row)

    def test_a_refusal_fails_the_run_with_its_message(self):
        with tempfile.TemporaryDirectory() as folder:
            result, loci = self.convert(folder, "c1\t0\t10\tr1\nc1\t5\t12\tr2\n")
            self.assertNotEqual(result.returncode, 0)
            self.assertIn("loci.bed line 2: region c1:5-12 overlaps c1:0-10 of line 1",
                          result.stdout)
            self.assertNotIn("Traceback", result.stdout)
            self.assertFalse(os.path.exists(loci))


if __name__ == "__main__":
    unittest.main()
