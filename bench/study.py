"""CPU of a study's simulations against the same scrm calls alone, and the time and memory of
planning a study of a million replicates per model.

Two shapes, each with the bundled config's models and priors, at 10^6 replicates per model
and so with the chunk size a study of that size gets by default: the bundled one (4 loci of
800 to 1500 sites, 10 + 10 sequences; 5000 replicates a chunk) and 30 loci of 1 to 5 kb
(10 + 10 sequences, each locus its own scrm call; 666 a chunk). The study files and vorlin's
prior table, made once for a whole study, are made first and not counted; then in each round
the workflow runs the first chunks of each model (each chunk's scrm calls, spstats, kelvar
and the snakemake that runs them; not the merges, plots or inference) and, at the same time,
the floor runs the very same scrm calls alone (the same parameter draws and seeds, from the
run's study/config.json through workflow/scripts/simulate.py), their output to /dev/null.
Each takes one half of the processors the bench may use, as many calls or jobs at a time as
its half has processors, and the halves swap from round to round, so that the two meet the
same load of a shared machine. Each figure is the CPU time (user + sys) of all the processes
a command started, as the kernel accounts them when it reaps them; the ratio is the
workflow's over the floor's, round by round. The floor's calls are started by posix_spawn
from a small Python runner, whose own CPU (its start-up and reading of the calls included)
is printed, and a second ratio counts it in the floor: starting a process is work that any
way of running scrm once per call must pay. Snakemake's start-up and planning of the chunks
(the CPU of its dry run) is printed too, with the ratio without it: a study pays it once,
however many chunks it runs, where the bench runs only a few.

Planning: `snakemake -n` of the bundled study at 10^6 replicates per model, with the
default chunk size and with chunk_size 25, in an empty folder: wall time and peak memory
(the largest single process); a planning still running after --planning-limit seconds is
stopped, and said to be.

Usage: taskset -c 0-3 /usr/bin/python3 bench/study.py [--build DIR] [--rounds N]
           [--replicates N] [--chunks N] [--cores N] [--no-planning] [--no-shapes]
           [--planning-limit SECONDS]
(default: build/bin, 4 rounds, 10^6 replicates per model, 2 chunks of each model; the
shapes use the processors given by taskset, the planning and the study files --cores, 4)"""

import argparse
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

import yaml

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SNAKEFILE = os.path.join(ROOT, "workflow", "Snakefile")
sys.path.insert(0, os.path.join(ROOT, "workflow", "scripts"))
import simulate  # noqa: E402
import study  # noqa: E402

BUNDLED = os.path.join(ROOT, "config", "config.yaml")


def shape_configs(bundled_reps, loci30_reps):
    """The two shapes: the bundled config and 30 loci of 1 to 5 kb, with the default chunk
    size, no observed data and no stored samples."""
    with open(BUNDLED) as f:
        base = yaml.safe_load(f)
    base.pop("chunk_size")
    base.update(observed=None, keep_samples=False)
    bundled = dict(base, replicates=bundled_reps)
    lengths = [1000 + round(4000 * i / 29) for i in range(30)]
    loci30 = dict(base, replicates=loci30_reps, loci=[
        {"length": n, "nA": 10, "nB": 10, "theta_factor": 1.0, "rho_factor": 1.0}
        for n in lengths])
    return [("bundled (4 loci)", bundled), ("30 loci of 1-5 kb", loci30)]


def start_measured(args, cpus=None, **kwargs):
    """Starts a command in a session of its own, on the processors `cpus` (all the bench's
    when None); wait_measured gives what it cost."""
    affinity = None if cpus is None else (lambda: os.sched_setaffinity(0, cpus))
    return subprocess.Popen(args, start_new_session=True, preexec_fn=affinity, **kwargs), \
        time.monotonic()


def wait_measured(started, timeout=None):
    """Status, wall seconds, CPU seconds and peak RSS in MiB of a started command and every
    process it started and waited for. A command still running after `timeout` seconds is
    killed with all it started, and its status is None."""
    process, start = started
    while True:
        pid, status, usage = os.wait4(process.pid, os.WNOHANG if timeout else 0)
        if pid:
            break
        if time.monotonic() - start > timeout:
            os.killpg(process.pid, signal.SIGKILL)
            os.wait4(process.pid, 0)
            return None, time.monotonic() - start, None, None
        time.sleep(0.1)
    process.returncode = os.waitstatus_to_exitcode(status)
    return (process.returncode, time.monotonic() - start, usage.ru_utime + usage.ru_stime,
            usage.ru_maxrss / 1024)


def snakemake(run_dir, configfile, build, cores, extra, settings=()):
    return ["/usr/bin/snakemake", "-s", SNAKEFILE, "--directory", run_dir,
            "--configfile", configfile, "--config", f"bin_dir={build}",
            *settings, "--cores", str(cores), *extra]


