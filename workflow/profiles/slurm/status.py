#!/usr/bin/python3
"""Tells Snakemake the state of a Slurm job: prints running, success or failed.
Asks the controller (scontrol), which knows recent jobs without any accounting database,
then the accounting (sacct) for jobs the controller has forgotten."""

import subprocess
import sys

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


def main(argv):
    job = argv[1]
    state = controller_state(job) or accounting_state(job)
    # Not known (yet, or any more): keep waiting rather than fail a job that may be fine.
    print(state_word(state) if state else "running")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
