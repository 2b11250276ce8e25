"""CPU of a study's simulations, one scrm call per replicate with its loci cut from it,
against the same study with one scrm call per locus (the reference), and the time and
memory of planning a study of a million replicates per model.

Four shapes, with the bundled config's priors, at 10^6 replicates per model and so with the
chunk size a study of that size gets by default: the bundled one (iso and island, 4 loci of
800 to 1500 sites, 10 + 10 sequences, 3 calls a replicate before), a real-data shape (iso and
island, 40 loci of 800 to 3000 sites, each of its own length and theta factor, 14 + 10
sequences), the same with a barrier model (island with migration: hetero) and 30 loci of 1
to 5 kb (10 + 10). The reference is a copy of this checkout's workflow in which loci share a
call only where they are alike in every value, as they did before loci were cut from shared
calls: every call of a locus as it was. The study files and vorlin's prior table, made once
for a whole study, are made first and not counted; then in each round the workflow and the
reference run the first chunks of each model (each chunk's scrm calls, spstats, kelvar and
the snakemake that runs them; not the merges, plots or inference) at the same time, each on
one half of the processors the bench may use, as many jobs at a time as its half has
processors, the halves swapping from round to round so that the two meet the same load of
a shared machine. Each figure is the CPU time (user + sys) of all the processes a command
started, as the kernel accounts them when it reaps them; the ratio is the workflow's over the
reference's, round by round. Beside them: the CPU per replicate of each, the scrm calls per
replicate (counted by a stand-in scrm that logs each call and runs scrm, on a study of 40
replicates), and the share of a chunk's CPU that Python's cutting of the blocks takes (the
process time inside scrm_calls.cut_block over a chunk's replicates, run here, over the
workflow's CPU per replicate). Last, the floor: the simulation of the loci at their own values,
which no grouping of the calls can avoid, over the first 20 replicates of each model: each
locus's call of the reference made again with 11 loci instead of one, what the ten more add
over ten; with one start (the rest of a one-locus call), over the reference's CPU per
replicate, it is the least ratio any grouping could reach (spstats, kelvar and Python not
counted).

Distribution: tests/workflow/test_simulate_distribution.py with --distribution replicates per
model (the test command runs it with 800).

Planning: `snakemake -n` of the bundled study at 10^6 replicates per model, with the
default chunk size and with chunk_size 25, in an empty folder: wall time and peak memory
(the largest single process); a planning still running after --planning-limit seconds is
stopped, and said to be.

Usage: taskset -c 0-3 /usr/bin/python3 bench/study.py [--build DIR] [--rounds N]
           [--replicates N] [--chunks N] [--cores N] [--no-planning] [--no-shapes]
           [--distribution N] [--planning-limit SECONDS]
(default: build/bin, 4 rounds, 10^6 replicates per model, 2 chunks of each model, 4000
replicates of the distribution test (0: none); the shapes use the processors given by
taskset, the planning and the study files --cores, 4)"""

import argparse
import os
import resource
import shlex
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
import scrm_calls  # noqa: E402
import scrm_process  # noqa: E402
import study  # noqa: E402
import study_object  # noqa: E402

BUNDLED = os.path.join(ROOT, "config", "config.yaml")


def shape_configs(replicates):
    """The shapes: the bundled config, the real-data shape, it with a barrier model, and 30
    loci of 1 to 5 kb, with the default chunk size, no observed data and no stored samples."""
    with open(BUNDLED) as f:
        base = yaml.safe_load(f)
    base.pop("chunk_size")
    base.update(observed=None, keep_samples=False, replicates=replicates)
    real = [{"length": 800 + round(2200 * i / 39), "nA": 14, "nB": 10,
             "theta_factor": round(0.5 + (i * 7 % 40) / 39, 4), "rho_factor": 1.0}
            for i in range(40)]
    island = dict(base["models"]["island"])
    barrier = {"island_barrier": dict(island, model="island", migration="hetero",
                                      P_barrier=["uniform", 0, 1])}
    lengths = [1000 + round(4000 * i / 29) for i in range(30)]
    loci30 = [{"length": n, "nA": 10, "nB": 10, "theta_factor": 1.0, "rho_factor": 1.0}
              for n in lengths]
    return [("bundled (4 loci)", base),
            ("real-data shape (40 loci of 800-3000 bp, 14 + 10)", dict(base, loci=real)),
            ("barrier model (migration: hetero) on the real-data shape",
             dict(base, loci=real, models=barrier)),
            ("30 loci of 1-5 kb", dict(base, loci=loci30))]


