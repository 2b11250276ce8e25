"""The study config: seeds, prior draws, chunks, the refusals of a wrong config, and the
locus table and run description written from it."""

import copy
import json
import math
import os
import subprocess
import sys
import tempfile
import unittest

import yaml

import support  # noqa: F401 (puts the workflow's modules on the path)
import config_file
import errors
import formats
import inference_config
import schema_defaults
import seeds
import study
import study_config
import study_loci
import study_object

CONFIG = yaml.safe_load(support.read(os.path.join(support.HERE, "tiny.yaml")))


def config_with(**changes):
    config = copy.deepcopy(CONFIG)
    config.update(changes)
    return config


def study_with(**changes):
    """The study of the tiny config with these changes."""
    return study_object.from_config(study_config.prepared(config_with(**changes)))


STUDY = study_with()


class Seeds(unittest.TestCase):
    def test_values_are_stable_across_runs_and_versions(self):
        # Pinned: a change of the derivation would change every published table.
        self.assertEqual(seeds.scrm_seed(2026, 17, 3), 907824402)
        self.assertEqual(seeds.params_seed(2026, 0), 1011100821)
        self.assertEqual(seeds.kelvar_seed(2026, "iso", 0), 1562791157)
        self.assertEqual(seeds.barrier_seed(2026, 17, 3), 897197071)
        self.assertEqual(seeds.nefactor_seed(2026, 17, 3), 642539078)

    def test_the_shell_derives_the_same_seeds(self):
        # run_chunk.sh seeds the kelvar runs of groups of loci after the first itself.
        parts = [("kelvar", 2026, "iso", 0), ("kelvar", 11, "island_hetero", 17, 2),
                 ("scrm", 2026, 17, 3), ("kelvar", 0, "x", 2**40, 9)]
        script = os.path.join(support.WORKFLOW, "scripts", "derive_seed.sh")
        for p in parts:
            with self.subTest(parts=p):
                done = subprocess.run(["bash", "-c", f'. {script}; derive_seed "$@"', "-"]
                                      + [str(x) for x in p], stdout=subprocess.PIPE, text=True)
                self.assertEqual(int(done.stdout), seeds.derive_seed(*p))

    def test_every_index_gets_its_own_seed_in_range(self):
        values = {seeds.scrm_seed(s, r, l) for s in (1, 2) for r in range(50) for l in range(4)}
        self.assertEqual(len(values), 400)
        self.assertTrue(all(1 <= v < 2**31 for v in values))
        # The parts are separated, so (1, 23) and (12, 3) differ.
        self.assertNotEqual(seeds.scrm_seed(0, 1, 23), seeds.scrm_seed(0, 12, 3))


class Draws(unittest.TestCase):
    def test_draws_depend_on_the_replicate_not_on_the_chunking(self):
        a = study_with(chunk_size=1).draw_parameters("island", 45)
        b = study_with(chunk_size=40).draw_parameters("island", 45)
        self.assertEqual(a, b)
        self.assertNotEqual(a, STUDY.draw_parameters("island", 46))

    def test_draws_lie_in_their_priors_and_fixed_values_hold(self):
        for r in range(200):
            p = STUDY.draw_parameters("island", r)
            self.assertEqual((p["rho"], p["Na"]), (0.01, 1.0))
            self.assertTrue(0.005 <= p["theta"] <= 0.02)
            self.assertTrue(1 <= p["M12"] <= 10 and 0.5 <= p["N1"] <= 2)

    def test_loguniform_is_uniform_on_the_log_scale(self):
        values = [study_object.draw_one(["loguniform", 1, 100], (i + 0.5) / 1000) for i in range(1000)]
        below_10 = sum(v < 10 for v in values)
        self.assertEqual(below_10, 500)

    def test_fixing_a_parameter_leaves_the_other_draws_unchanged(self):
        models = copy.deepcopy(CONFIG["models"])
        models["island"]["N1"] = ["fixed", 1.0]
        fixed = study_with(models=models).draw_parameters("island", 3)
        free = STUDY.draw_parameters("island", 3)
        self.assertEqual(fixed["N1"], 1.0)
        self.assertEqual({k: v for k, v in fixed.items() if k != "N1"},
                         {k: v for k, v in free.items() if k != "N1"})

    def test_period_times_are_ordered_before_the_split(self):
        models = {"psym": {n: ["uniform", 0.1, 5] for n in
                           ["theta", "rho", "N1", "N2", "Na", "Tsplit", "M12", "M21"]}}
        psym = study_with(models=models)
        for r in range(100):
            p = psym.draw_parameters("psym", r)
            self.assertTrue(0 <= p["T1"] <= p["T2"] <= p["T3"] <= p["Tsplit"], p)


