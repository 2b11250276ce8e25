"""Shared by the workflow tests: the workflow's modules on the import path, the built
programs, and a snakemake run of a study in a folder."""

import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
WORKFLOW = os.path.join(ROOT, "workflow")
CONFIG_DIR = os.path.join(ROOT, "config")
BUNDLED = os.path.join(CONFIG_DIR, "config.yaml")
sys.path.insert(0, os.path.join(WORKFLOW, "scripts"))

# Set by CTest: the folder of the built programs, and the exit status of a skipped test.
BIN = os.environ.get("WORKFLOW_BIN", os.path.join(ROOT, "build", "bin"))
SKIP_STATUS = 77
SNAKEMAKE = "/usr/bin/snakemake"


def cores(most=4):
    """Cores for a run: the processors this process may use, at most `most`."""
    return max(1, min(len(os.sched_getaffinity(0)), most))


def snakemake(run_dir, configfile, overrides=(), profile=None, env=None, bin_dir=BIN):
    """Runs the workflow on a study; returns the finished process (output and status)."""
    args = [SNAKEMAKE, "-s", os.path.join(WORKFLOW, "Snakefile"), "--directory", run_dir,
            "--configfile", configfile, "--show-failed-logs", "--config", f"bin_dir={bin_dir}",
            *overrides]
    args += ["--profile", profile] if profile else ["--cores", str(cores())]
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                          env=env, timeout=600)


def read(path):
    with open(path) as f:
        return f.read()


def is_png(path):
    """A PNG signature and a header chunk of non-zero width and height."""
    with open(path, "rb") as f:
        head = f.read(24)
    return (head[:8] == b"\x89PNG\r\n\x1a\n" and head[12:16] == b"IHDR"
            and int.from_bytes(head[16:20], "big") > 0 and int.from_bytes(head[20:24], "big") > 0)
