"""Models with genomic heterogeneity: the switches of a model entry and their refusals, the
parameters they add, the per-locus draws (barrier loci, size factors) and the scrm command
lines and "//" lines of barrier and other loci, sym and Ne hetero."""

import copy
import dataclasses
import os
import random
import statistics
import subprocess
import tempfile
import unittest

import yaml

import support
import errors
import heterogeneity
import models
import schema_defaults
import scrm_calls
import seeds
import simulate
import study_config
import study_object

TINY = yaml.safe_load(support.read(os.path.join(support.HERE, "tiny.yaml")))
SHARED = dict(TINY["models"]["island"])
LOCUS = {"length": 500, "nA": 3, "nB": 2, "theta_factor": 2.0, "rho_factor": 0.5}
PARAMS = {"theta": 0.01, "rho": 0.004, "N1": 0.5, "N2": 2.0, "Na": 1.5, "Tsplit": 3.0,
          "M12": 0.25, "M21": 4.0, "Tam": 1.2, "Tsc": 0.7, "T1": 0.6, "T2": 1.1, "T3": 2.2}
HEAD = "5 2 -t 10.0 -r 1.0 500 -I 2 3 2 0"


def prepared(models_, loci=None, **changes):
    """A study of the tiny config's other keys with these models, the island priors shared."""
    config = copy.deepcopy(TINY)
    config.update(priors=dict(SHARED), models=models_)
    config.update(changes)
    if loci is not None:
        config["loci"] = loci
    return study_object.from_config(study_config.prepared(config))


def variant(base, **switches):
    return heterogeneity.variant("m", dict(switches, model=base))