def chunk_calls(config, model, chunk):
    """Every scrm command line of one chunk, from the config the workflow ran."""
    base = study.base_model(config, model)
    calls = []
    for replicate in study.chunk_range(config, model, chunk):
        params = study.draw_parameters(config, model, replicate)
        values, _ = simulate.locus_values(config, model, replicate, params)
        calls += [args for _, args in simulate.scrm_calls(config, base, replicate, values)]
    return calls


FLOOR_RUNNER = """import json, os, sys
scrm, cores, calls = json.load(sys.stdin)
out = [(os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0)]
running = 0
for i, args in enumerate(calls + [None] * cores):
    if running == cores or args is None and running:
        _, status = os.wait()
        running -= 1
        if status:
            sys.exit("scrm failed")
    if args is not None:
        os.posix_spawn(scrm, [scrm] + args, os.environ, file_actions=out)
        running += 1
usage = os.times()
print(usage.children_user + usage.children_system, usage.user + usage.system)
"""


def start_floor(scrm, calls, cores, cpus):
    """Starts the scrm calls, `cores` at a time on the processors `cpus`, each started by
    posix_spawn from a small Python runner; wait_floor gives the CPU seconds of the calls
    and of the runner (its start-up included), and the wall."""
    started = start_measured([sys.executable, "-c", FLOOR_RUNNER], cpus, stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, text=True)
    started[0].stdin.write(json.dumps([scrm, cores, calls]))
    started[0].stdin.close()
    return started


def wait_floor(started):
    process, start = started
    calls_cpu, runner_cpu = (float(v) for v in process.stdout.read().split())
    if process.wait() != 0:
        sys.exit("bench: a scrm call of the floor failed")
    return calls_cpu, runner_cpu, time.monotonic() - start


def spread(values, digits=2):
    return (f"{statistics.median(values):.{digits}f} ({min(values):.{digits}f}-"
            f"{max(values):.{digits}f})")


def chunk_targets(config, chunks):
    return [f"chunks/{m}/{c}/ABCstat.txt" for m in study.model_names(config)
            for c in range(chunks)]