class Chunks(unittest.TestCase):
    def test_chunks_cover_the_replicates_of_each_model_in_order(self):
        chunked = study_with(replicates=25, chunk_size=10)
        self.assertEqual([list(c) for c in chunked.chunk_ranges("island")],
                         [list(range(25, 35)), list(range(35, 45)), list(range(45, 50))])
        self.assertEqual(chunked.chunk_count("island"), 3)
        self.assertEqual(list(chunked.chunk_range("island", 2)), list(range(45, 50)))
        self.assertEqual(chunked.total_replicates, 50)


def prepared_with(**changes):
    """The tiny config prepared with these changes; a change to None leaves the key out."""
    config = config_with(**changes)
    return study_config.prepared({k: v for k, v in config.items() if v is not None})


class ConfigRefusals(unittest.TestCase):
    def test_wrong_configs_are_refused_with_the_key_and_the_reason(self):
        island = CONFIG["models"]["island"]
        locus = CONFIG["loci"][0]
        cases = [
            # The schema: unknown keys, types, ranges.
            ({"keep_sample": True}, "keep_sample: unknown key (known: seed, replicates,"
             " chunk_size,"),
            ({"chunksize": 5}, "chunksize: unknown key"),
            ({"keep_samples": "no"}, "keep_samples: 'no' is not of type 'boolean'"),
            ({"chunk_size": "ten"}, "chunk_size: 'ten' is not of type 'integer'"),
            ({"replicates": 0}, "replicates: 0 is less than the minimum of 1"),
            ({"misorientation": [0, 1.5]}, "misorientation.1: 1.5 is greater than"),
            ({"check": {"pods": 100, "tolerance": 0}}, "check.tolerance: 0 is less than or equal"),
            ({"check": {"pod": 100}}, "check.pod: unknown key (known: pods, tolerance)"),
            ({"loci": [dict(locus, length=2.5)]}, "loci.0.length: 2.5 is not of type 'integer'"),
            ({"loci": [dict(locus, length=1)]}, "loci.0.length: 1 is less than the minimum of 2"),
            ({"loci": [dict(locus, theta_factor=True)]}, "loci.0.theta_factor: True is not of type"),
            ({"loci": [locus, dict(locus, nC=3)]}, "loci.1.nC: unknown key (known: length,"
             " nA, nB, theta_factor, rho_factor)"),
            ({"loci": [locus, 5]}, "loci.1: 5 is not of type 'object'"),
            ({"models": {"island": dict(island, M12=None)}}, "models.island.M12: None is not valid: give [uniform"),
            ({"models": {"island": dict(island, N1=["uniform", 1])}},
             "models.island.N1: ['uniform', 1] is not valid: give [uniform, low, high],"
             " [loguniform, low, high] or [fixed, value]"),
            ({"models": {"island": dict(island, N1=["normal", 0, 1])}},
             "models.island.N1: ['normal', 0, 1] is not valid"),
            ({"priors": {"theta": ["fixed", "x"]}}, "priors.theta: ['fixed', 'x'] is not valid"),
            ({"priors": {"Tsc": ["fixed", 1]}}, "priors.Tsc: unknown key (known: theta, rho,"),
            # However deep, the key that is wrong, without the entry around it.
            ({"models": {"island": dict(island, thetta=["fixed", 1])}},
             "models.island.thetta: unknown key (known: theta, rho, N1, N2, Na, Tsplit, M12,"
             " M21, M, P_barrier, shape_a, shape_b, model, migration, size, direction, Ne)"),
            ({"models": {"island": dict(island, migraton="hetero")}},
             "models.island.migraton: unknown key"),
            ({"inference": {"tress": 5}}, "inference.tress: unknown key (known: statistics,"),
            ({"models": {"island": [1]}}, "models.island: [1] is not valid: give a mapping of"
             " the model's priors and switches, or null"),
            ({"observed": {"fasta": ["*.fa"], "population": "p.tsv"}, "loci": None},
             "observed.population: unknown key (known: fasta, populations, max_missing,"
             " min_sequences, missing, haplotype_suffix, vcf, bed"),
            ({"observed": {"fasta": "a.fa", "populations": "p.tsv"}},
             "observed.fasta: 'a.fa' is not of type 'array'"),
            ({"observed": {"vcf": "a.vcf", "populations": "p.tsv"}},
             "observed: 'bed' is a required property"),
            ({"observed": 5}, "observed: 5 is not valid: give the observed data"),
            # Studies too large to plan.
            ({"replicates": 10**12}, "replicates: 1000000000000 is greater than the maximum"
             " of 10000000"),
            ({"replicates": 10**6, "chunk_size": 1},
             "chunk_size: 1 cuts the study into 2,000,000 jobs (2 models of 1,000,000"
             " replicates), more than the 100,000 that snakemake plans at once; give a"
             " chunk_size of at least 20"),
            ({"replicates": 10**7, "chunk_size": None,
              "loci": [dict(locus, length=100 + i) for i in range(1000)]},
             "chunk_size: 50 cuts the study into 400,000 jobs"),
            # Every prior of the shared block, taken by a model or not.
            ({"priors": {"M": ["uniform", -1, 2]}}, "prior of priors.M: ['uniform', -1, 2]"
             " reaches below 0"),
            ({"priors": {"P_barrier": ["uniform", 0, 2]}}, "prior of priors.P_barrier"),
            ({"priors": {"theta": ["uniform", 0.02, 0.01]}}, "prior of priors.theta: low"
             " bound"),
            # The inference on observed data chooses between models.
            ({"models": {"iso": CONFIG["models"]["iso"]}, "observed": "observed.ms"},
             "models: only iso, and the inference on the observed data chooses between"
             " models; add a model, or set observed: null"),
            ({"models": {"island": island}, "loci": None,
              "observed": {"fasta": ["*.fa"], "populations": "p.tsv"}}, "models: only island"),
            ({"max_saturated": 2}, "max_saturated: 2 is greater than the maximum of 1"),
            # The rules between keys and the values the simulator refuses.
            ({"models": {"iso2": {}}}, "models.iso2: unknown model; use iso, island, sym, psym,"
             " allo, pallo, eqmig, or give its base model with model:"),
            ({"models": {"island": {k: v for k, v in island.items() if k != "M21"}}},
             "models.island: priors missing for ['M21']"),
            ({"models": {"iso": dict(CONFIG["models"]["iso"], M12=["fixed", 0])}},
             "not parameters of the model: ['M12']"),
            ({"models": {"island": dict(island, N1=["loguniform", 0, 1])}}, "above 0"),
            ({"models": {"island": dict(island, N1=["uniform", 2, 1])}}, "above high bound"),
            ({"models": {"island": dict(island, theta=["uniform", -0.01, 0.01])}},
             "prior of island.theta: ['uniform', -0.01, 0.01] reaches below 0"),
            ({"models": {"island": dict(island, M12=["fixed", -1])}}, "M12 must be at least 0"),
            ({"models": {"island": dict(island, N2=["uniform", 0, 1])}}, "N2 must be above 0"),
            ({"models": {"island": dict(island, Tsplit=["fixed", 0])}}, "Tsplit must be above 0"),
            ({"models": {"island": dict(island, rho=["uniform", 0, math.inf])}},
             "not a finite number"),
            ({"loci": [dict(locus, rho_factor=math.inf)]}, "rho_factor must be a finite number"),
            ({"loci": [locus, dict(locus, nB=5)], "spectrum_sizes": [4, 4]},
             "spectrum_sizes: [4, 4] cannot be drawn from every locus; give at most the"
             " smallest sizes [4, 3]"),
            ({"observed": {"fasta": ["*.fa"], "populations": "p.tsv"}},
             "loci: the loci come from the observed data"),
            ({"observed": {"fasta": [], "populations": "p.tsv"}}, "observed.fasta: [] is too"
             " short"),
            ({"theta_factors": "outgroup"}, "theta_factors: only with observed alignments"),
            ({"misorientation": [0.2, 0.1]}, "low first"),
        ]
        for changes, message in cases:
            with self.subTest(message=message):
                with self.assertRaises(study.ConfigError) as raised:
                    prepared_with(**changes)
                self.assertIn(message, str(raised.exception))

    def test_the_bundled_and_the_tiny_configs_pass_unchanged(self):
        bundled = yaml.safe_load(support.read(support.BUNDLED))
        for config in (bundled, CONFIG):
            self.assertEqual(study_config.prepared(config)["models"], config["models"])
            study_config.check_no_repeated_keys(support.BUNDLED)


