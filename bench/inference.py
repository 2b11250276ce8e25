"""Time and peak memory of the workflow's inference steps against the number of replicates
per model, on synthetic reference tables of the real shape (the model's parameters, prop,
the 31 statistics, a joint spectrum of 10 + 10 sequences), printed as ratios against the
floor of reading the tables: every model's for model choice and the fit check, the
estimated model's (the one of most parameters) for estimation and validation.

Usage: taskset -c 0-3 /usr/bin/python3 bench/inference.py [--models N] [--threads N]
           [REPLICATES ...]
(default: 7 models, 4 threads, 10000 and 100000 replicates per model)
       /usr/bin/python3 bench/inference.py --honest [REPLICATES ...]
model choice's reported prior error rate beside its error on new replicates, and the
validation's coverage at the default settings (default: 100, 1000 and 10000 replicates per
model; the coverage from the second size on)
       /usr/bin/python3 bench/inference.py --forest [TRAINING_ROWS ...]
estimation's random forest beside a full-bootstrap quantile regression forest grown by
scikit-learn on the same training rows: coverage of the 50 % and 90 % intervals, error ratio
and CPU time (default: 2000 and 20000 training rows)."""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPTS = os.path.join(os.path.dirname(HERE), "workflow", "scripts")
sys.path.insert(0, SCRIPTS)
import formats  # noqa: E402
import models  # noqa: E402
import parameter_posterior  # noqa: E402
import study_object  # noqa: E402

PRIOR = {"theta": ["uniform", 0.002, 0.01], "rho": ["uniform", 0.0, 0.01], "N1": ["loguniform", 0.2, 5],
         "N2": ["loguniform", 0.2, 5], "Na": ["loguniform", 0.2, 5], "Tsplit": ["uniform", 0.5, 4],
         "M12": ["loguniform", 2, 20], "M21": ["loguniform", 2, 20]}
ORDER = ["island", "iso", "sym", "allo", "psym", "pallo", "eqmig"]


def config(names, replicates):
    return {"seed": 2026, "replicates": replicates, "chunk_size": replicates,
            "misorientation": [0, 0.05], "observed": "observed.ms",
            "loci": [{"length": 1000, "nA": 10, "nB": 10, "theta_factor": 1.0, "rho_factor": 1.0}] * 4,
            "models": {m: {p: PRIOR[p] for p in models.DRAWN[m]} for m in names}}


def draw_params(study, model, n, rng):
    """Parameter values drawn inside the model's priors (uniform on the log scale for a
    log-uniform prior), in table order with prop."""
    prior = parameter_posterior.priors(study, model)
    out = []
    for name in study.models[model].parameter_names + ["prop"]:
        kind, low, high = prior[name]
        if kind == "loguniform":
            out.append(np.exp(rng.uniform(np.log(low), np.log(high), n)))
        else:
            out.append(rng.uniform(low, high, n))
    return np.column_stack(out)


def write_model(folder, study, model, index, n, rng):
    """tables/MODEL.tsv and spectra/MODEL.tsv: statistics of noise that shift with the
    model's index and carry nothing of the parameters (the forests' worst case: their
    trees grow to the smallest leaves)."""
    names = study.models[model].parameter_names
    params = draw_params(study, model, n, rng)
    stats = rng.normal(index * 0.3, 1, size=(n, len(formats.STATISTICS))) * np.linspace(1, 20, 31)
    cells = rng.poisson(3 + index, size=(n, 121))
    first = index * n
    row = ("%s\t%d\t" + "\t".join(["%.6g"] * params.shape[1]) + "\t"
           + "\t".join(["%.3f"] * 12 + ["%.7f"] * 19) + "\n")
    with open(f"{folder}/tables/{model}.tsv", "w") as f:
        f.write("\t".join(["model", "replicate"] + names + ["prop"] + formats.STATISTICS) + "\n")
        f.writelines(row % ((model, first + r) + tuple(params[r]) + tuple(stats[r])) for r in range(n))
    row = "%s\t%d\t" + "\t".join(["%d"] * cells.shape[1]) + "\n"
    with open(f"{folder}/spectra/{model}.tsv", "w") as f:
        f.write("\t".join(["model", "replicate"] + formats.spectrum_header(10, 10)) + "\n")
        f.writelines(row % ((model, first + r) + tuple(cells[r])) for r in range(n))
    return stats[0], cells[0]


