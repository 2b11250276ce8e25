"""The tiny study cut into chunks of one replicate, of seven (the last one shorter) and of
the default size gives the same reference tables, byte for byte: every seed and every row of
the prior table goes by the global replicate, not by the chunk."""

import os
import shutil
import tempfile
import unittest

import yaml

import support
import study  # noqa: E402 (on the path through support)

TINY = os.path.join(support.HERE, "tiny.yaml")
REPLICATES = 12
TABLES = [f"tables/{m}.tsv" for m in ("iso", "island")]
UNTIL_TABLES = ["--until", "reference_table"]


class Chunking(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="workflow-chunking-")
        config = yaml.safe_load(support.read(TINY))
        del config["chunk_size"]
        config["replicates"] = REPLICATES
        cls.config = os.path.join(cls.tmp, "default.yaml")
        with open(cls.config, "w") as f:
            yaml.safe_dump(config, f, sort_keys=False)
        cls.default_size = study.default_chunk_size(config)
        cls.runs = {size: support.snakemake(
            os.path.join(cls.tmp, str(size)), cls.config,
            ([f"chunk_size={size}"] if size else []) + UNTIL_TABLES) for size in (1, 7, None)}

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def test_chunkings_give_the_same_tables(self):
        expected_chunks = {1: REPLICATES, 7: 2, None: -(-REPLICATES // self.default_size)}
        tables = {}
        for size, run in self.runs.items():
            with self.subTest(chunk_size=size):
                self.assertEqual(run.returncode, 0, run.stdout[-3000:])
                folder = os.path.join(self.tmp, str(size))
                self.assertEqual(len(os.listdir(f"{folder}/chunks/iso")), expected_chunks[size])
                tables[size] = [support.read(f"{folder}/{t}") for t in TABLES]
        for table in tables[None]:
            self.assertEqual(len(table.split("\n")), REPLICATES + 2)
        self.assertEqual(tables[1], tables[None])
        self.assertEqual(tables[7], tables[None])


if __name__ == "__main__":
    unittest.main()