class InferenceConfig(unittest.TestCase):
    def test_inference_keys_are_checked_up_front(self):
        cases = [
            ({}, None),
            ({"inference": {"trees": 50, "estimate": "all", "statistics": "spectrum"}}, None),
            ({"inference": {"tolerance": 0.2, "ppc_replicates": 5, "training_rows": 100}}, None),
            ({"inference": {"tress": 50}}, "unknown keys ['tress']"),
            ({"inference": {"trees": 0}}, "inference.trees"),
            ({"inference": {"trees": True}}, "inference.trees"),
            ({"inference": {"estimate": "best"}}, "inference.estimate"),
            ({"inference": {"statistics": "all"}}, "inference.statistics"),
            ({"inference": {"tolerance": 0}}, "inference.tolerance"),
            ({"inference": {"tolerance": 1.5}}, "inference.tolerance"),
            ({"inference": {"ppc_replicates": 2.5}}, "inference.ppc_replicates"),
            ({"inference": {"training_rows": 5}}, "inference.training_rows"),
            ({"inference": [1]}, "inference: give a mapping"),
        ]
        for block, message in cases:
            with self.subTest(block=block):
                if message is None:
                    inference_config.check_inference(block)
                else:
                    with self.assertRaises(errors.ConfigError) as caught:
                        inference_config.check_inference(block)
                    self.assertIn(message, str(caught.exception))
        self.assertEqual(study_object.inference_settings({"inference": {"trees": 7}})["trees"], 7)
        self.assertEqual(study_object.inference_settings({})["tolerance"], 0.01)

    def test_the_config_check_runs_the_inference_check(self):
        config = config_with()
        config["inference"] = {"estimate": "none"}
        with self.assertRaises(errors.ConfigError) as caught:
            study_config.prepared(config)
        self.assertIn("inference.estimate", str(caught.exception))


