"""The workflow's modules in layers, read from their imports: each module has its layer, imports
none of a layer above its own and no module imports itself back; and each rule's code (the
modules its rule takes as inputs, as the rules compute them) holds none of the modules whose
edit must not rerun it: no inference in the simulation, no study module in the conversion of
the observed alignments."""

import ast
import glob
import os
import re
import unittest

import support
import code_closure

# From the ground up; a module imports modules of its own layer or of those below it.
LAYERS = [
    ("formats", ["errors", "formats", "ms_blocks", "column_file", "downsampling",
                 "config_file", "code_closure"]),
    ("study object", ["schema_defaults", "models", "seeds", "heterogeneity", "study_loci",
                      "study", "levels_config", "model_grid", "inference_config", "study_config",
                      "study_object", "study_files", "size_groups"]),
    ("simulation", ["simulate", "locus_stats", "scrm_process", "scrm_calls",
                    "chunk_replicates", "pilot"]),
    ("observed data", ["observed_rules", "observed_read", "observed_vcf", "observed_write",
                  "observed_data", "observed_stats"]),
    ("tables", ["merge", "chunk_merge", "summary", "table_columns", "refusals", "model_check",
                "leave_one_out", "figures", "plots"]),
    ("inference", ["abc_data", "forests", "discriminant_axes", "parameter_posterior",
                   "model_posterior", "levels_descent", "predictive_draw", "fit_checks",
                   "recommendation", "barrier_forest", "barrier_places", "barrier_simulation",
                   "barrier_probabilities", "estimation", "validation", "model_choice",
                   "model_levels", "recommend", "ppc_draw", "fit", "barrier_scan"]),
    ("report", ["report_html", "report_units", "report_barriers", "report_sections", "report",
                "progress", "config_keys"]),
]
LAYER = {module: k for k, (_, modules) in enumerate(LAYERS) for module in modules}
NAMES = [name for name, _ in LAYERS]

# What a rule's code must not hold, so that editing it reruns none of the rule's jobs:
# layers by name, or single modules.
SIMULATION_MUST_NOT = ("observed data", "tables", "inference", "report", "inference_config")
MUST_NOT = {
    "study_files": ("simulation", "observed data", "tables", "inference", "report"),
    "pilot": SIMULATION_MUST_NOT,
    "chunk": SIMULATION_MUST_NOT,
    "ppc_simulate": SIMULATION_MUST_NOT,
    # The conversion of the observed alignments needs nothing of the study.
    "observed_data": ("study object", "simulation", "tables", "inference", "report"),
    # The observed samples are read by the block reader, not the simulation.
    "observed": ("simulation", "inference", "report", "inference_config"),
    "reference_table": ("observed data", "inference", "report", "inference_config"),
    "spectra_table": ("observed data", "inference", "report", "inference_config"),
    "study_summary": ("study object", "simulation", "observed data", "inference", "report"),
    "spectrum_plot": ("study object", "simulation", "observed data", "inference", "report"),
    "statistics_plot": ("study object", "simulation", "observed data", "inference", "report"),
    "model_check": ("study", "simulation", "observed data", "inference", "report",
                    "inference_config"),
    "model_choice": ("observed data", "report"),
    "model_levels": ("observed data", "report"),
    "estimation": ("observed data", "report"),
    "validation": ("observed data", "report"),
    "recommended": ("study object", "simulation", "observed data", "report"),
    # The posterior predictive draw, and so its simulation, holds none of the fit's checks.
    "ppc_draw": ("observed data", "report", "fit", "fit_checks"),
    "goodness_of_fit": ("observed data", "report"),
    "barrier_scan": ("observed data", "report"),
}


def modules():
    return sorted(os.path.basename(p)[:-3] for p in glob.glob(f"{support.SCRIPTS}/*.py"))


def imports(module):
    return code_closure.local_imports(support.SCRIPTS, f"{support.SCRIPTS}/{module}.py")


