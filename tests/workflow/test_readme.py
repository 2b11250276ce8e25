"""The README's table of config keys is the output of config_keys.py on the schema, and the
table lists every key that the bundled and the example configs use."""

import os
import unittest

import yaml

import support
import config_keys  # on the path that support sets

README = os.path.join(support.ROOT, "README.md")
CONFIGS = ["config.yaml", "fasta/study.yaml", "vcf/study.yaml"]


def schema():
    with open(config_keys.SCHEMA) as f:
        return yaml.safe_load(f)


def used_keys(value, path=""):
    """The key paths of a config, in the table's notation (models.NAME..., loci[]...)."""
    if isinstance(value, dict):
        for key, child in value.items():
            here = f"{path}.{key}" if path else key
            if path == "models":
                here = "models.NAME"
            yield here
            yield from used_keys(child, here)
    elif isinstance(value, list) and value and isinstance(value[0], dict):
        for item in value:
            yield from used_keys(item, f"{path}[]")


class ConfigKeysTable(unittest.TestCase):
    def test_the_readme_holds_the_table_of_the_schema(self):
        text = support.read(README)
        self.assertEqual(text, config_keys.with_table(text, config_keys.table(schema())),
                         "run: /usr/bin/python3 workflow/scripts/config_keys.py --update README.md")

    def test_rows(self):
        rows = {path: (kind, default) for path, kind, default, _ in config_keys.key_rows(schema())}
        cases = [("check.pods", ("integer, ≥ 1", "100")),
                 ("replicates", ("integer, 1 to 10,000,000", "")),
                 ("inference.tolerance", ("number, > 0, ≤ 1", "0.01")),
                 ("misorientation", ("[number, number], each 0 to 1", "")),
                 ("models.NAME.migration", ("`homo` or `hetero`", "homo")),
                 ("models.NAME.theta", ("prior", "")),
                 ("observed.all_sites", ("boolean", "")),
                 ("observed.haplotype_suffix", ("string", "")),
                 ("loci[].rho_factor", ("number, ≥ 0", "1.0")),
                 ("bin_dir", ("string or null", "null"))]
        for path, expected in cases:
            with self.subTest(path):
                self.assertEqual(rows.get(path), expected)
        for name in CONFIGS:
            config = yaml.safe_load(support.read(os.path.join(support.CONFIG_DIR, name)))
            for path in used_keys(config):
                with self.subTest(config=name, key=path):
                    self.assertIn(path, rows)

    def test_cells_keep_the_table_whole(self):
        fake = {"properties": {"a": {"type": "string", "description": "x | y\n  z",
                                     "default": "p|q"}}}
        self.assertEqual(config_keys.table(fake).split("\n")[2],
                         "| `a` | string | `p\\|q` | x \\| y z |")

    def test_markers_are_needed_once(self):
        for text in ("no markers", f"{config_keys.END}\n{config_keys.BEGIN}\n",
                     f"{config_keys.BEGIN}\n{config_keys.BEGIN}\n{config_keys.END}\n"):
            with self.subTest(text), self.assertRaises(ValueError):
                config_keys.with_table(text, "| table |\n")
        begin, end = config_keys.BEGIN, config_keys.END
        self.assertEqual(config_keys.with_table(f"a\n{begin}\nold\n{end}\nb", "new\n"),
                         f"a\n{begin}\nnew\n{end}\nb")


if __name__ == "__main__":
    unittest.main()