# The reference's grouping of loci, put in place of call_groups in its copy of scrm_calls.py:
# loci share a call only where every value is the same, so no locus is cut.
PER_LOCUS_CALLS = """

def call_groups(loci, values):
    groups = {}
    for i, locus in enumerate(loci):
        key = ((locus.length, locus.nA, locus.nB, locus.theta_factor, locus.rho_factor)
               + tuple(sorted(values[i].items())))
        groups.setdefault(key, []).append(i)
    return list(groups.values())
"""


def reference_tree(work):
    """A copy of this checkout's workflow and bundled config whose scrm_calls.py makes one
    scrm call per locus; its Snakefile."""
    tree = os.path.join(work, "reference")
    for folder in ("workflow", "config"):
        shutil.copytree(os.path.join(ROOT, folder), os.path.join(tree, folder))
    with open(os.path.join(tree, "workflow", "scripts", "scrm_calls.py"), "a") as f:
        f.write(PER_LOCUS_CALLS)
    return os.path.join(tree, "workflow", "Snakefile")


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


def snakemake(run_dir, configfile, build, cores, extra, settings=(), snakefile=SNAKEFILE):
    return ["/usr/bin/snakemake", "-s", snakefile, "--directory", run_dir,
            "--configfile", configfile, "--config", f"bin_dir={build}",
            *settings, "--cores", str(cores), *extra]


def spread(values, digits=2):
    return (f"{statistics.median(values):.{digits}f} ({min(values):.{digits}f}-"
            f"{max(values):.{digits}f})")


def chunk_targets(ran, chunks):
    return [f"chunks/{m}/{c}/ABCstat.txt" for m in ran.model_names for c in range(chunks)]


def prepare(run_dir, configfile, args, snakefile, name):
    """The study files and prior table of a run; the study it runs."""
    status, _, _, _ = wait_measured(start_measured(
        snakemake(run_dir, configfile, args.build, args.cores, ["--until", "prior_table", "-q"],
                  snakefile=snakefile),
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL), STEP_LIMIT)
    if status != 0:
        sys.exit(f"bench: the study files of {name} failed; rerun snakemake in {run_dir}")
    return study_object.load(os.path.join(run_dir, "study", "config.json"))


STEP_LIMIT = 600  # seconds the study files or the counted run may take
ROUND_LIMIT = 3600  # seconds a round's chunks may take


COUNTING_SCRM = """#!/bin/sh
echo >>{log}
exec {scrm} "$@"
"""


def calls_per_replicate(configfile, work, args, scrm, snakefile):
    """scrm calls per replicate of the chunks of a study of 40 replicates per model, counted
    by a stand-in scrm that logs each call (the pilots' calls, made first, not counted)."""
    log, standin = os.path.join(work, "calls.log"), os.path.join(work, "counting-scrm")
    with open(standin, "w") as f:
        f.write(COUNTING_SCRM.format(log=shlex.quote(log), scrm=shlex.quote(scrm)))
    os.chmod(standin, 0o755)
    open(log, "w").close()
    run_dir = os.path.join(work, "counted")
    ran, status = None, 0
    # The pilots first, whose calls are not the chunks' and are not counted.
    for until in ("pilot", "chunk"):
        open(log, "w").close()
        if status == 0:
            status, _, _, _ = wait_measured(start_measured(
                snakemake(run_dir, configfile, args.build, args.cores, ["--until", until, "-q"],
                          [f"scrm={standin}", "replicates=40", "chunk_size=20"], snakefile),
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL), STEP_LIMIT)
    if status == 0:
        ran = study_object.load(os.path.join(run_dir, "study", "config.json"))
    shutil.rmtree(run_dir)
    if ran is None:
        sys.exit(f"bench: the counted run of {configfile} failed")
    with open(log) as f:
        return f.read().count("\n") / (40 * len(ran.model_names))


