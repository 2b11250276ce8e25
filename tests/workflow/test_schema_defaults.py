"""The schema is the only home of the config's defaults: the workflow's code restates none of
them, and a default changed in a copy of the schema is the one the inference settings, the
steps' settings and the prepared config take."""

import ast
import glob
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import yaml

import support
import schema_defaults


def schema_defaults_by_key():
    """Every key the schema gives a default, in any block, with its defaults."""
    root = schema_defaults.document()
    found = {}

    def walk(schema):
        schema = schema_defaults.resolved(schema, root)
        for key, sub in schema.get("properties", {}).items():
            sub = schema_defaults.resolved(sub, root)
            if "default" in sub:
                found.setdefault(key, []).append(sub["default"])
            walk(sub)
        for key in ("oneOf", "anyOf", "allOf"):
            for branch in schema.get(key, []):
                walk(branch)

    walk(root)
    return found


def restated(path, defaults):
    """The `.get(KEY, VALUE)` calls of a file whose VALUE, written out, is the schema's default
    of KEY: (line, key, value)."""
    found = []
    for node in ast.walk(ast.parse(support.read(path))):
        if (isinstance(node, ast.Call) and isinstance(node.func, ast.Attribute)
                and node.func.attr == "get" and len(node.args) == 2
                and isinstance(node.args[0], ast.Constant) and node.args[0].value in defaults
                and isinstance(node.args[1], ast.Constant)
                and node.args[1].value in defaults[node.args[0].value]):
            found.append((node.lineno, node.args[0].value, node.args[1].value))
    return found


class NoDefaultRestated(unittest.TestCase):
    def test_the_schema_s_defaults_are_read(self):
        defaults = schema_defaults_by_key()
        self.assertIn(100, defaults["pods"])
        self.assertIn(0.01, defaults["max_saturated"])
        self.assertEqual(restated_in_text('config.get("check", {}).get("pods", 100)', defaults),
                         [(1, "pods", 100)])

    def test_no_module_of_the_workflow_restates_a_schema_default(self):
        defaults = schema_defaults_by_key()
        for path in sorted(glob.glob(f"{support.SCRIPTS}/*.py")):
            with self.subTest(module=os.path.basename(path)):
                self.assertEqual(restated(path, defaults), [])


def restated_in_text(text, defaults):
    with tempfile.NamedTemporaryFile("w", suffix=".py") as f:
        f.write(text + "\n")
        f.flush()
        return restated(f.name, defaults)


# Run in a copy of the workflow: the settings of the config `tiny.yaml` with trees, pods and
# max_saturated left out.
PRINT_SETTINGS = """
import json, sys
import yaml
import schema_defaults, study_config, study_object
config = yaml.safe_load(open(sys.argv[1]))
config["inference"].pop("trees")
config.pop("check")
config.pop("max_saturated", None)
prepared = study_config.prepared(config)
print(json.dumps([study_object.inference_settings(config)["trees"],
                  schema_defaults.setting(config, "check", "pods"),
                  prepared["check"]["pods"], prepared["max_saturated"]]))
"""


class ChangedDefault(unittest.TestCase):
    def settings_in(self, workflow):
        done = subprocess.run([sys.executable, "-c", PRINT_SETTINGS,
                               os.path.join(support.HERE, "tiny.yaml")],
                              cwd=os.path.join(workflow, "scripts"), stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True, timeout=60,
                              env=dict(os.environ, PYTHONPATH=os.path.join(workflow, "scripts")))
        self.assertEqual(done.returncode, 0, done.stderr)
        return json.loads(done.stdout)

    def test_a_default_changed_in_the_schema_is_taken(self):
        with tempfile.TemporaryDirectory() as tmp:
            workflow = os.path.join(tmp, "workflow")
            for part in ("scripts", "schemas"):
                shutil.copytree(os.path.join(support.WORKFLOW, part), os.path.join(workflow, part))
            self.assertEqual(self.settings_in(workflow), [500, 100, 100, 0.01])
            path = os.path.join(workflow, "schemas", "config.schema.yaml")
            schema = yaml.safe_load(support.read(path))
            schema["properties"]["inference"]["properties"]["trees"]["default"] = 77
            schema["properties"]["check"]["properties"]["pods"]["default"] = 55
            schema["properties"]["max_saturated"]["default"] = 0.02
            with open(path, "w") as f:
                yaml.safe_dump(schema, f)
            self.assertEqual(self.settings_in(workflow), [77, 55, 55, 0.02])


if __name__ == "__main__":
    unittest.main()