def abcstat_text(rows):
    """An ABCstat.txt of the rows of statistics."""
    return "\n" + "\t".join(formats.ABCSTAT_HEADER) + "\n" + "".join(
        "\t".join([str(i)] + [f"{v:.3f}" for v in r[:12]] + [f"{v:.7f}" for v in r[12:]]) + "\n"
        for i, r in enumerate(rows))


def make_study(folder, names, n):
    """The models' tables, the observed data (the last model's first replicate) and, for the
    fit check, a posterior predictive run of it: 200 replicates of noise about the observed
    statistics."""
    for sub in ("tables", "spectra", "observed", "inference", "plots", "ppc/run"):
        os.makedirs(f"{folder}/{sub}", exist_ok=True)
    rng = np.random.default_rng(1)
    cfg = config(names, n)
    study = study_object.from_config(cfg)
    for i, model in enumerate(names):
        stats, cells = write_model(folder, study, model, i, n, rng)
    with open(f"{folder}/observed/ABCstat.txt", "w") as f:
        f.write(abcstat_text([stats]))
    with open(f"{folder}/ppc/run/ABCstat.txt", "w") as f:
        f.write(abcstat_text(stats + rng.normal(0, 1, (200, len(stats)))))
    with open(f"{folder}/ppc/model", "w") as f:
        f.write(names[-1] + "\n")
    with open(f"{folder}/observed/spectrum.tsv", "w") as f:
        f.write("\t".join(["model", "replicate"] + formats.spectrum_header(10, 10)) + "\n")
        f.write("\t".join(["observed", "0"] + [str(c) for c in cells]) + "\n")
    with open(f"{folder}/config.json", "w") as f:
        json.dump(cfg, f)


def estimated(names, n):
    """The model of most parameters, the one whose estimation takes longest."""
    study = study_object.from_config(config(names, n))
    return max(names, key=lambda m: len(study.models[m].parameter_names))