def cutting_ms(ran, replicates, scrm):
    """ms of process time per replicate inside scrm_calls.cut_block, over the first
    replicates of each model."""
    spent = [0.0]
    cut = scrm_calls.cut_block

    def timed(*cut_args):
        start = time.process_time()
        try:
            return cut(*cut_args)
        finally:
            spent[0] += time.process_time() - start

    scrm_calls.cut_block = timed
    try:
        count = 0
        for model in ran.model_names:
            for replicate in list(ran.replicate_range(model))[:replicates]:
                params = ran.draw_parameters(model, replicate)
                scrm_calls.replicate_blocks(ran, model, replicate, params, scrm, 0,
                                            scrm_process.scrm_cpu_seconds(ran))
                count += 1
    finally:
        scrm_calls.cut_block = cut
    return 1000 * spent[0] / count


def children_cpu():
    used = resource.getrusage(resource.RUSAGE_CHILDREN)
    return used.ru_utime + used.ru_stime


def call_cpu(scrm, words):
    """The CPU time of one scrm call, in ms."""
    before = children_cpu()
    subprocess.run([scrm, *words], stdout=subprocess.DEVNULL, check=True, timeout=STEP_LIMIT)
    return 1000 * (children_cpu() - before)


FLOOR_LOCI = 11  # loci of the call that measures a locus's simulation


def floor_ms(ran, replicates, scrm):
    """The scrm CPU per replicate of the reference's calls (one per locus) and of the
    simulation of its loci alone, in ms, over the first replicates of each model. A locus's
    simulation is measured by its own call made with FLOOR_LOCI loci instead of one: what
    the ten more loci add, over ten; the rest of its one-locus call is its start."""
    per_locus = simulated = calls = count = 0
    grouped = scrm_calls.call_groups
    scrm_calls.call_groups = lambda loci, values: [[i] for i in range(len(loci))]
    try:
        for model in ran.model_names:
            base = ran.models[model].base
            for replicate in list(ran.replicate_range(model))[:replicates]:
                params = ran.draw_parameters(model, replicate)
                values, _ = scrm_calls.locus_values(ran, model, replicate, params)
                for group, words, _ in scrm_calls.scrm_calls(ran, base, replicate, values):
                    one = call_cpu(scrm, words)
                    more = call_cpu(scrm, [words[0], str(FLOOR_LOCI), *words[2:]])
                    per_locus += one
                    simulated += (more - one) / (FLOOR_LOCI - 1)
                    calls += 1
                count += 1
    finally:
        scrm_calls.call_groups = grouped
    return per_locus / count, simulated / count, (per_locus - simulated) / calls