def bench_shape(name, config, work, args, scrm):
    """Rounds of the first chunks of each model against the same scrm calls alone. The
    study files and vorlin's prior table, made once for the whole study, are made first and
    not counted."""
    configfile = os.path.join(work, "config.yaml")
    with open(configfile, "w") as f:
        yaml.safe_dump(config, f, sort_keys=False)
    run_dir = os.path.join(work, "run")
    status, _, _, _ = wait_measured(start_measured(
        snakemake(run_dir, configfile, args.build, args.cores, ["--until", "prior_table", "-q"]),
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
    if status != 0:
        sys.exit(f"bench: the study files of {name} failed; rerun snakemake in {run_dir}")
    with open(os.path.join(run_dir, "study", "config.json")) as f:
        ran = json.load(f)
    chunks = min(args.chunks, study.chunk_count(ran, study.model_names(ran)[0]))
    calls = [args for c in range(chunks) for m in study.model_names(ran)
             for args in chunk_calls(ran, m, c)]
    print(f"{name}: {config['replicates']} replicates per model, chunk_size {ran['chunk_size']}"
          f" (the default), the first {chunks} chunks of each model: {len(calls)} scrm calls",
          flush=True)
    cpus = sorted(os.sched_getaffinity(0))
    halves = [cpus[:len(cpus) // 2], cpus[len(cpus) // 2:]]
    cores = len(halves[0])
    # What snakemake's start-up and planning of these chunks cost, paid once per study
    # however many chunks it runs (its dry run makes the same plan).
    shutil.rmtree(os.path.join(run_dir, "chunks"), ignore_errors=True)
    plans = []
    for _ in range(2):
        status, _, cpu, _ = wait_measured(start_measured(
            snakemake(run_dir, configfile, args.build, cores,
                      [*chunk_targets(ran, chunks), "-n", "-q"]), set(halves[0]),
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        if status != 0:
            sys.exit(f"bench: planning the chunks of {name} failed; rerun snakemake -n in {run_dir}")
        plans.append(cpu)
    planning = statistics.median(plans)
    flows, floors, ratios, launched = [], [], [], []
    for r in range(args.rounds):
        # The workflow and the floor run at the same time on the two halves of the
        # processors, which swap from round to round, so that both meet the same load.
        mine, theirs = halves if r % 2 == 0 else halves[::-1]
        shutil.rmtree(os.path.join(run_dir, "chunks"), ignore_errors=True)
        workflow = start_measured(
            snakemake(run_dir, configfile, args.build, cores,
                      [*chunk_targets(ran, chunks), "-q"]), set(mine),
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        floor = start_floor(scrm, calls, cores, set(theirs))
        floor_cpu, runner_cpu, floor_wall = wait_floor(floor)
        status, wall, cpu, _ = wait_measured(workflow)
        if status != 0:
            sys.exit(f"bench: the chunks of {name} failed; rerun snakemake in {run_dir}")
        flows.append(cpu)
        floors.append(floor_cpu)
        ratios.append(cpu / floor_cpu)
        launched.append(cpu / (floor_cpu + runner_cpu))
        print(f"  round {r + 1}: workflow {cpu:.1f} CPU s ({wall:.1f} s wall, processors"
              f" {mine}), scrm alone {floor_cpu:.1f} CPU s ({floor_wall:.1f} s wall,"
              f" processors {theirs}; its runner {runner_cpu:.2f}): ratio {cpu / floor_cpu:.3f}"
              f" ({launched[-1]:.3f} with the runner)", flush=True)
    shutil.rmtree(run_dir)
    print(f"  workflow CPU s {spread(flows, 1)}; scrm alone {spread(floors, 1)};"
          f" ratio {spread(ratios, 3)}, with the runner {spread(launched, 3)}"
          f"  (median, min-max of {args.rounds} rounds)", flush=True)
    print(f"  of the workflow's CPU, snakemake's start-up and planning took {planning:.1f} s"
          f" (its dry run), paid once per study; without it the ratio is"
          f" {spread([(c - planning) / f for c, f in zip(flows, floors)], 3)}", flush=True)


def bench_planning(work, args):
    with open(BUNDLED) as f:
        config = yaml.safe_load(f)
    config.pop("chunk_size")
    config.update(replicates=10**6, observed=None)
    configfile = os.path.join(work, "million.yaml")
    with open(configfile, "w") as f:
        yaml.safe_dump(config, f, sort_keys=False)
    default = study.default_chunk_size(config)
    print("planning (snakemake -n) of the bundled study at 10^6 replicates per model:")
    for label, size, settings in (("default", default, []),
                                  ("25", 25, ["chunk_size=25"])):
        times, peaks = [], []
        for r in range(args.rounds):
            run_dir = os.path.join(work, f"plan{r}")
            status, wall, _, peak = wait_measured(start_measured(
                snakemake(run_dir, configfile, args.build, args.cores, ["-n"], settings),
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL), args.planning_limit)
            shutil.rmtree(run_dir, ignore_errors=True)
            if status is None:
                break
            if status != 0:
                sys.exit(f"bench: planning failed with chunk_size {label}; rerun snakemake"
                         f" -n in {run_dir}")
            times.append(wall)
            peaks.append(peak)
        chunks = f"chunk_size {label} ({size}; {-(-10**6 // size)} chunks per model)"
        if status is None:
            print(f"  {chunks}: did not finish within {args.planning_limit} s (stopped)",
                  flush=True)
        else:
            print(f"  {chunks}: {spread(times)} s, peak {spread(peaks, 0)} MiB", flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "bin"),
                        help="folder of vorlin, spstats and kelvar")
    parser.add_argument("--rounds", type=int, default=4)
    parser.add_argument("--replicates", type=int, default=10**6, help="per model")
    parser.add_argument("--chunks", type=int, default=2, help="chunks run of each model")
    parser.add_argument("--cores", type=int, default=4,
                        help="cores of the planning and of the study files")
    parser.add_argument("--no-planning", action="store_true")
    parser.add_argument("--planning-limit", type=float, default=300,
                        help="seconds a planning may take before it is stopped")
    parser.add_argument("--no-shapes", action="store_true", help="planning alone")
    args = parser.parse_args()
    args.build = os.path.abspath(args.build)
    for program in ("vorlin", "spstats", "kelvar"):
        if not os.access(os.path.join(args.build, program), os.X_OK):
            sys.exit(f"bench: no {program} in {args.build}; build it, or give --build")
    scrm = shutil.which("scrm")
    if scrm is None:
        sys.exit("bench: no scrm on PATH (install Debian's scrm)")
    usable = len(os.sched_getaffinity(0))
    if usable < 2 and not args.no_shapes:
        sys.exit("bench: the workflow and the floor run side by side on two halves of the"
                 " processors; give at least 2 (taskset -c 0-3)")
    print(f"processors: {usable} usable ({usable // 2} for the workflow and as many for the"
          f" floor at a time); planning and study files with {args.cores} cores")
    with tempfile.TemporaryDirectory(prefix="study-bench-") as work:
        for name, config in [] if args.no_shapes else shape_configs(args.replicates,
                                                                    args.replicates):
            bench_shape(name, config, work, args, scrm)
        if not args.no_planning:
            bench_planning(work, args)


if __name__ == "__main__":
    main()