CONFIG_FILE = os.path.join(support.SCRIPTS, "config_file.py")


def write_bytes(path, data):
    with open(path, "wb") as f:
        f.write(data)
    return path


class ConfigFiles(unittest.TestCase):
    def test_a_file_that_snakemake_would_misread_is_refused_with_its_line(self):
        # Read by the workflow, and by config_file.py before snakemake, whose own reading
        # of a --configfile ends in a traceback.
        cases = [
            (b"seed: 1\nmodels:\n  iso: {}\n  iso:\n    theta: [fixed, 1]\n",
             "c.yaml:4: key 'iso' given twice (lines 3 and 4); YAML would keep only the last"),
            (b"a: &a {x: 1}\nb:\n  <<: *a\n  x: 2\n  x: 3\n", "c.yaml:5: key 'x' given twice"
             " (lines 4 and 5)"),
            (b'{"seed": 1, "seed": 2}', "c.yaml:1: key 'seed' given twice"),
            (b"seed: 1\nmodels: [iso\n", "c.yaml:2: not valid YAML: while parsing a flow"
             " sequence; expected ',' or ']', but got '<stream end>'"),
            (b"seed: 1\n  replicates: 2\n", "c.yaml:2: not valid YAML: mapping values are not"
             " allowed here"),
            (b"seed: 1\n\treplicates: 2\n", "c.yaml:2: not valid YAML"),
            (b"", "c.yaml:1: the config is empty; give its keys"),
            (b"# nothing yet\n", "c.yaml:1: the config is empty"),
            (b"\n- seed\n- models\n", "c.yaml:2: the config is a list; give a mapping of its"
             " keys"),
            (b"5\n", "c.yaml:1: the config is the single value 5"),
            (b"seed: 1\nscrm: \xff\n", "c.yaml:2: not UTF-8 text"),
        ]
        with tempfile.TemporaryDirectory() as tmp:
            for data, message in cases:
                with self.subTest(message=message):
                    path = write_bytes(f"{tmp}/c.yaml", data)
                    with self.assertRaises(study.ConfigError) as raised:
                        study_config.check_no_repeated_keys(path)
                    self.assertIn(message, str(raised.exception))
                    done = subprocess.run(["/usr/bin/python3", CONFIG_FILE, path],
                                          stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                          text=True, timeout=60)
                    self.assertEqual((done.returncode, done.stdout), (1, ""))
                    self.assertEqual(done.stderr, f"{raised.exception}\n")

    def test_merge_keys_merge_and_the_keys_of_the_mapping_win(self):
        text = (b"priors: &shared\n  theta: [uniform, 0.005, 0.02]\n  rho: [fixed, 0.01]\n"
                b"models:\n  island:\n    <<: *shared\n    rho: [fixed, 0.02]\n"
                b"loci:\n  - &locus {length: 400, nA: 4, nB: 3}\n  - {<<: *locus, length: 300}\n")
        with tempfile.TemporaryDirectory() as tmp:
            path = write_bytes(f"{tmp}/c.yaml", text)
            config = config_file.read(path)
            study_config.check_no_repeated_keys(path)
            done = subprocess.run(["/usr/bin/python3", CONFIG_FILE, path], timeout=60)
        self.assertEqual(done.returncode, 0)
        self.assertEqual(config["models"]["island"], {"theta": ["uniform", 0.005, 0.02],
                                                      "rho": ["fixed", 0.02]})
        self.assertEqual(config["loci"], [{"length": 400, "nA": 4, "nB": 3},
                                          {"length": 300, "nA": 4, "nB": 3}])
        self.assertEqual(config, yaml.full_load(text))  # as snakemake reads it


