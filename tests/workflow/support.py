"""Shared by the workflow tests: the workflow's modules on the import path, the built
programs, and a snakemake run of a study in a folder."""

import glob
import os
import re
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
WORKFLOW = os.path.join(ROOT, "workflow")
CONFIG_DIR = os.path.join(ROOT, "config")
BUNDLED = os.path.join(CONFIG_DIR, "config.yaml")
SCRIPTS = os.path.join(WORKFLOW, "scripts")
sys.path.insert(0, SCRIPTS)

# Set by CTest: the folder of the built programs, and the exit status of a skipped test.
BIN = os.environ.get("WORKFLOW_BIN", os.path.join(ROOT, "build", "bin"))
SKIP_STATUS = 77
SNAKEMAKE = "/usr/bin/snakemake"


def rule_files():
    """The Snakefile and the workflow's rule files, in the order they are read here."""
    return [os.path.join(WORKFLOW, "Snakefile")] + sorted(glob.glob(f"{WORKFLOW}/rules/*.smk"))


def rule_blocks():
    """(name, text) of each rule and checkpoint of the workflow, from its rule files."""
    for path in rule_files():
        for block in re.split(r"^(?=(?:rule|checkpoint) )", read(path), flags=re.M)[1:]:
            yield re.match(r"(?:rule|checkpoint) (\w+):", block).group(1), block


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


# Runs the command of its arguments and prints its exit status and peak memory in KiB.
START_AND_MEASURE = """
import os, sys
child = os.posix_spawn(sys.argv[1], sys.argv[1:], os.environ)
_, status, usage = os.wait4(child, 0)
print(os.waitstatus_to_exitcode(status), usage.ru_maxrss)
"""


def peak_kib(command):
    """Runs a command in a child process; its exit status and peak resident memory in KiB.
    The peak of a process counts the memory of the one it was started from, so the command
    is started by a bare interpreter that reports its peak, not by this one."""
    run = subprocess.run([sys.executable, "-c", START_AND_MEASURE, *command],
                         stdout=subprocess.PIPE, text=True, check=True)
    status, peak = run.stdout.split()
    return int(status), int(peak)


def growth_a_replicate(command_for, models, sizes=(10_000, 70_000)):
    """What a step's peak memory grows by per replicate, in bytes, between tables of two
    sizes: command_for(n) writes `models` tables of n replicates each and gives the command
    that reads them. Returns the commands' exit statuses and the growth."""
    statuses, peaks = [], []
    for n in sizes:
        status, peak = peak_kib(command_for(n))
        statuses.append(status)
        peaks.append(peak)
    return statuses, (peaks[1] - peaks[0]) * 1024 / (models * (sizes[1] - sizes[0]))


def wait_for(condition, timeout=120):
    """Whether the condition came true within the timeout, asked every 50 ms."""
    end = time.time() + timeout
    while time.time() < end:
        if condition():
            return True
        time.sleep(0.05)
    return False


def read(path):
    with open(path) as f:
        return f.read()


def is_png(path):
    """A PNG signature and a header chunk of non-zero width and height."""
    with open(path, "rb") as f:
        head = f.read(24)
    return (head[:8] == b"\x89PNG\r\n\x1a\n" and head[12:16] == b"IHDR"
            and int.from_bytes(head[16:20], "big") > 0 and int.from_bytes(head[20:24], "big") > 0)
