"""Each file's name is written once, in its rule: read from the rule files, every output a
rule declares is named and given to its step by an option the step's script takes (or as
its standard output), so that no script composes an output's path from a folder; the rules
whose programs write a folder of files under fixed names pass that folder as the one of
their outputs. And every step script run with a wrong command line says how to run it, with
status 2 and no traceback."""

import ast
import concurrent.futures
import glob
import os
import re
import subprocess
import sys
import unittest

import support

# Rules whose programs write their files under fixed names in a folder (spstats's
# ABCstat.txt, the chunk's files gathered by run_chunk.sh, the converted alignments): the
# rule passes the folder of its outputs, which must then all lie in it.
FOLDER_RULES = {"chunk", "ppc_simulate", "observed_data"}
# Rules of snakemake's script directive: the script reads its outputs by name from snakemake.
SCRIPT_RULES = {"study_files"}
# Scripts that run without arguments: the config-key table of the README, printed.
RUN_WITHOUT_ARGUMENTS = {"config_keys.py"}


def sections(block):
    """The sections of a rule (input, output, params, shell...) as their text, by name."""
    found, name = {}, None
    for line in block.split("\n")[1:]:
        heading = re.match(r"^    (\w+):\s*(.*)$", line)
        if heading:
            name = heading.group(1)
            found[name] = heading.group(2) + "\n"
        elif name and (line.startswith("        ") or not line.strip()):
            found[name] += line + "\n"
        elif line.strip():
            name = None
    return found


def output_names(text):
    """The names of a rule's outputs, and its outputs that have none."""
    names, unnamed = [], []
    for line in text.split("\n"):
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        named = re.match(r"^(\w+)=", line)
        if named:
            names.append(named.group(1))
        elif line.startswith("**"):
            names += re.findall(r'"(\w+)":', line)
        else:
            unnamed.append(line)
    return names, unnamed


def output_paths(text):
    """The paths of a rule's named outputs as the rule writes them."""
    return dict(re.findall(r'^\s*(\w+)="([^"]*)"', text, flags=re.M))


def rules():
    """Each rule of the workflow: its name and its sections."""
    return {name: sections(block) for name, block in support.rule_blocks()}


def scripts_of(rule):
    """The source of the scripts the rule runs, as its inputs name them."""
    names = re.findall(r'os\.path\.join\(SCRIPTS, "([\w.]+\.py)"\)', rule.get("input", ""))
    names += ["model_levels.py"] if "**LEVELS_INPUTS" in rule.get("input", "") else []
    return "".join(support.read(f"{support.SCRIPTS}/{n}") for n in names)


def passing_options(rule, name):
    """The options by which the rule passes its output `name` (">" for standard output),
    in its shell line or its params."""
    text = rule.get("shell", "") + rule.get("params", "")
    if rule.get("shell"):
        text += "".join(ast.literal_eval(f"({rule['shell']})"))
    by_option = re.findall(r'(--[\w-]+)["\',\s]*(?:\{|\{shlex\.quote\()?output\.' + name + r"\b",
                           text)
    redirected = re.findall(r"(>)\s*\{output\." + name + r":q\}", text)
    return set(by_option + redirected)


class RuleOutputs(unittest.TestCase):
    def setUp(self):
        self.rules = rules()

    def test_the_rule_files_are_read(self):
        # A parse that lost the rules would pass every test below.
        self.assertGreaterEqual(len(self.rules), 19)
        names, _ = output_names(self.rules["model_check"]["output"])
        self.assertEqual(names, ["tsv", "txt"])
        self.assertEqual(passing_options(self.rules["model_check"], "txt"), {">"})

    def test_every_output_is_named_and_passed_by_an_option_of_its_script(self):
        for name, rule in self.rules.items():
            if name == "all" or name in SCRIPT_RULES | FOLDER_RULES:
                continue
            with self.subTest(rule=name):
                outputs, unnamed = output_names(rule["output"])
                self.assertEqual(unnamed, [], "outputs without a name")
                self.assertIn("shell", rule)
                source = scripts_of(rule)
                for output in outputs:
                    options = passing_options(rule, output)
                    self.assertTrue(options, f"output.{output} is not passed by an option")
                    for option in options - {">"}:
                        if source:  # a built program's options are its own
                            self.assertIn(f'"{option}"', source,
                                          f"{option} of output.{output}: not an option of"
                                          " the rule's scripts")

    def test_a_folder_of_fixed_names_is_the_folder_of_the_rule_s_outputs(self):
        for name in FOLDER_RULES:
            with self.subTest(rule=name):
                rule = self.rules[name]
                folders = {os.path.dirname(p) for p in output_paths(rule["output"]).values()}
                self.assertEqual(len(folders), 1, "outputs in more than one folder")
                self.assertRegex(rule["params"], r"os\.path\.dirname\(output\.\w+\)")

    def test_a_script_rule_is_given_its_outputs_by_snakemake(self):
        for name in SCRIPT_RULES:
            with self.subTest(rule=name):
                self.assertIn("script", self.rules[name])
                self.assertNotIn("shell", self.rules[name])


def step_scripts():
    """The scripts of the workflow that run from a command line: its Python with a main, and
    the chunk's shell script."""
    return sorted(os.path.basename(p) for p in glob.glob(f"{support.SCRIPTS}/*.py")
                  if "__main__" in support.read(p)
                  and os.path.basename(p) not in RUN_WITHOUT_ARGUMENTS) + ["run_chunk.sh"]


def run_without_arguments(script):
    runner = "/bin/bash" if script.endswith(".sh") else sys.executable
    return subprocess.run([runner, os.path.join(support.SCRIPTS, script)],
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True, timeout=60)


class CommandLines(unittest.TestCase):
    def test_a_script_without_its_arguments_tells_its_usage(self):
        scripts = step_scripts()
        self.assertIn("estimation.py", scripts)
        with concurrent.futures.ThreadPoolExecutor(4) as pool:
            done = dict(zip(scripts, pool.map(run_without_arguments, scripts)))
        for script, run in done.items():
            with self.subTest(script=script):
                self.assertEqual(run.returncode, 2, run.stderr)
                self.assertRegex(run.stderr, r"\Ausage: ")
                self.assertNotIn("Traceback", run.stderr)

    def test_an_unknown_option_is_refused_with_the_usage(self):
        run = subprocess.run([sys.executable, os.path.join(support.SCRIPTS, "summary.py"),
                              "--out", "x.tsv", "--outt", "y.tsv", "a.tsv"],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                             timeout=60)
        self.assertEqual(run.returncode, 2)
        self.assertIn("usage: summary.py", run.stderr)
        self.assertIn("unrecognized arguments: --outt", run.stderr)


if __name__ == "__main__":
    unittest.main()