class Entries(unittest.TestCase):
    def test_switches_give_the_parameters_and_columns_of_the_model(self):
        cases = [
            ({}, "theta rho N1 N2 Na Tsplit M12 M21"),
            ({"direction": "sym"}, "theta rho N1 N2 Na Tsplit M"),
            ({"migration": "hetero"}, "theta rho N1 N2 Na Tsplit M12 M21 P_barrier n_barrier"),
            ({"migration": "hetero", "size": "equal"},
             "theta rho N1 N2 Na Tsplit M12 M21 n_barrier"),
            ({"Ne": "hetero"}, "theta rho N1 N2 Na Tsplit M12 M21 shape_a shape_b"),
            ({"migration": "hetero", "direction": "sym", "Ne": "hetero"},
             "theta rho N1 N2 Na Tsplit M P_barrier shape_a shape_b n_barrier"),
        ]
        for switches, columns in cases:
            with self.subTest(switches=switches):
                self.assertEqual(" ".join(heterogeneity.parameter_names(
                    variant("island", **switches))), columns)
        self.assertEqual(heterogeneity.parameter_names(variant("psym", direction="sym")),
                         "theta rho N1 N2 Na Tsplit M T1 T2 T3".split())
        self.assertEqual(heterogeneity.parameter_names(variant("iso", Ne="hetero")),
                         "theta rho N1 N2 Na Tsplit shape_a shape_b".split())

    def test_one_base_model_under_two_names_with_default_hyperpriors(self):
        config = prepared({"island_homo": {"model": "island"},
                           "island_hetero": {"model": "island", "migration": "hetero",
                                             "Ne": "hetero", "shape_b": ["fixed", 2]}})
        self.assertEqual(config.model_names, ["island_homo", "island_hetero"])
        entries = config.document["models"]
        self.assertEqual(entries["island_homo"], dict(SHARED, model="island"))
        self.assertEqual(entries["island_hetero"], dict(
            SHARED, P_barrier=["uniform", 0, 1], shape_a=["uniform", 0.1, 20], model="island",
            migration="hetero", Ne="hetero", shape_b=["fixed", 2]))
        self.assertEqual(config.models["island_hetero"].base, "island")
        # Switches left out stay out of the config: they take their defaults where read.
        self.assertNotIn("direction", entries["island_hetero"])
        self.assertEqual(config.models["island_homo"].variant,
                         heterogeneity.Variant("island", "homo", "unequal", "asym", "homo"))

    def test_sym_takes_its_rate_from_the_shared_block(self):
        config = prepared({"island": {"direction": "sym"}}, priors=dict(SHARED, M=["fixed", 3]))
        self.assertEqual(config.models["island"].priors["M"], ["fixed", 3])
        self.assertNotIn("M12", config.models["island"].priors)

    def test_the_switches_and_their_defaults_are_the_schema_s(self):
        schema = yaml.safe_load(support.read(study_config.SCHEMA))
        self.assertEqual(list(heterogeneity.SWITCHES), ["migration", "size", "direction", "Ne"])
        # A default changed in the schema is the one taken, first of the values.
        changed = copy.deepcopy(schema)
        changed["definitions"]["model"]["properties"]["size"]["default"] = "equal"
        self.assertEqual(heterogeneity.schema_switches(changed)["size"], ("equal", "unequal"))
        self.assertEqual(heterogeneity.schema_switches(schema_defaults.document()),
                         heterogeneity.SWITCHES)
        entry = schema["definitions"]["model"]["properties"]
        shared = schema["definitions"]["priors"]["properties"]
        self.assertEqual(set(entry) - set(heterogeneity.ENTRY_KEYS), set(shared))
        for name, prior in heterogeneity.DEFAULT_PRIORS.items():
            text = "[" + ", ".join(str(p) for p in prior) + "]"
            self.assertIn(f"default {text}", shared[name]["description"], name)

    def test_entries_the_study_cannot_run_are_refused(self):
        island = dict(SHARED)
        cases = [
            ({"iso": {"migration": "hetero"}}, "models.iso: iso has no migration; it takes"
                                               " neither"),
            ({"iso": {"direction": "asym"}}, "iso has no migration"),
            ({"island": {"size": "equal"}}, "models.island: size (the share of barrier loci)"
                                            " goes with migration: hetero"),
            ({"other": {"model": "bogus"}}, "models.other.model: 'bogus' is not one of"),
            ({"other": None}, "models.other: unknown model; use iso"),
            ({"observed": {"model": "island"}}, "models.observed: the name is taken by the"
                                                " observed data"),
            ({"a/b": {"model": "island"}}, "'a/b' does not match"),
            ({"island": {"migration": "partial"}}, "models.island.migration: 'partial' is not"),
            ({"island": {"direction": "sym"}}, "models.island: priors missing for ['M']"),
            ({"island": dict(island, direction="sym", M=["uniform", 1, 5])},
             "not parameters of the model: ['M12', 'M21']"),
            ({"island": {"migration": "hetero", "P_barrier": ["uniform", 0, 1.5]}},
             "prior of island.P_barrier: ['uniform', 0, 1.5] reaches above 1"),
            ({"island": {"Ne": "hetero", "shape_a": ["uniform", 0, 2]}},
             "shape_a must be above 0"),
            ({"island": {"P_barrier": ["fixed", 0.5]}}, "not parameters of the model:"
                                                       " ['P_barrier']"),
            ({"island": {"migration": "hetero", "size": "equal",
                         "P_barrier": ["fixed", 0.5]}}, "not parameters of the model:"
                                                       " ['P_barrier']"),
        ]
        for models_, message in cases:
            with self.subTest(message=message):
                with self.assertRaises(errors.ConfigError) as raised:
                    prepared(models_)
                self.assertIn(message, str(raised.exception))


