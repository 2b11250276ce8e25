"""Time and peak memory of the workflow's inference steps against the number of replicates
per model, on synthetic reference tables of the real shape (the model's parameters, prop,
the 31 statistics, a joint spectrum of 10 + 10 sequences), printed as ratios against the
floor of reading the tables.

Usage: /usr/bin/python3 bench/inference.py [--models N] [--threads N] [REPLICATES ...]
(default: 2 models, 4 threads, 2000 and 20000 replicates per model)"""

import argparse
import json
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPTS = os.path.join(os.path.dirname(HERE), "workflow", "scripts")
sys.path.insert(0, SCRIPTS)
import merge  # noqa: E402
import models  # noqa: E402

PRIOR = {"theta": ["uniform", 0.002, 0.01], "rho": ["uniform", 0.0, 0.01], "N1": ["loguniform", 0.2, 5],
         "N2": ["loguniform", 0.2, 5], "Na": ["loguniform", 0.2, 5], "Tsplit": ["uniform", 0.5, 4],
         "M12": ["loguniform", 2, 20], "M21": ["loguniform", 2, 20]}
ORDER = ["island", "iso", "sym", "allo", "psym", "pallo", "eqmig"]


def config(names, replicates):
    return {"seed": 2026, "replicates": replicates, "chunk_size": replicates,
            "misorientation": [0, 0.05], "observed": "observed.ms",
            "loci": [{"length": 1000, "nA": 10, "nB": 10, "theta_factor": 1.0, "rho_factor": 1.0}] * 4,
            "models": {m: {p: PRIOR[p] for p in models.DRAWN[m]} for m in names}}


def write_model(folder, model, index, n, rng):
    """tables/MODEL.tsv and spectra/MODEL.tsv: statistics that shift with the model's index."""
    names = models.parameter_names(model)
    params = rng.uniform(0.5, 2.0, size=(n, len(names) + 1))
    stats = rng.normal(index * 0.3, 1, size=(n, len(merge.STATISTICS))) * np.linspace(1, 20, 31)
    cells = rng.poisson(3 + index, size=(n, 121))
    first = index * n
    with open(f"{folder}/tables/{model}.tsv", "w") as f:
        f.write("\t".join(["model", "replicate"] + names + ["prop"] + merge.STATISTICS) + "\n")
        for r in range(n):
            f.write("\t".join([model, str(first + r)] + [f"{v:.6g}" for v in params[r]]
                              + [f"{v:.3f}" for v in stats[r, :12]] + [f"{v:.7f}" for v in stats[r, 12:]]) + "\n")
    with open(f"{folder}/spectra/{model}.tsv", "w") as f:
        f.write("\t".join(["model", "replicate"] + merge.spectrum_header(10, 10)) + "\n")
        for r in range(n):
            f.write("\t".join([model, str(first + r)] + [str(c) for c in cells[r]]) + "\n")
    return stats[0], cells[0]


def make_study(folder, names, n):
    for sub in ("tables", "spectra", "observed", "inference", "plots"):
        os.makedirs(f"{folder}/{sub}", exist_ok=True)
    rng = np.random.default_rng(1)
    for i, model in enumerate(names):
        stats, cells = write_model(folder, model, i, n, rng)
    with open(f"{folder}/observed/ABCstat.txt", "w") as f:
        f.write("\n" + "\t".join(merge.ABCSTAT_HEADER) + "\n0\t" + "\t".join(
            [f"{v:.3f}" for v in stats[:12]] + [f"{v:.7f}" for v in stats[12:]]) + "\n")
    with open(f"{folder}/observed/spectrum.tsv", "w") as f:
        f.write("\t".join(["model", "replicate"] + merge.spectrum_header(10, 10)) + "\n")
        f.write("\t".join(["observed", "0"] + [str(c) for c in cells]) + "\n")
    with open(f"{folder}/config.json", "w") as f:
        json.dump(config(names, n), f)


def step_command(folder, step, names, threads):
    pairs = [p for m in names for p in (f"{folder}/tables/{m}.tsv", f"{folder}/spectra/{m}.tsv")]
    obs = [f"{folder}/observed/ABCstat.txt", f"{folder}/observed/spectrum.tsv"]
    cfg = f"{folder}/config.json"
    first = names[0]
    table = [f"{folder}/tables/{first}.tsv", f"{folder}/spectra/{first}.tsv"]
    return {
        "read": [os.path.abspath(__file__), "--read"]
        + [x for m in names for x in (m, f"{folder}/tables/{m}.tsv", f"{folder}/spectra/{m}.tsv")],
        "model_choice": [f"{SCRIPTS}/model_choice.py", cfg, str(threads)] + obs
        + [f"{folder}/inference", f"{folder}/plots"] + pairs,
        "estimation": [f"{SCRIPTS}/estimation.py", cfg, str(threads), first] + table + obs
        + [f"{folder}/inference", f"{folder}/plots"],
        "validation": [f"{SCRIPTS}/validation.py", cfg, str(threads), first] + table
        + [f"{folder}/inference/validation_{first}.tsv"],
    }[step]


def measure(command):
    """Wall seconds and peak resident MiB of one step in a process of its own."""
    wrapper = ("import resource,runpy,sys,time;sys.argv=sys.argv[1:];t=time.perf_counter();"
               "code=0\ntry:\n  runpy.run_path(sys.argv[0],run_name='__main__')\n"
               "except SystemExit as e:\n  code=e.code or 0\n"
               "print('MEASURE',time.perf_counter()-t,resource.getrusage(resource.RUSAGE_SELF).ru_maxrss,code)")
    done = subprocess.run([sys.executable, "-c", wrapper] + command, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True, env=dict(os.environ, PYTHONPATH=SCRIPTS))
    line = [l for l in done.stdout.split("\n") if l.startswith("MEASURE")]
    if not line or line[0].split()[3] != "0":
        sys.exit(f"bench: {os.path.basename(command[0])} failed: {done.stderr[-2000:]}")
    _, seconds, kib, _ = line[0].split()
    return float(seconds), int(kib) / 1024


def read_floor(argv):
    """The floor: the tables read into the arrays the steps learn from, and nothing else."""
    import abc_data
    for m, t, s in zip(argv[0::3], argv[1::3], argv[2::3]):
        abc_data.load_model(m, t, s, "both")


def main():
    if sys.argv[1:2] == ["--read"]:
        return read_floor(sys.argv[2:])
    parser = argparse.ArgumentParser()
    parser.add_argument("--models", type=int, default=2)
    parser.add_argument("--threads", type=int, default=4)
    parser.add_argument("replicates", type=int, nargs="*", default=[2000, 20000])
    args = parser.parse_args()
    names = ORDER[:args.models]
    print(f"{args.models} models, {args.threads} threads, default inference settings"
          " (500 trees, at most 20000 training replicates per model)")
    print("replicates/model  step          seconds  ratio  peak MiB")
    for n in args.replicates:
        folder = tempfile.mkdtemp(prefix="inference-bench-")
        try:
            make_study(folder, names, n)
            floor = None
            for step in ("read", "model_choice", "estimation", "validation"):
                seconds, mib = measure(step_command(folder, step, names, args.threads))
                floor = floor or seconds
                print(f"{n:>16}  {step:<12} {seconds:8.2f} {seconds / floor:6.1f} {mib:9.0f}")
        finally:
            shutil.rmtree(folder)


if __name__ == "__main__":
    main()