LOCI_TSV = ("locus\tlength\tnA\tnB\tsegregating\tdivergence\n"
            "l0\t400\t4\t3\t5\t0.01\nl1\t300\t3\t3\t2\t0.03\n")


class LociTables(unittest.TestCase):
    def test_the_loci_of_the_observed_data_take_their_factors(self):
        factors = "locus\ttheta_factor\trho_factor\nl1\t0.5\t2\nl0\t1e-1\t0\n"
        loci = study_loci.loci_from_table(LOCI_TSV, "loci.tsv", None, factors, "f.tsv")
        self.assertEqual([(l["length"], l["nA"], l["theta_factor"], l["rho_factor"])
                          for l in loci], [(400, 4, 0.1, 0.0), (300, 3, 0.5, 2.0)])
        loci = study_loci.loci_from_table(LOCI_TSV, "loci.tsv", "outgroup")
        self.assertEqual([l["theta_factor"] for l in loci], [0.5, 1.5])

    def test_a_cell_that_is_not_a_number_is_refused_with_its_file_and_line(self):
        header = "locus\ttheta_factor\trho_factor\n"
        cases = [
            (LOCI_TSV, header + "l0\tabc\t1\nl1\t1\t1\n", None,
             "f.tsv:2: theta_factor 'abc' is not a finite number of at least 0"),
            (LOCI_TSV, header + "l0\t1\t1\nl1\t1\t-2\n", None, "f.tsv:3: rho_factor '-2'"),
            (LOCI_TSV, header + "l0\t1\t1\nl1\tnan\t1\n", None, "f.tsv:3: theta_factor 'nan'"),
            (LOCI_TSV, header + "l0\t1\nl1\t1\t1\n", None, "f.tsv:2: rho_factor None"),
            (LOCI_TSV, header + "l0\t1\t1\n", None, "f.tsv: no factors for the loci ['l1']"),
            (LOCI_TSV.replace("400", "4.5"), None, None,
             "loci.tsv:2: length '4.5' is not a whole number of at least 0"),
            (LOCI_TSV.replace("0.03", "x"), None, "outgroup", "loci.tsv:3: divergence 'x'"),
        ]
        for loci, factors, theta_factors, message in cases:
            with self.subTest(message=message):
                with self.assertRaises(study.ConfigError) as raised:
                    study_loci.loci_from_table(loci, "loci.tsv", theta_factors, factors, "f.tsv")
                self.assertIn(message, str(raised.exception))


