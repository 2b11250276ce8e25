#!/usr/bin/python3
"""Tells Snakemake the state of a Slurm job: prints running, success or failed.
Asks the controller (scontrol), which knows recent jobs without any accounting database,
then the accounting (sacct) for jobs the controller has forgotten. A job that neither knows
is taken as running for a grace period (SLURM_STATUS_GRACE seconds, default 300, counted
from the first time it was unknown), as the controller may be restarting or the job just
submitted; after it, the job is lost and reported failed, so that the run does not wait
forever."""

import os
import subprocess
import sys
import time

GRACE_SECONDS = 300
UNKNOWN_DIR = os.path.join(".snakemake", "slurm-status")  # in the run folder

RUNNING = {"PENDING", "CONFIGURING", "RUNNING", "COMPLETING", "SUSPENDED", "REQUEUED",
           "RESIZING", "SIGNALING", "STAGE_OUT", "REQUEUE_HOLD", "REQUEUE_FED"}


def state_word(state):
    if state == "COMPLETED":
        return "success"
    if state in RUNNING:
        return "running"
    return "failed"


def controller_state(job):
    done = subprocess.run(["scontrol", "show", "job", "-o", job],
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    for word in done.stdout.split():
        if word.startswith("JobState="):
            return word.split("=", 1)[1]
    return None


def accounting_state(job):
    try:
        done = subprocess.run(["sacct", "-n", "-X", "-P", "-j", job, "-o", "State"],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    except FileNotFoundError:
        return None
    words = done.stdout.split()
    return words[0].split()[0] if done.returncode == 0 and words else None


def grace_seconds():
    try:
        return float(os.environ.get("SLURM_STATUS_GRACE", GRACE_SECONDS))
    except ValueError:
        return GRACE_SECONDS


def unknown_word(job, now):
    """running while the job has been unknown for no longer than the grace period, then
    failed. The first time it was unknown is kept in a file of the run folder."""
    os.makedirs(UNKNOWN_DIR, exist_ok=True)
    path = os.path.join(UNKNOWN_DIR, f"unknown-{job}")
    try:
        with open(path) as f:
            since = float(f.read())
    except (OSError, ValueError):
        since = now
        with open(path, "w") as f:
            f.write(f"{now}\n")
    if now - since > grace_seconds():
        print(f"status.py: Slurm job {job} unknown to scontrol and sacct for"
              f" {now - since:.0f} s: taken as failed", file=sys.stderr)
        return "failed"
    return "running"


def forget_unknown(job):
    try:
        os.remove(os.path.join(UNKNOWN_DIR, f"unknown-{job}"))
    except OSError:
        pass


def main(argv):
    job = argv[1]
    state = controller_state(job) or accounting_state(job)
    if state:
        forget_unknown(job)
        print(state_word(state))
    else:
        print(unknown_word(job, time.time()))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