def step_command(folder, step, names, threads, model):
    pairs = [p for m in names for p in (f"{folder}/tables/{m}.tsv", f"{folder}/spectra/{m}.tsv")]
    obs = [f"{folder}/observed/ABCstat.txt", f"{folder}/observed/spectrum.tsv"]
    cfg = f"{folder}/config.json"
    table = [f"{folder}/tables/{model}.tsv", f"{folder}/spectra/{model}.tsv"]
    return {
        "read_all": [os.path.abspath(__file__), "--read"]
        + [x for m in names for x in (m, f"{folder}/tables/{m}.tsv", f"{folder}/spectra/{m}.tsv")],
        "read_one": [os.path.abspath(__file__), "--read", model] + table,
        "fit_check": [f"{SCRIPTS}/fit.py", "check", "--config", cfg, "--observed", obs[0],
                      "--ppc-model", f"{folder}/ppc/model", "--ppc-stats",
                      f"{folder}/ppc/run/ABCstat.txt", "--out-fit", f"{folder}/inference/fit.tsv",
                      "--out-plot", f"{folder}/plots/fit.png"]
        + [f"{folder}/tables/{m}.tsv" for m in names],
        "model_choice": [f"{SCRIPTS}/model_choice.py", "--config", cfg, "--threads", str(threads),
                         "--stats", obs[0], "--spectrum", obs[1],
                         "--out-table", f"{folder}/inference/model_choice.tsv",
                         "--out-summary", f"{folder}/inference/model_choice_summary.tsv",
                         "--out-oob", f"{folder}/inference/oob_error.tsv",
                         "--out-lda-points", f"{folder}/inference/lda_points.tsv",
                         "--out-plot", f"{folder}/plots/importance.png"] + pairs,
        "estimation": [f"{SCRIPTS}/estimation.py", "--config", cfg, "--threads", str(threads),
                       "--model", model, "--table", table[0], "--spectra", table[1],
                       "--stats", obs[0], "--spectrum", obs[1],
                       "--out-parameters", f"{folder}/inference/parameters_{model}.tsv",
                       "--out-posterior", f"{folder}/inference/posterior_{model}.tsv",
                       "--out-plot", f"{folder}/plots/posterior_{model}.png"],
        "validation": [f"{SCRIPTS}/validation.py", "--config", cfg, "--threads", str(threads),
                       "--model", model, "--table", table[0], "--spectra", table[1],
                       "--out-table", f"{folder}/inference/validation_{model}.tsv",
                       "--out-points", f"{folder}/inference/validation_points_{model}.tsv"],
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
    """The floor: the one pass over the tables that every step begins with, a block of rows
    at a time, keeping what it keeps of them (the parameter values, each feature's range and
    which features of each row are not finite), and nothing else."""
    import abc_data
    return [abc_data.load_model(m, t, s, "both") for m, t, s in zip(argv[0::3], argv[1::3], argv[2::3])]


# Each step, and the floor it is measured against.
STEPS = [("read_all", "read_all"), ("model_choice", "read_all"), ("fit_check", "read_all"),
         ("read_one", "read_one"),
         ("estimation", "read_one"), ("validation", "read_one")]


def honest_features(rng, index, n):
    """Features of the real shape (31 statistics, 121 spectrum shares) of a model of index
    `index`: noise whose means shift with the index, a little in each statistic."""
    stats = rng.normal(index * 0.15, 1, size=(n, len(formats.STATISTICS)))
    cells = rng.poisson(3 + 0.3 * index, size=(n, 121)).astype(float)
    return np.hstack([stats, cells / cells.sum(axis=1, keepdims=True)])


def honest_error(n, count, trees, threads, test=1000):
    """Model choice's reported (out-of-bag) prior error rate on `count` models of `n`
    replicates, and the error rate of the same forest on `test` new replicates a model."""
    import abc_data
    import discriminant_axes
    import forests
    import model_posterior
    rng = np.random.default_rng(n)
    loaded = []
    for i in range(count):
        x = honest_features(rng, i, n)
        names = [f"f{j}" for j in range(x.shape[1])]
        loaded.append(abc_data.Model(abc_data.Arrays(f"m{i}", np.zeros((n, 1)), ["prop"],
                                                     x.astype(np.float32), names, x)))
    observed = loaded[0].source.x[0]
    reference = model_posterior.Reference(loaded, observed, observed.astype(np.float64), 20000, 2026, 0.01)
    settings = dict(study_object.INFERENCE_DEFAULTS, trees=trees)
    lda, _, forest, predicted, _ = model_posterior.grow(reference, settings, 2026, threads)
    reported = forests.error_rate(predicted, reference.y)
    fresh = np.vstack([honest_features(rng, i, test) for i in range(count)]).astype(np.float32)
    truth = np.repeat(np.arange(count), test)
    held = float(np.mean(forest.predict(discriminant_axes.with_axes(lda, fresh)) != truth))
    scored = int((predicted >= 0).sum())
    return reported, held, np.sqrt(reported * (1 - reported) / scored), np.sqrt(held * (1 - held) / len(truth))


def coverage_model(n, rng):
    """A model of three parameters (uniform, log-uniform, uniform) whose 31 statistics are
    each a noisy mix of their transforms, with prop fixed."""
    a, b, c = rng.uniform(0, 10, n), np.exp(rng.uniform(np.log(0.1), np.log(10), n)), rng.uniform(0, 1, n)
    mix = rng.normal(size=(3, len(formats.STATISTICS)))
    stats = np.column_stack([a / 10, np.log(b) / 5, c]) @ mix + rng.normal(0, 0.3, (n, len(formats.STATISTICS)))
    import abc_data
    names = list(formats.STATISTICS)
    model = abc_data.Model(abc_data.Arrays("toy", np.column_stack([a, b, c, np.zeros(n)]),
                                           ["A", "B", "C", "prop"], stats.astype(np.float32), names, stats))
    prior = {"A": ("uniform", 0.0, 10.0), "B": ("loguniform", 0.1, 10.0), "C": ("uniform", 0.0, 1.0),
             "prop": ("fixed", 0.0, 0.0)}
    return model, prior


def coverage(n, pods, threads):
    """Validation rows of the coverage model of `n` replicates at the default settings."""
    model, prior = coverage_model(n, np.random.default_rng(n))
    settings = dict(study_object.INFERENCE_DEFAULTS, statistics="table")
    return parameter_posterior.cross_validate(model, prior, settings, pods, 2026, threads)


def honest(sizes, threads):
    print("model choice, 4 models of noise shifting with the model (31 statistics, 121 spectrum"
          " shares), 500 trees: the reported out-of-bag error against the error on 1000 new"
          " replicates a model (± one standard error)")
    print("replicates/model  reported          held out")
    for n in sizes:
        reported, held, se_r, se_h = honest_error(n, 4, 500, threads)
        print(f"{n:>16}  {reported:.3f} ± {se_r:.3f}   {held:.3f} ± {se_h:.3f}", flush=True)
    print("validation at the default settings, a model of three parameters mixed into 31 noisy"
          " statistics, 400 pseudo-observed replicates: coverage of the 90 % interval"
          " (± one standard error, 0.015) and error ratio")
    print("replicates  parameter  method     coverage90  error_ratio")
    for n in sizes[1:]:
        for parameter, method, _, cover, ratio in coverage(n, 400, threads):
            print(f"{n:>10}  {parameter:<9}  {method:<9}  {cover:10.3f}  {ratio:11.3f}", flush=True)


def reference_forest(x, z, values, targets, trees, threads):
    """The quantiles (PROBS of validation) at each target of a quantile regression forest
    grown by scikit-learn alone on every training row, each tree on a bootstrap sample of all
    of them, its weights the mean over trees of 1[same leaf] / (rows in the leaf) applied to
    the training rows' own values; with the forest's CPU seconds."""
    from sklearn.ensemble import RandomForestRegressor
    start = time.process_time()
    forest = RandomForestRegressor(n_estimators=trees, max_features=1 / 3, min_samples_leaf=5,
                                   random_state=7, n_jobs=threads).fit(x, z)
    train, at = forest.apply(x), forest.apply(targets)
    weights = np.zeros((len(targets), len(x)))
    for k in range(trees):
        same = train[:, k] == at[:, k, None]
        weights += same / same.sum(axis=1, keepdims=True)
    found = [parameter_posterior.weighted_quantiles(values, w, FOREST_PROBS) for w in weights]
    return np.array(found), time.process_time() - start


FOREST_PROBS = np.array([0.05, 0.25, 0.5, 0.75, 0.95])


def forest_scores(q, truth, prior_median):
    """Coverage of the 50 % and 90 % intervals and error ratio of the median."""
    c50 = float(np.mean((q[:, 1] <= truth) & (truth <= q[:, 3])))
    c90 = float(np.mean((q[:, 0] <= truth) & (truth <= q[:, 4])))
    return c50, c90, float(np.mean(np.abs(q[:, 2] - truth)) / np.mean(np.abs(prior_median - truth)))


def forest_side_by_side(n, pods, trees, threads):
    """Estimation's random forest (its estimator, on the coverage model of n + pods
    replicates, the pods left out of the reference) and the reference forest on the same
    training rows, scored on the same pseudo-observed replicates."""
    model, prior = coverage_model(n + pods, np.random.default_rng(n))
    settings = dict(study_object.INFERENCE_DEFAULTS, statistics="table", trees=trees)
    held = np.arange(n, n + pods)
    estimator = parameter_posterior.Estimator(model, prior, settings, None, 2026, threads, exclude=held)
    _, _, pod_x = model.take(held)
    train = estimator.index[estimator.train]
    rows = []
    start = time.process_time()
    ours = list(estimator.forest_weights(pod_x))
    seconds = (time.process_time() - start) / len(ours)
    for j, i in enumerate(estimator.free):
        name = model.param_names[i]
        truth, median = model.params[held, i], np.median(model.params[train, i])
        weights, residuals, centres = ours[j]
        q = np.array([parameter_posterior.weighted_quantiles(
            parameter_posterior.rf_values(residuals, c, prior[name]), w, FOREST_PROBS)
            for w, c in zip(weights, centres)])
        rows.append((name, "estimation", *forest_scores(q, truth, median), seconds))
        q, cpu = reference_forest(estimator.x_train, estimator.z[estimator.train, j],
                                  model.params[train, i], pod_x[:, estimator.keep], trees, threads)
        rows.append((name, "full bootstrap", *forest_scores(q, truth, median), cpu))
    return rows


def forest_bench(sizes, threads, pods=1000, trees=500):
    print(f"estimation's random forest against a quantile regression forest of scikit-learn"
          f" grown on full bootstrap samples of the same training rows ({trees} trees, leaves of at"
          " least 5 rows, a third of the statistics tried at a split), on the coverage model:"
          f" {pods} pseudo-observed replicates left out of the reference; coverage of the 50 % and"
          " 90 % intervals (two standard errors: 0.032 and 0.019), error ratio of the median, CPU"
          " seconds a forest")
    print("training rows  parameter  forest          coverage50  coverage90  error_ratio  cpu_s")
    for n in sizes:
        for name, forest, c50, c90, ratio, cpu in forest_side_by_side(n, pods, trees, threads):
            print(f"{n:>13}  {name:<9}  {forest:<14}  {c50:10.3f}  {c90:10.3f}  {ratio:11.3f}"
                  f"  {cpu:5.1f}", flush=True)


def main():
    if sys.argv[1:2] == ["--forest"]:
        forest_bench([int(a) for a in sys.argv[2:]] or [2000, 20000], 4)
        return
    if sys.argv[1:2] == ["--honest"]:
        honest([int(a) for a in sys.argv[2:]] or [100, 1000, 10000], 4)
        return
    if sys.argv[1:2] == ["--read"]:
        read_floor(sys.argv[2:])
        return
    if sys.argv[1:2] == ["--make"]:
        make_study(sys.argv[2], sys.argv[4:], int(sys.argv[3]))
        return
    parser = argparse.ArgumentParser()
    parser.add_argument("--models", type=int, default=7)
    parser.add_argument("--threads", type=int, default=4)
    parser.add_argument("replicates", type=int, nargs="*", default=[10000, 100000])
    args = parser.parse_args()
    names = ORDER[:args.models]
    model = estimated(names, 1)
    print(f"{args.models} models, {args.threads} threads, default inference settings (500 trees,"
          f" at most 20000 training replicates per model); estimation and validation of {model}")
    print("replicates/model  step           seconds  ratio  peak MiB  ratio")
    for n in args.replicates:
        folder = tempfile.mkdtemp(prefix="inference-bench-")
        try:
            # Made by a process of its own: a process started from this one begins with this
            # one's peak memory as its own, so this one stays small.
            subprocess.run([sys.executable, os.path.abspath(__file__), "--make", folder, str(n)] + names,
                           check=True)
            floors = {}
            for step, floor in STEPS:
                seconds, mib = measure(step_command(folder, step, names, args.threads, model))
                floors.setdefault(step, (seconds, mib))
                base = floors[floor]
                print(f"{n:>16}  {step:<12} {seconds:9.2f} {seconds / base[0]:6.1f} {mib:9.0f}"
                      f" {mib / base[1]:6.2f}", flush=True)
        finally:
            shutil.rmtree(folder)


if __name__ == "__main__":
    main()
