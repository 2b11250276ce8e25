"""The loci of a replicate cut from one scrm call (a prefix of one of its loci, thinned
mutations, sub-sampled sequences) have the distribution of one scrm call per locus: for each
of the seven models, barrier loci, sym and Ne hetero, at fixed parameters, on loci of unequal
lengths, sample sizes and factors, every statistic of spstats and every cell of each locus's
joint spectrum agree in mean and by two-sample KS tests; the same comparison tells a thinning
by the wrong locus and a prefix by length from the right cutting; loci cut from one call are
independent. DISTRIBUTION_REPLICATES sets the replicates per model (800; the bench runs more)."""

import concurrent.futures
import contextlib
import math
import os
import shutil
import subprocess
import tempfile
import unittest
from unittest import mock

import numpy as np
from scipy import stats

import support
import formats
import models
import ms_blocks
import scrm_calls
import scrm_process
import seeds
import study_config
import study_object

REPLICATES = int(os.environ.get("DISTRIBUTION_REPLICATES", "800"))
SCRM = shutil.which("scrm") or "scrm"
# Unequal lengths, sample sizes and factors: locus 1 takes half the call's recombination
# per site and locus 2 one and a half, so the call is locus 2's and both others are cut.
LOCI = [{"length": 600, "nA": 5, "nB": 4, "theta_factor": 1.0, "rho_factor": 1.0},
        {"length": 300, "nA": 3, "nB": 4, "theta_factor": 2.0, "rho_factor": 0.5},
        {"length": 700, "nA": 5, "nB": 2, "theta_factor": 0.5, "rho_factor": 1.5}]
FIXED = {"theta": 0.008, "rho": 0.006, "N1": 0.8, "N2": 1.5, "Na": 1.2, "Tsplit": 1.5,
         "M12": 2.0, "M21": 4.0, "M": 3.0, "shape_a": 2.0, "shape_b": 2.0}
MODELS = {name: {"model": name} for name in models.TEMPLATES}
MODELS.update(barrier={"model": "island", "migration": "hetero", "size": "equal"},
              sym={"model": "island", "direction": "sym"},
              ne_hetero={"model": "island", "Ne": "hetero"})
# Of so many comparisons a few means lie beyond 3 standard errors by chance, and statistics
# that go together (pi and theta of a species, a mean and its deviation) go beyond together:
# at most this share of them may, none beyond MOST_SE, and no KS test below P_LEAST.
MOST_SE = 4.5
SHARE_BEYOND_3_SE = 0.05
P_LEAST = 1e-5


def study_of_models():
    config = {"seed": 26, "replicates": REPLICATES, "chunk_size": REPLICATES, "loci": LOCI,
              "misorientation": [0, 0], "keep_samples": False, "observed": None,
              "models": {}}
    for name, entry in MODELS.items():
        v = study_config.heterogeneity.variant(name, entry)
        priors = {p: ["fixed", FIXED[p]] for p in study_config.heterogeneity.prior_names(v)}
        config["models"][name] = dict(entry, **priors)
    return study_object.from_config(study_config.prepared(config))


CONFIG = study_of_models()


def per_locus_blocks(study, model, replicate, params):
    """The reference: each locus of the replicate its own scrm call, as loci were simulated
    before they were cut from shared calls."""
    base = study.models[model].base
    values, _ = scrm_calls.locus_values(study, model, replicate, params)
    bodies = []
    for i, (locus, v) in enumerate(zip(LOCI, values)):
        args = models.scrm_arguments(base, locus, v, 1,
                                     seeds.derive_seed("reference", study.seed, replicate, i))
        [block] = ms_blocks.split_blocks(scrm_process.run_scrm(SCRM, args, f"locus {i}"))
        bodies.append(ms_blocks.check_block(block, locus, f"locus {i}"))
    return bodies


def new_blocks(study, model, replicate, params):
    pieces, _ = scrm_calls.replicate_blocks(study, model, replicate, params, SCRM)
    return [piece.split("\n")[2:-1] for piece in pieces]


def spectrum_cells(body, locus):
    """The locus's joint spectrum, (nA + 1)(nB + 1) counts of sites by derived copies."""
    cells = np.zeros((locus["nA"] + 1, locus["nB"] + 1))
    if ms_blocks.block_segsites(body):
        rows = np.array([list(map(int, row)) for row in body[2:]])
        a, b = rows[:locus["nA"]].sum(axis=0), rows[locus["nA"]:].sum(axis=0)
        np.add.at(cells, (a, b), 1)
    return cells.ravel()


def statistics_of(study, model, blocks_of, folder):
    """One row per replicate: the 31 statistics of spstats, then every locus's spectrum
    cells; and the segregating sites of each locus."""
    loci = LOCI
    base = study.models[model].base
    text, cells, segsites = [], [], []
    for replicate in range(REPLICATES):
        params = study.draw_parameters(model, replicate)
        values, shared = scrm_calls.locus_values(study, model, replicate, params)
        bodies = blocks_of(study, model, replicate, params)
        twelfth = models.shared_twelfth(base, loci[0], shared)
        for locus, v, body in zip(loci, values, bodies):
            text.append("\n" + models.slash_text(models.slot_texts(base, locus, v), twelfth)
                        + "\n" + "\n".join(body) + "\n")
        cells.append(np.concatenate([spectrum_cells(b, l) for b, l in zip(bodies, loci)]))
        segsites.append([ms_blocks.block_segsites(b) for b in bodies])
    os.makedirs(folder)
    with open(os.path.join(folder, "samples.ms"), "w") as f:
        f.write("".join(text))
    with open(os.path.join(folder, "spinput.txt"), "w") as f:
        f.write(formats.run_description(loci, REPLICATES, "samples.ms"))
    subprocess.run([os.path.join(support.BIN, "spstats"), "spinput.txt", "spoutput.txt"],
                   cwd=folder, stdout=subprocess.DEVNULL, check=True, timeout=300)
    lines = support.read(os.path.join(folder, "ABCstat.txt")).split("\n")
    rows = [row for row in lines[[l.startswith("dataset") for l in lines].index(True) + 1:] if row]
    table = np.array([[float(c) for c in row.split("\t")[1:]] for row in rows])
    return np.hstack([table, np.array(cells)]), np.array(segsites)