class ConfigValues(unittest.TestCase):
    def test_numbers_in_exponent_form_are_numbers(self):
        cases = [("1e-3", 0.001), ("2E5", 200000), ("-1.5e2", -150.0), ("5e+1", 50),
                 (".5e1", 5.0), ("1e400", math.inf), ("e5", "e5"), ("1e", "1e"),
                 ("abc1e5", "abc1e5"), (True, True), ("0.25", 0.25), ("12", 12), ("-3", -3),
                 ("1.", 1.0), ("1.2.3", "1.2.3"), ("no", "no")]
        for text, number in cases:
            with self.subTest(text=text):
                value = study_config.numbers_from_text({"a": [text]})["a"][0]
                self.assertEqual(value, number)
                self.assertIs(type(value), type(number))
        config = prepared_with(replicates="2E1", models={"iso": dict(
            CONFIG["models"]["iso"], theta=["uniform", "5e-3", "2e-2"])})
        self.assertEqual((config["replicates"], config["models"]["iso"]["theta"]),
                         (20, ["uniform", 0.005, 0.02]))
        # Paths stay text; the lists of a --config override arrive as text.
        config = prepared_with(scrm="1e5", misorientation=["0", "0.1"])
        self.assertEqual((config["scrm"], config["misorientation"]), ("1e5", [0, 0.1]))

    def test_shared_priors_fill_each_model_and_its_own_entries_win(self):
        shared = dict(CONFIG["models"]["island"])
        config = prepared_with(priors=shared, models={
            "iso": None, "island": {"M12": ["fixed", 3]}})
        self.assertEqual(config["models"]["iso"], CONFIG["models"]["iso"])
        self.assertEqual(config["models"]["island"], dict(shared, M12=["fixed", 3]))
        # The draws are those of a config that writes every prior out.
        written = config_with(models={"iso": CONFIG["models"]["iso"],
                                      "island": dict(shared, M12=["fixed", 3])})
        self.assertEqual(study_object.from_config(config).draw_parameters("island", 7),
                         study_object.from_config(study_config.prepared(written))
                         .draw_parameters("island", 7))

    def test_defaults_are_filled_in(self):
        config = copy.deepcopy(CONFIG)
        for key in ("chunk_size", "keep_samples", "observed", "check"):
            del config[key]
        for locus in config["loci"]:
            del locus["rho_factor"]
        config = study_config.prepared(config)
        self.assertEqual((config["chunk_size"], config["keep_samples"], config["observed"],
                          config["check"], config["max_saturated"], config["scrm"]),
                         (50, False, None, {"pods": 100, "tolerance": 0.01}, 0.01, "scrm"))
        self.assertEqual([l["rho_factor"] for l in config["loci"]], [1.0, 1.0])

    def test_the_default_chunk_size_follows_the_study(self):
        # A chunk simulates at most 20,000 loci, alike or not.
        def loci(n):
            return [dict(CONFIG["loci"][0], length=100 + i) for i in range(n)]
        cases = [(40, loci(2), 50), (10**6, loci(2), 5000), (10**6, loci(40), 500),
                 (10**6, loci(1) * 30, 666), (10**5, loci(1000), 50)]
        for replicates, given, size in cases:
            with self.subTest(replicates=replicates, loci=len(given)):
                config = config_with(replicates=replicates, loci=given)
                del config["chunk_size"]
                self.assertEqual(study_config.prepared(config)["chunk_size"], size)


