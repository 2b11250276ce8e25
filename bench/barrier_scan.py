"""The barrier scan on a study of two species with barrier loci: 40 loci of 0.8 to 3 kb, 14 + 10
sequences, a pseudo-observed sample at M12 4 and M21 0.5 whose every fourth locus is a barrier,
island against island with barrier loci (P_barrier uniform on 0 to 1). The workflow simulates
the reference tables and the observed data's statistics, estimation.py gives the posterior of
the model with barriers, and barrier_scan.py scans it. Printed: how the true barriers of the
sample rank, the scan's validation (ROC area, ranks within its pseudo-observed replicates,
calibration bins), and the scan's seconds beside those of estimation at the study's table and
at a synthetic table of 10^5 replicates of the real shape (the floor the scan is held to).

Usage: taskset -c 0-3 /usr/bin/python3 bench/barrier_scan.py [--replicates N] [--threads N]
           [--draws N] [--pods N] [--seed N] [--no-floor]
(default: 10000 replicates per model, 4 threads, the scan's default draws and pods)"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

import numpy as np
import yaml

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
SCRIPTS = os.path.join(ROOT, "workflow", "scripts")
sys.path.insert(0, SCRIPTS)
import heterogeneity  # noqa: E402
import locus_stats  # noqa: E402
import study_config  # noqa: E402
import study_object  # noqa: E402

BIN = os.path.join(ROOT, "build", "bin")
MODEL = "island_hetero"
TRUTH = {"theta": 0.006, "rho": 0.004, "N1": 1.0, "N2": 0.8, "Na": 1.5, "Tsplit": 2.0,
         "M12": 4.0, "M21": 0.5}
NLOC = 40


def study_yaml(replicates, seed, draws, pods):
    rng = np.random.default_rng(seed)
    lengths = rng.integers(800, 3001, NLOC)
    inference = {k: v for k, v in (("barrier_draws", draws), ("barrier_pods", pods)) if v}
    return {"seed": seed, "replicates": replicates, "chunk_size": max(50, replicates // 20),
            "misorientation": [0, 0.05], "observed": "observed.ms", "keep_samples": False,
            "priors": {"theta": ["uniform", 0.002, 0.012], "rho": ["uniform", 0, 0.01],
                       "N1": ["loguniform", 0.2, 5], "N2": ["loguniform", 0.2, 5],
                       "Na": ["loguniform", 0.2, 5], "Tsplit": ["uniform", 0.5, 4],
                       "M12": ["loguniform", 0.1, 10], "M21": ["loguniform", 0.1, 10]},
            "models": {"island": {"model": "island"},
                       MODEL: {"model": "island", "migration": "hetero"}},
            "loci": [{"length": int(n), "nA": 14, "nB": 10} for n in lengths],
            **({"inference": inference} if inference else {})}


def barrier_truth():
    return [i % 4 == 3 for i in range(NLOC)]


def write_observed(path, study, seed):
    """The pseudo-observed sample: TRUTH, every fourth locus a barrier, seeds of its own."""
    v = study.models[MODEL].variant
    values = [heterogeneity.locus_parameters(v, TRUTH, b) for b in barrier_truth()]
    bodies = locus_stats.replicate_bodies(study.with_seed(seed + 1000), MODEL, 0, values,
                                          "scrm", 60, "pseudo-observed sample")
    with open(path, "w") as f:
        f.write("".join("\n//\n" + "\n".join(b) + "\n" for b in bodies))


def run(command, what, **kwargs):
    started = time.perf_counter()
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                          **kwargs)
    if done.returncode != 0:
        sys.exit(f"bench: {what} failed:\n{done.stdout[-3000:]}")
    return time.perf_counter() - started


def read_rows(path):
    with open(path) as f:
        lines = [line.rstrip("\n").split("\t") for line in f]
    return [dict(zip(lines[0], cells)) for cells in lines[1:]]


def floor_seconds(threads):
    """Estimation's seconds at a synthetic table of 10^5 replicates of island, as
    bench/inference.py makes and times it."""
    import importlib.util
    spec = importlib.util.spec_from_file_location("inference_bench",
                                                  os.path.join(HERE, "inference.py"))
    inference_bench = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(inference_bench)
    folder = tempfile.mkdtemp(prefix="barrier-floor-")
    try:
        subprocess.run([sys.executable, os.path.join(HERE, "inference.py"), "--make", folder,
                        "100000", "island"], check=True)
        seconds, _ = inference_bench.measure(inference_bench.step_command(
            folder, "estimation", ["island"], threads, "island"))
        return seconds
    finally:
        shutil.rmtree(folder)


def ranks_of_truth(rows):
    import barrier_forest
    truth = barrier_truth()
    p = np.array([float(r["P_barrier"]) for r in rows])
    area, top, chance = barrier_forest.ranking(p, truth)
    ranks = sorted(int(r["rank"]) for r, t in zip(rows, truth) if t)
    return area, top, chance, ranks, p


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--replicates", type=int, default=10000)
    parser.add_argument("--threads", type=int, default=4)
    parser.add_argument("--draws", type=int, default=0)
    parser.add_argument("--pods", type=int, default=0)
    parser.add_argument("--seed", type=int, default=31)
    parser.add_argument("--no-floor", action="store_true")
    parser.add_argument("--keep", help="run folder to keep (default: a temporary one)")
    args = parser.parse_args()
    folder = args.keep or tempfile.mkdtemp(prefix="barrier-bench-")
    os.makedirs(folder, exist_ok=True)
    raw = study_yaml(args.replicates, args.seed, args.draws, args.pods)
    with open(f"{folder}/study.yaml", "w") as f:
        yaml.safe_dump(raw, f)
    write_observed(f"{folder}/observed.ms", study_object.from_config(study_config.prepared(raw)),
                   args.seed)
    targets = [f"tables/{MODEL}.tsv", f"spectra/{MODEL}.tsv", "observed/ABCstat.txt",
               "observed/spectrum.tsv", "study/config.json"]
    simulated = run(["/usr/bin/snakemake", "-s", os.path.join(ROOT, "workflow", "Snakefile"),
                     "--directory", folder, "--configfile", f"{folder}/study.yaml", "--cores",
                     str(args.threads), *targets, "--config", f"bin_dir={BIN}"], "the study")
    for sub in ("inference", "plots"):
        os.makedirs(f"{folder}/{sub}", exist_ok=True)
    estimation = run([sys.executable, f"{SCRIPTS}/estimation.py", "--config", "study/config.json",
                      "--threads", str(args.threads), "--model", MODEL,
                      "--table", f"tables/{MODEL}.tsv", "--spectra", f"spectra/{MODEL}.tsv",
                      "--stats", "observed/ABCstat.txt", "--spectrum", "observed/spectrum.tsv",
                      "--out-parameters", f"inference/parameters_{MODEL}.tsv",
                      "--out-posterior", f"inference/posterior_{MODEL}.tsv",
                      "--out-plot", f"plots/posterior_{MODEL}.png"], "estimation", cwd=folder)
    with open(f"{folder}/inference/summary.tsv", "w") as f:
        f.write(f"chosen\t{MODEL}\n")
    scan = run([sys.executable, f"{SCRIPTS}/barrier_scan.py", "--config", "study/config.json",
                "--summary", "inference/summary.tsv",
                "--posterior", f"inference/posterior_{MODEL}.tsv", "--observed", "observed.ms",
                "--scrm", shutil.which("scrm"), "--spstats", f"{BIN}/spstats",
                "--threads", str(args.threads), "--out-loci", "inference/barrier_loci.tsv",
                "--out-scan", "inference/barrier_scan.tsv",
                "--out-validation", "inference/barrier_validation.tsv",
                "--out-plot", "plots/barrier_loci.png"], "the scan", cwd=folder)
    floor = None if args.no_floor else floor_seconds(args.threads)

    measures = {r["measure"]: r["value"] for r in read_rows(f"{folder}/inference/barrier_scan.tsv")}
    area, top, chance, ranks, p = ranks_of_truth(read_rows(f"{folder}/inference/barrier_loci.tsv"))
    estimates = read_rows(f"{folder}/inference/parameters_{MODEL}.tsv")
    parameters = {r["parameter"]: r for r in estimates if r["method"] == estimates[0]["method"]}
    print(f"study: {NLOC} loci of 800 to 3000 sites, 14 + 10 sequences, {args.replicates}"
          f" replicates per model, {args.threads} threads; truth M12 4, M21 0.5, 10 barriers")
    if "P_barrier" in parameters:
        r = parameters["P_barrier"]
        print(f"posterior of P_barrier ({r['method']}): median {float(r['median']):.3g},"
              f" 95 % {float(r['q025']):.3g} to {float(r['q975']):.3g} (truth 0.25)")
    print(f"scan: {measures['draws']} draws of {measures['loci_per_draw']} loci,"
          f" {measures['training_loci']} training loci, out-of-bag error"
          f" {float(measures['oob_error']):.3g}, out-of-bag ROC area"
          f" {float(measures['oob_roc_area']):.3g}")
    print(f"the sample's true barriers: ranks {ranks}; ROC area within it {area:.3g}; share of"
          f" them among its top 10 {top:.2f} (chance {chance:.2f}); loci above 0.5:"
          f" {int((p > 0.5).sum())}, sum of P_barrier {p.sum():.2f}")
    print(f"validation: {measures['validation_replicates']} replicates,"
          f" ROC area {float(measures['validation_roc_area']):.3g}, within a replicate"
          f" {float(measures['validation_replicate_roc_area']):.3g}, top share"
          f" {float(measures['validation_top_share']):.3g} (chance"
          f" {float(measures['validation_top_share_chance']):.3g}), calibration p-value"
          f" {float(measures['calibration_p_value']):.3g}")
    print("calibration: bin  loci  mean P_barrier  fraction barriers (95 %)")
    for b in read_rows(f"{folder}/inference/barrier_validation.tsv"):
        if int(b["loci"]):
            print(f"  {float(b['bin_low']):.1f}-{float(b['bin_high']):.1f} {int(b['loci']):6d}"
                  f" {float(b['mean_P_barrier']):10.3f} {float(b['barrier_fraction']):10.3f}"
                  f" ({float(b['fraction_low']):.3f}-{float(b['fraction_high']):.3f})")
    print(f"seconds: study {simulated:.1f}, estimation at {args.replicates} {estimation:.1f},"
          f" scan {scan:.1f} (x {scan / estimation:.2f} of that estimation)")
    if floor is not None:
        print(f"seconds: estimation at 10^5 replicates (synthetic table, floor) {floor:.1f};"
              f" scan x {scan / floor:.2f} of it")
    if not args.keep:
        shutil.rmtree(folder)


if __name__ == "__main__":
    main()