class LocusDraws(unittest.TestCase):
    def test_draws_depend_on_the_study_seed_replicate_and_locus_only(self):
        v = variant("island", migration="hetero", Ne="hetero")
        params = dict(PARAMS, P_barrier=0.5, shape_a=2.0, shape_b=3.0)
        draws = heterogeneity.locus_draws(v, params, 7, 12, 6)
        # More loci leave the draws of the first ones as they were.
        self.assertEqual(heterogeneity.locus_draws(v, params, 7, 12, 9)[:6], draws)
        for other in (heterogeneity.locus_draws(v, params, 8, 12, 6),
                      heterogeneity.locus_draws(v, params, 7, 13, 6)):
            self.assertNotEqual([f for _, f in other], [f for _, f in draws])
        u = random.Random(seeds.barrier_seed(7, 12, 4)).random()
        self.assertEqual(draws[4][0], u < 0.5)
        beta = random.Random(seeds.nefactor_seed(7, 12, 4)).betavariate(2.0, 3.0)
        self.assertEqual(draws[4][1], beta * 5.0 / 2.0)

    def test_equal_size_makes_half_of_the_loci_barriers(self):
        v = variant("island", migration="hetero", size="equal")
        for nloc in range(1, 8):
            for replicate in range(20):
                barriers = heterogeneity.barrier_loci(v, PARAMS, 3, replicate, nloc)
                self.assertEqual(sum(barriers), nloc // 2, (nloc, replicate))

    def test_unequal_size_makes_each_locus_a_barrier_with_probability_p(self):
        v = variant("island", migration="hetero")
        for p, low, high in ((0.0, 0, 0), (1.0, 2000, 2000), (0.3, 540, 660)):
            count = sum(sum(heterogeneity.barrier_loci(v, dict(PARAMS, P_barrier=p), 3, r, 20))
                        for r in range(100))
            # 2000 loci: 600 expected at 0.3, give or take 20.5 (binomial standard deviation).
            self.assertTrue(low <= count <= high, (p, count))

    def test_size_factors_have_mean_one_and_the_variance_of_the_rescaled_beta(self):
        v = variant("island", Ne="hetero")
        a, b = 2.0, 5.0
        factors = [f for r in range(400) for _, f in heterogeneity.locus_draws(
            v, dict(PARAMS, shape_a=a, shape_b=b), 5, r, 10)]
        # Beta(a, b) / (a / (a + b)): mean 1, variance b / (a (a + b + 1)) = 0.3125; 4000
        # factors give standard errors of about 0.009 and 0.007.
        self.assertAlmostEqual(statistics.fmean(factors), 1.0, delta=0.03)
        self.assertAlmostEqual(statistics.pvariance(factors), b / (a * (a + b + 1)), delta=0.03)
        self.assertTrue(all(0 < f < (a + b) / a for f in factors))
        self.assertEqual(heterogeneity.ne_factors(variant("island"), PARAMS, 5, 0, 3),
                         [None] * 3)

    def test_a_switch_leaves_the_draws_of_the_base_model_as_they_were(self):
        config = prepared({"island": None, "other": {"model": "island", "migration": "hetero",
                                                     "Ne": "hetero"}}, replicates=5)
        plain = config.draw_parameters("island", 3)
        switched = config.draw_parameters("other", 3)
        self.assertEqual({k: switched[k] for k in plain}, plain)
        self.assertEqual(set(switched) - set(plain), {"P_barrier", "shape_a", "shape_b"})


class Translation(unittest.TestCase):
    def test_scrm_command_of_barrier_and_other_loci_sym_and_ne_hetero(self):
        rates = " -n 1 0.5 -n 2 2.0 -ej 3.0 2 1 -eN 3.0 1.5"
        cases = [
            (variant("island", migration="hetero"), PARAMS, False, None,
             HEAD + " -m 1 2 0.25 -m 2 1 4.0" + rates),
            (variant("island", migration="hetero"), PARAMS, True, None,
             HEAD + " -m 1 2 0.0 -m 2 1 0.0" + rates),
            (variant("island", direction="sym"), dict(PARAMS, M=7.5), False, None,
             HEAD + " -m 1 2 7.5 -m 2 1 7.5" + rates),
            (variant("island", direction="sym", migration="hetero"), dict(PARAMS, M=7.5), True,
             None, HEAD + " -m 1 2 0.0 -m 2 1 0.0" + rates),
            # The sizes N1, N2 (-n) and Na (-eN) times the locus's factor.
            (variant("island", Ne="hetero"), PARAMS, False, 0.5,
             HEAD + " -m 1 2 0.25 -m 2 1 4.0 -n 1 0.25 -n 2 1.0 -ej 3.0 2 1 -eN 3.0 0.75"),
            (variant("eqmig", Ne="hetero"), PARAMS, False, 3.0,
             HEAD + " -m 1 2 0.25 -m 2 1 4.0 -n 1 1.5 -n 2 6.0"),
            # A factor of a Beta draw so small that scrm would refuse the sizes: the least.
            (variant("island", Ne="hetero"), PARAMS, False, 1e-25,
             HEAD + " -m 1 2 0.25 -m 2 1 4.0 -n 1 1e-09 -n 2 1e-09 -ej 3.0 2 1 -eN 3.0 1e-09"),
            # A barrier locus of a period model has no migration in any period.
            (variant("psym", migration="hetero"), PARAMS, True, None,
             HEAD + " -m 1 2 0 -m 2 1 0 -n 1 0.5 -n 2 2.0 -em 0.6 1 2 0.0 -em 0.6 2 1 0.0"
                    " -em 1.1 1 2 0 -em 1.1 2 1 0 -em 2.2 1 2 0.0 -em 2.2 2 1 0.0"
                    " -ej 3.0 2 1 -eN 3.0 1.5"),
        ]
        for v, params, barrier, factor, expected in cases:
            with self.subTest(v=v, barrier=barrier, factor=factor):
                values = heterogeneity.locus_parameters(v, params, barrier, factor)
                args = models.scrm_arguments(v.base, LOCUS, values, 2, 9)
                self.assertEqual(" ".join(args), expected + " -seed 9")
                done = subprocess.run(["scrm"] + args, stdout=subprocess.PIPE,
                                      stderr=subprocess.PIPE, text=True)
                self.assertEqual((done.returncode, done.stdout.count("\n//\n")), (0, 2),
                                 done.stderr)

    def test_the_twelfth_value_is_the_replicates_at_every_locus(self):
        # psym's twelfth value is M21 of its first period: the replicate's, also at a barrier
        # locus, whose own rate (0) is in the second period's slot, the eighteenth.
        params = dict(PARAMS, M=7.5, shape_a=1.0, shape_b=1.0)
        for base in models.TEMPLATES:
            switch_sets = [{"Ne": "hetero"}]
            if "M12" in models.DRAWN[base]:
                switch_sets += [{"migration": "hetero"}, {"migration": "hetero",
                                "direction": "sym", "Ne": "hetero"}]
            for switches in switch_sets:
                v = variant(base, **switches)
                shared = heterogeneity.locus_parameters(v, params)
                lines = [models.slash_line(base, LOCUS, heterogeneity.locus_parameters(
                    v, params, barrier, factor), shared).split()[1:]
                    for barrier, factor in ((False, 1.0), (True, 0.3), (False, 2.5))]
                with self.subTest(base=base, switches=switches):
                    self.assertEqual(len({line[11] for line in lines}), 1)
        v = variant("psym", migration="hetero")
        line = models.slash_line("psym", LOCUS, heterogeneity.locus_parameters(v, PARAMS, True),
                                 PARAMS).split()[1:]
        self.assertEqual((line[11], line[17], line[9], line[15]), ("4.0", "0.0", "0.0", "0.0"))

    def test_loci_share_an_scrm_call_only_where_their_values_agree(self):
        loci = [study_object.Locus(**LOCUS) for _ in range(4)]
        plain = [dict(PARAMS)] * 4
        self.assertEqual(scrm_calls.locus_groups(loci, plain), [[0, 1, 2, 3]])
        v = variant("island", migration="hetero")
        barrier = [heterogeneity.locus_parameters(v, PARAMS, b) for b in (True, False, True, False)]
        self.assertEqual(scrm_calls.locus_groups(loci, barrier), [[0, 2], [1, 3]])
        v = variant("island", Ne="hetero")
        factors = [heterogeneity.locus_parameters(v, PARAMS, False, f) for f in (0.5, 2, 0.5, 1)]
        self.assertEqual(scrm_calls.locus_groups(loci, factors), [[0, 2], [1], [3]])


FAKE_SCRM = """#!/usr/bin/python3
import sys
with open(sys.argv[0] + ".calls", "a") as f:
    f.write(" ".join(sys.argv[1:]) + "\\n")
print("scrm " + " ".join(sys.argv[1:]) + "\\n1 2 3\\n")
for _ in range(int(sys.argv[2])):
    print("//\\nsegsites: 0\\n")
"""


class ReplicateStream(unittest.TestCase):
    """The sample stream of replicates with known draws, through a simulator that records
    its command lines."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.scrm = f"{self.tmp.name}/scrm"
        with open(self.scrm, "w") as f:
            f.write(FAKE_SCRM)
        os.chmod(self.scrm, 0o755)

    def tearDown(self):
        self.tmp.cleanup()

    def calls(self):
        lines = support.read(self.scrm + ".calls").split("\n")[:-1]
        os.remove(self.scrm + ".calls")
        return lines

    def test_each_locus_is_simulated_with_its_own_values(self):
        loci = [{"length": 300, "nA": 4, "nB": 3} for _ in range(5)]
        config = prepared({"island": {"migration": "hetero", "direction": "sym",
                                      "M": ["fixed", 6], "Ne": "hetero"}}, loci=loci)
        for replicate in range(3):
            params = config.draw_parameters("island", replicate)
            draws = config.locus_draws("island", replicate, params)
            text, _ = scrm_calls.replicate_text(config, "island", replicate, params, self.scrm)
            calls = [c.split() for c in self.calls()]
            slashes = [line.split()[1:] for line in text.split("\n") if line.startswith("//")]
            self.assertEqual(len(calls), 5)  # a factor of its own: one call per locus
            for locus, ((barrier, factor), words, slash) in enumerate(zip(draws, calls, slashes)):
                with self.subTest(replicate=replicate, locus=locus):
                    rate = "0.0" if barrier else "6.0"
                    self.assertEqual(words[words.index("-m") + 3], rate)
                    self.assertEqual(words[words.index("-m") + 7], rate)
                    at = words.index("-n")
                    self.assertEqual([float(words[at + 2]), float(words[at + 5])],
                                     [params["N1"] * factor, params["N2"] * factor])
                    self.assertEqual(float(words[words.index("-eN") + 2]),
                                     params["Na"] * factor)
                    self.assertEqual(words[-1], str(seeds.scrm_seed(TINY["seed"], replicate,
                                                                    locus)))
                    # The "//" line: the locus's rates and sizes; the twelfth value shared.
                    self.assertEqual(slash[6:10], words[words.index("-m") + 3::4][:2]
                                     + [words[at + 2], words[at + 5]])
                    self.assertEqual(slash[11], models.format_value(params["Tsplit"]))

    def test_the_stream_and_table_of_a_chunk_do_not_depend_on_the_chunking(self):
        config = prepared({"island": {"migration": "hetero", "P_barrier": ["fixed", 0.4]}},
                          replicates=6)
        outputs = []
        for size in (6, 4):
            streams, rows = "", []
            sized = dataclasses.replace(config, chunk_size=size)
            for chunk in range(sized.chunk_count("island")):
                folder = f"{self.tmp.name}/{size}/{chunk}"
                os.makedirs(folder)
                with open(f"{folder}/out", "w") as out:
                    simulate.stream(sized, "island", chunk, folder, self.scrm, out)
                streams += support.read(f"{folder}/out")
                table = support.read(f"{folder}/params.tsv").split("\n")
                header, rows = table[0].split("\t"), rows + table[1:-1]
            outputs.append((streams, rows))
            self.calls()
        self.assertEqual(outputs[0], outputs[1])
        self.assertEqual(header[-2:], ["P_barrier", "n_barrier"])
        streams, rows = outputs[0]
        slashes = [line.split() for line in streams.split("\n") if line.startswith("//")]
        counts = [sum(s[7:9] == ["0.0", "0.0"] for s in slashes[2 * r:2 * r + 2])
                  for r in range(6)]
        self.assertEqual([row.split("\t")[-1] for row in rows], [str(c) for c in counts])
        self.assertGreater(len(set(counts)), 1, counts)  # P_barrier 0.4: not all alike


if __name__ == "__main__":
    unittest.main()