class StudyObject(unittest.TestCase):
    def test_the_study_file_reads_back_typed_with_the_schema_s_defaults(self):
        prepared = study_config.prepared(config_with(loci=[
            {"length": 100, "nA": 4, "nB": 3},
            {"length": 50, "nA": 2, "nB": 3, "theta_factor": 0.5}]))
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "config.json")
            # A study file written before the check, the saturation bound and the
            # inference block had keys of their own.
            older = {k: v for k, v in prepared.items()
                     if k not in ("check", "max_saturated", "inference")}
            with open(path, "w") as f:
                json.dump(older, f)
            read = study_object.load(path)
        self.assertEqual(read.check, schema_defaults.defaults("check"))
        self.assertEqual(read.max_saturated, schema_defaults.defaults()["max_saturated"])
        self.assertEqual(read.inference, study_object.INFERENCE_DEFAULTS)
        self.assertEqual(read.loci, (study_object.Locus(100, 4, 3, 1.0, 1.0),
                                     study_object.Locus(50, 2, 3, 0.5, 1.0)))
        self.assertEqual(read.spectrum_sizes, (2, 3))
        self.assertEqual([read.models[m].parameter_names for m in read.model_names],
                         [["theta", "rho", "N1", "N2", "Na", "Tsplit"],
                          ["theta", "rho", "N1", "N2", "Na", "Tsplit", "M12", "M21"]])
        self.assertEqual([read.loci[1].label(1), study_object.Locus(9, 1, 1, 1, 1, "chr2:5").label(0)],
                         ["1", "chr2:5"])

    def test_a_damaged_study_file_is_refused_by_its_name(self):
        whole = json.dumps(study_config.prepared(CONFIG))
        cases = [(whole[:40], "not JSON: "),
                 (json.dumps({k: v for k, v in json.loads(whole).items() if k != "seed"}),
                  "not a study file of the workflow: no 'seed'; remove it and run the study"
                  " again"),
                 (json.dumps(dict(json.loads(whole), models=["iso"])),
                  "not a study file of the workflow: ")]
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "config.json")
            for text, message in cases:
                with self.subTest(message=message):
                    with open(path, "w") as f:
                        f.write(text)
                    with self.assertRaises(errors.TableError) as caught:
                        study_object.load(path)
                    self.assertTrue(str(caught.exception).startswith(f"{path}: {message}"),
                                    caught.exception)
            # A step tells it in one line with a failure status.
            run = subprocess.run([sys.executable, os.path.join(support.SCRIPTS, "merge.py"),
                                  "table", "--config", path, "--model", "iso", "--chunks",
                                  folder, "--out-table", os.path.join(folder, "iso.tsv"),
                                  "--out-summary", os.path.join(folder, "summary.tsv")],
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                 timeout=60)
        self.assertEqual((run.returncode, run.stderr.count("\n")), (1, 1), run.stderr)
        self.assertIn(f"{path}: not a study file of the workflow", run.stderr)

    def test_another_seed_draws_anew_and_leaves_the_study_as_it_was(self):
        pilot = STUDY.with_seed(seeds.pilot_seed(STUDY.seed, "island"))
        self.assertNotEqual(pilot.draw_parameters("island", 30), STUDY.draw_parameters("island", 30))
        self.assertEqual((pilot.document["seed"], STUDY.document["seed"]),
                         (pilot.seed, CONFIG["seed"]))

    def test_a_study_planned_before_its_loci_are_read_has_its_chunks(self):
        # With observed alignments the loci come from the observed data, after planning.
        planned = study_object.from_config(dict(study_config.prepared(CONFIG), loci=None))
        self.assertEqual(planned.loci, ())
        self.assertEqual(planned.chunk_count("iso"), STUDY.chunk_count("iso"))


class StudyFiles(unittest.TestCase):
    def test_run_description_is_read_by_spstats(self):
        loci = [{"length": 6, "nA": 2, "nB": 1, "theta_factor": 1, "rho_factor": 1},
                {"length": 4, "nA": 1, "nB": 2, "theta_factor": 1, "rho_factor": 1}]
        samples = ("\n// 3 0 0 6 2 1 0 0 0 0 0 7\nsegsites: 2\npositions: 0.1 0.5\n10\n01\n11\n"
                   "\n// 3 0 0 4 1 2 0 0 0 0 0 7\nsegsites: 0\n")
        with tempfile.TemporaryDirectory() as tmp:
            with open(f"{tmp}/spinput.txt", "w") as f:
                f.write(formats.run_description(loci, 1, "/dev/stdin"))
            done = subprocess.run([f"{support.BIN}/spstats", "spinput.txt", "out.txt"], cwd=tmp,
                                  input=samples, stdout=subprocess.PIPE, text=True)
            self.assertEqual(done.returncode, 0, done.stdout)
            rows = support.read(f"{tmp}/ABCstat.txt").split("\n")
        self.assertEqual(rows[2].split("\t")[:2], ["0", "1.000"])  # two sites, then none

    def test_locus_table_has_a_header_and_one_row_per_field(self):
        loci = [{"length": 1000, "nA": 10, "nB": 8, "theta_factor": 1, "rho_factor": 0.5},
                {"length": 800, "nA": 10, "nB": 8, "theta_factor": 0.25, "rho_factor": 2}]
        lines = study.locus_table(loci).split("\n")
        self.assertEqual(lines[1:], ["1000 800", "10 10", "8 8", "1.0 0.25", "0.5 2.0", ""])


if __name__ == "__main__":
    unittest.main()