def bench_shape(name, config, work, args, scrm, reference):
    """Rounds of the first chunks of each model, cut from shared calls against one call per
    locus. The study files and vorlin's prior table, made once for the whole study, are made
    first and not counted."""
    configfile = os.path.join(work, "config.yaml")
    with open(configfile, "w") as f:
        yaml.safe_dump(config, f, sort_keys=False)
    runs = {"workflow": (os.path.join(work, "run"), SNAKEFILE),
            "reference": (os.path.join(work, "reference-run"), reference)}
    ran = {which: prepare(run_dir, configfile, args, snakefile, name)
           for which, (run_dir, snakefile) in runs.items()}["workflow"]
    chunks = min(args.chunks, ran.chunk_count(ran.model_names[0]))
    replicates = sum(len(ran.chunk_range(m, c)) for m in ran.model_names for c in range(chunks))
    print(f"{name}: {config['replicates']} replicates per model, chunk_size {ran.chunk_size}"
          f" (the default), the first {chunks} chunks of each model: {replicates} replicates",
          flush=True)
    cpus = sorted(os.sched_getaffinity(0))
    halves = [cpus[:len(cpus) // 2], cpus[len(cpus) // 2:]]
    cores = len(halves[0])
    cpu = {"workflow": [], "reference": []}
    for r in range(args.rounds):
        # The two run at the same time on the two halves of the processors, which swap from
        # round to round, so that both meet the same load.
        placed = dict(zip(runs, halves if r % 2 == 0 else halves[::-1]))
        started = {}
        for which, (run_dir, snakefile) in runs.items():
            shutil.rmtree(os.path.join(run_dir, "chunks"), ignore_errors=True)
            started[which] = start_measured(
                snakemake(run_dir, configfile, args.build, cores,
                          [*chunk_targets(ran, chunks), "-q"], snakefile=snakefile),
                set(placed[which]), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for which, run in started.items():
            status, _, used, _ = wait_measured(run, ROUND_LIMIT)
            if status != 0:
                sys.exit(f"bench: the chunks of {name} failed ({which}); rerun snakemake in"
                         f" {runs[which][0]}")
            cpu[which].append(used)
        print(f"  round {r + 1}: workflow {cpu['workflow'][-1]:.1f} CPU s (processors"
              f" {placed['workflow']}), one call per locus {cpu['reference'][-1]:.1f} CPU s:"
              f" ratio {cpu['workflow'][-1] / cpu['reference'][-1]:.3f}", flush=True)
    for run_dir, _ in runs.values():
        shutil.rmtree(run_dir)
    per = {w: [1000 * c / replicates for c in cpu[w]] for w in cpu}
    ratios = [w / f for w, f in zip(cpu["workflow"], cpu["reference"])]
    print(f"  CPU ms per replicate: workflow {spread(per['workflow'], 2)}, one call per locus"
          f" {spread(per['reference'], 2)}; ratio {spread(ratios, 3)}  (median, min-max of"
          f" {args.rounds} rounds)", flush=True)
    calls = {w: calls_per_replicate(configfile, work, args, scrm, snakefile)
             for w, (_, snakefile) in runs.items()}
    cutting = cutting_ms(ran, 100, scrm)
    print(f"  scrm calls per replicate: workflow {calls['workflow']:.2f}, one call per locus"
          f" {calls['reference']:.2f}; Python's cutting {cutting:.3f} ms per replicate,"
          f" {100 * cutting / statistics.median(per['workflow']):.1f} % of the workflow's"
          " CPU", flush=True)
    per_locus, simulation, start = floor_ms(ran, 20, scrm)
    floor = (simulation + start) / statistics.median(per["reference"])
    print(f"  floor: scrm's own simulation of the loci {simulation:.2f} ms per replicate (of"
          f" {per_locus:.2f} ms in one call per locus; the rest, {start:.2f} ms a call, is its"
          " start);"
          f" one start and that simulation alone, without spstats, kelvar or Python, are"
          f" {floor:.3f} of the reference's CPU per replicate, the least any grouping of the"
          " calls could reach", flush=True)


def bench_distribution(replicates):
    """The distribution test at `replicates` per model; its status."""
    env = dict(os.environ, DISTRIBUTION_REPLICATES=str(replicates))
    print(f"distribution test at {replicates} replicates per model:", flush=True)
    done = subprocess.run([sys.executable, "-m", "unittest", "-v", "test_simulate_distribution"],
                          cwd=os.path.join(ROOT, "tests", "workflow"), env=env,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                          timeout=7200)
    lines = [line for line in done.stdout.split("\n") if " ... " in line or line.startswith(
        ("Ran ", "OK", "FAILED", "AssertionError"))]
    print("\n".join("  " + line for line in lines), flush=True)
    return done.returncode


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
    parser.add_argument("--distribution", type=int, default=4000,
                        help="replicates per model of the distribution test (0: none)")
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
        sys.exit("bench: the workflow and the reference run side by side on two halves of the"
                 " processors; give at least 2 (taskset -c 0-3)")
    print(f"processors: {usable} usable ({usable // 2} for the workflow and as many for the"
          f" reference at a time); planning and study files with {args.cores} cores")
    with tempfile.TemporaryDirectory(prefix="study-bench-") as work:
        if not args.no_shapes:
            reference = reference_tree(work)
            for name, config in shape_configs(args.replicates):
                bench_shape(name, config, work, args, scrm, reference)
        if not args.no_planning:
            bench_planning(work, args)
    if args.distribution and bench_distribution(args.distribution) != 0:
        sys.exit("bench: the distribution test failed")


if __name__ == "__main__":
    main()