def run_model(model, which, folder, patches=()):
    with mock.patch.multiple(scrm_calls, **dict(patches)) if patches else contextlib.nullcontext():
        blocks_of = per_locus_blocks if which == "reference" else new_blocks
        return statistics_of(CONFIG, model, blocks_of, os.path.join(folder, f"{model}.{which}"))


def comparisons(cut, reference):
    """(z of the difference of means, KS p-value) of each column that varies."""
    found = []
    for x, y in zip(cut.T, reference.T):
        x, y = x[np.isfinite(x)], y[np.isfinite(y)]
        if len(x) < 2 or len(y) < 2 or (np.ptp(x) == 0 and np.ptp(y) == 0 and x[0] == y[0]):
            continue
        se = math.sqrt(x.var(ddof=1) / len(x) + y.var(ddof=1) / len(y))
        z = abs(x.mean() - y.mean()) / se if se > 0 else math.inf
        found.append((z, stats.ks_2samp(x, y).pvalue))
    return found


def agreement(found):
    """What of the comparisons disagrees, "" when they agree."""
    beyond = sum(z > 3 for z, _ in found)
    faults = []
    if beyond > SHARE_BEYOND_3_SE * len(found):
        faults.append(f"{beyond} of {len(found)} means beyond 3 standard errors")
    if max(z for z, _ in found) > MOST_SE:
        faults.append(f"a mean {max(z for z, _ in found):.1f} standard errors off")
    if min(p for _, p in found) < P_LEAST:
        faults.append(f"a KS p-value of {min(p for _, p in found):.2g}")
    return "; ".join(faults)


def wrong_locus_thinning(loci, sites, group):
    """A fault: each locus thinned with the next one's probability."""
    call, cuts = ORIGINAL_PLAN(loci, sites, group)
    keeps = [cut.keep for cut in cuts]
    return call, [scrm_calls.Cut(c.fraction, keeps[(k + 1) % len(cuts)], c.nA, c.nB, c.call_nA)
                  for k, c in enumerate(cuts)]


def prefix_by_length(loci, sites, group):
    """A fault: each locus's prefix the share of its length in the call's, not of its
    recombination."""
    call, cuts = ORIGINAL_PLAN(loci, sites, group)
    fractions = [min(1.0, loci[i].length / call["nsites"]) for i in group]
    return call, [scrm_calls.Cut(f, c.keep, c.nA, c.nB, c.call_nA)
                  for f, c in zip(fractions, cuts)]


ORIGINAL_PLAN = scrm_calls.call_plan
FAULTS = {"thinning by the wrong locus": wrong_locus_thinning,
          "prefix by length": prefix_by_length}


class SameDistribution(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        jobs = [(m, which, ()) for m in MODELS for which in ("cut", "reference")]
        jobs += [("island", fault, [("call_plan", plan)]) for fault, plan in FAULTS.items()]
        with concurrent.futures.ProcessPoolExecutor(support.cores(2)) as pool:
            futures = {(m, w): pool.submit(run_model, m, w, cls.tmp.name, p) for m, w, p in jobs}
            cls.runs = {key: future.result() for key, future in futures.items()}

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_the_loci_are_cut_from_one_call_but_where_their_demography_differs(self):
        for model, calls in (("iso", 1), ("barrier", 2), ("ne_hetero", 3)):
            with self.subTest(model=model):
                params = CONFIG.draw_parameters(model, 0)
                values, _ = scrm_calls.locus_values(CONFIG, model, 0, params)
                self.assertEqual(len(scrm_calls.call_groups(CONFIG.loci, values)), calls)

    def test_every_statistic_and_spectrum_cell_agrees_with_one_call_per_locus(self):
        for model in MODELS:
            with self.subTest(model=model):
                found = comparisons(self.runs[model, "cut"][0], self.runs[model, "reference"][0])
                self.assertGreater(len(found), 31 + 30)
                self.assertEqual(agreement(found), "")

    def test_the_comparison_tells_a_wrong_cutting(self):
        for fault in FAULTS:
            with self.subTest(fault=fault):
                found = comparisons(self.runs["island", fault][0],
                                    self.runs["island", "reference"][0])
                self.assertNotEqual(agreement(found), "")

    def test_loci_cut_from_one_call_are_independent(self):
        segsites = self.runs["iso", "cut"][1]
        bound = 3 / math.sqrt(REPLICATES)
        for i in range(len(LOCI) - 1):
            with self.subTest(loci=(i, i + 1)):
                r = np.corrcoef(segsites[:, i], segsites[:, i + 1])[0, 1]
                self.assertLess(abs(r), bound)


if __name__ == "__main__":
    unittest.main()
