#!/usr/bin/python3
"""Tells Snakemake the state of a Slurm job: prints running, success or failed.
Asks the controller (scontrol), which knows recent jobs without any accounting database,
then the accounting (sacct) for jobs the controller has forgotten. A job that neither knows
is taken as running for a grace period (SLURM_STATUS_GRACE seconds, default 300, counted
from the first time it was unknown), as the controller may be restarting or the job just
submitted; after it, the job is lost and reported failed, so that the run does not wait
forever. Each query is stopped after SLURM_STATUS_TIMEOUT seconds (default 30) and then
counts as one that did not know the job. A missing scontrol, or a setting that is not a
number of seconds, is an error (status 1), which stops snakemake with this script's message
rather than leaving it to wait."""

import math
import os
import subprocess
import sys
import time

GRACE_SECONDS = 300
TIMEOUT_SECONDS = 30
UNKNOWN_DIR = os.path.join(".snakemake", "slurm-status")  # in the run folder

RUNNING = {"PENDING", "CONFIGURING", "RUNNING", "COMPLETING", "SUSPENDED", "REQUEUED",
           "RESIZING", "SIGNALING", "STAGE_OUT", "REQUEUE_HOLD", "REQUEUE_FED"}


def state_word(state):
    if state == "COMPLETED":
        return "success"
    if state in RUNNING:
        return "running"
    return "failed"


class StatusError(Exception):
    pass


def seconds_setting(name, default, zero=False):
    """The seconds an environment variable gives (`default` when it is unset): a finite
    number above 0, or 0 too with `zero`."""
    text = os.environ.get(name)
    if text is None:
        return default
    try:
        value = float(text)
    except ValueError:
        value = math.nan
    if not math.isfinite(value) or value < 0 or (value == 0 and not zero):
        bound = "0 or more" if zero else "above 0"
        raise StatusError(f"{name} is {text!r}; give a finite number of seconds, {bound}")
    return value


def query(command, timeout):
    """The standard output and exit status of a Slurm command; None when it gave no answer
    within `timeout` seconds (it is then stopped, and said so)."""
    try:
        done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                              text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        print(f"status.py: {' '.join(command)} gave no answer within {timeout:g} s and was"
              " stopped", file=sys.stderr)
        return None
    return done.stdout, done.returncode


def controller_state(job, timeout):
    try:
        answer = query(["scontrol", "show", "job", "-o", job], timeout)
    except OSError as error:
        raise StatusError(f"cannot run scontrol: {error.strerror}; the jobs' states come"
                          " from Slurm's scontrol, which must be on PATH")
    for word in (answer[0] if answer else "").split():
        if word.startswith("JobState="):
            return word.split("=", 1)[1]
    return None


def accounting_state(job, timeout):
    try:
        answer = query(["sacct", "-n", "-X", "-P", "-j", job, "-o", "State"], timeout)
    except OSError as error:
        print(f"status.py: cannot run sacct: {error.strerror}; job {job} is looked for in"
              " the controller alone", file=sys.stderr)
        return None
    if answer is None or answer[1] != 0 or not answer[0].split():
        return None
    return answer[0].split()[0]


def unknown_word(job, now, grace):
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
    if now - since > grace:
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
    try:
        grace = seconds_setting("SLURM_STATUS_GRACE", GRACE_SECONDS, zero=True)
        timeout = seconds_setting("SLURM_STATUS_TIMEOUT", TIMEOUT_SECONDS)
        state = controller_state(job, timeout) or accounting_state(job, timeout)
        word = state_word(state) if state else unknown_word(job, time.time(), grace)
    except StatusError as error:
        print(f"status.py: {error}", file=sys.stderr)
        return 1
    except OSError as error:
        print(f"status.py: cannot keep the time job {job} was first unknown in"
              f" {UNKNOWN_DIR}: {error.strerror}", file=sys.stderr)
        return 1
    if state:
        forget_unknown(job)
    print(word)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