def rule_scripts():
    """Each rule's scripts, as its rule gives them to script_files, from the rule files."""
    found = {}
    for name, block in support.rule_blocks():
        calls = re.findall(r"script_files\(([^)]*)\)", block)
        found[name] = [s for call in calls for s in ast.literal_eval(f"({call},)")]
    return found


def step_scripts():
    """The modules the rules run as programs: the scripts of the workflow they name as files
    (inputs, or snakemake's script directive)."""
    text = "".join(support.read(path) for path in support.rule_files())
    named = re.findall(r'SCRIPTS, "(\w+)\.py"', text) + re.findall(r'scripts/(\w+)\.py"', text)
    return sorted(set(named))


def code_of(scripts):
    """The modules of the rule's code, as the rule's inputs name them."""
    return [os.path.basename(p)[:-3] for p in code_closure.script_files(support.SCRIPTS, scripts)]


class Layers(unittest.TestCase):
    def test_every_module_has_one_layer(self):
        listed = [m for _, names in LAYERS for m in names]
        self.assertEqual(sorted(set(listed)), sorted(listed), "a module in two layers")
        self.assertEqual([m for m in modules() if m not in LAYER], [],
                         "modules of no layer: add each to LAYERS")
        self.assertEqual([m for m in listed if m not in modules()], [], "no such module")

    def test_a_module_imports_none_of_a_layer_above_its_own(self):
        upward = [f"{m} ({NAMES[LAYER[m]]}) imports {i} ({NAMES[LAYER[i]]})"
                  for m in modules() if m in LAYER for i in imports(m)
                  if i in LAYER and LAYER[i] > LAYER[m]]
        self.assertEqual(upward, [])

    def test_no_module_imports_itself_back(self):
        graph = {m: imports(m) for m in modules()}
        circles = []
        for start in graph:
            todo, seen = list(graph[start]), set()
            while todo:
                m = todo.pop()
                if m == start:
                    circles.append(start)
                    break
                if m not in seen:
                    seen.add(m)
                    todo += graph[m]
        self.assertEqual(circles, [], "modules on an import circle")

    def test_the_closure_follows_imports_in_turn_and_names_each_file_once(self):
        # simulate imports study, which imports study_loci, which imports errors.
        code = code_of(["simulate.py", "study.py"])
        self.assertEqual(code, sorted(set(code)))
        self.assertTrue({"simulate", "study", "study_loci", "errors"} <= set(code), code)
        self.assertEqual(code_of(["summary.py"]), ["summary"])


class Steps(unittest.TestCase):
    def test_no_module_imports_a_step(self):
        # A step is read options, call the layers, write the named outputs: what another
        # module would take from it belongs in a layer.
        steps = step_scripts()
        self.assertTrue({"simulate", "estimation", "report", "study_files"} <= set(steps), steps)
        taken = [f"{m} imports the step {i}" for m in modules() for i in imports(m) if i in steps]
        self.assertEqual(taken, [])


class RuleCode(unittest.TestCase):
    def test_each_rule_s_code_holds_nothing_it_must_not(self):
        rules = rule_scripts()
        self.assertEqual([r for r in MUST_NOT if r not in rules], [], "rules not in the workflow")
        for rule, must_not in MUST_NOT.items():
            with self.subTest(rule=rule):
                self.assertTrue(rules[rule], f"rule {rule} takes no script_files as inputs")
                code = code_of(rules[rule])
                held = [m for m in code if m in must_not or NAMES[LAYER[m]] in must_not]
                self.assertEqual(held, [], f"rule {rule}: its code is {code}")

    def test_the_chunks_run_the_simulation_and_read_the_table_formats(self):
        rules = rule_scripts()
        for rule in ("pilot", "chunk", "ppc_simulate"):
            self.assertIn("formats", code_of(rules[rule]), rule)
            self.assertIn("simulate", code_of(rules[rule]), rule)


if __name__ == "__main__":
    unittest.main()
