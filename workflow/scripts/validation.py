"""Cross-validation of the parameter estimates of one model: pseudo-observed replicates,
left out of the reference, are estimated as the observed data are; per parameter and method,
the coverage of the 90 % interval and the mean absolute error of the median over that of the
prior median (below 1: the data inform the parameter).

Usage: validation.py CONFIG_JSON THREADS MODEL TABLE SPECTRA OUT_TSV"""

import json
import sys

import numpy as np

import abc_data
import estimation
import inference_config
import seeds


class TooFewReplicates(Exception):
    pass


def choose_pods(model, count, free, study_seed):
    """Up to `count` replicates, drawn without replacement, of those finite in the features
    estimation uses (as abc_data.varying keeps them): at most half of them, so that the
    reference keeps as many as estimation needs of `free` parameters."""
    keep, _, _ = abc_data.used([model])
    finite = np.flatnonzero(model.finite(keep))
    refusal = abc_data.too_few(
        "validation", 2 * estimation.fewest(free), "half of them, at most check.pods, are"
        " estimated from the others", {model.name: finite.size},
        {model.name: abc_data.never_finite(model, keep)})
    if refusal:
        raise TooFewReplicates(f"{refusal}; its validation table is left empty")
    count = min(count, finite.size // 2)
    rng = np.random.default_rng(seeds.derive_seed("validation", study_seed, model.name))
    return np.sort(rng.choice(finite, size=count, replace=False))


def cross_validate(model, prior, settings, pods_count, study_seed, threads):
    """Rows (parameter, method, pods, coverage of the 90 % interval, error ratio)."""
    free = [n for n in model.param_names if estimation.estimated(prior[n])]
    pods = choose_pods(model, pods_count, len(free), study_seed)
    estimator = estimation.Estimator(model, prior, settings, None, study_seed, threads, exclude=pods)
    if not estimator.free:
        return []
    train_values = model.params[estimator.index[estimator.train]]
    _, pod_stats, pod_x = model.take(pods)
    probs = np.array([0.05, 0.5, 0.95])
    found = {(i, m): [] for i in estimator.free for m in ("loclinear", "rf")}
    for stats, x in zip(pod_stats, pod_x):
        adjusted, weights = estimator.loclinear(stats, x)
        for j, i in enumerate(estimator.free):
            values = estimation.from_logit(adjusted[:, j], prior[model.param_names[i]])
            found[i, "loclinear"].append(estimation.weighted_quantiles(values, weights, probs))
    for i, weights in zip(estimator.free, estimator.forest_weights(pod_x)):
        found[i, "rf"] = [estimation.weighted_quantiles(train_values[:, i], w, probs) for w in weights]
    rows = []
    for (i, method), quantiles in found.items():
        q = np.array(quantiles)
        truth = model.params[pods, i]
        prior_median = np.median(model.params[estimator.index, i])
        coverage = float(np.mean((q[:, 0] <= truth) & (truth <= q[:, 2])))
        baseline = np.mean(np.abs(prior_median - truth))
        ratio = float(np.mean(np.abs(q[:, 1] - truth)) / baseline) if baseline > 0 else float("nan")
        rows.append((model.param_names[i], method, len(pods), coverage, ratio))
    return rows


def validation_tsv(rows):
    lines = ["parameter\tmethod\tpods\tcoverage90\terror_ratio"]
    lines += [f"{p}\t{m}\t{n}\t{c:.6g}\t{r:.6g}" for p, m, n, c, r in rows]
    return "\n".join(lines) + "\n"


def main(argv):
    try:
        with open(argv[1]) as f:
            config = json.load(f)
        threads, model_name, table, spectra, out = int(argv[2]), argv[3], argv[4], argv[5], argv[6]
        settings = inference_config.settings(config)
        model = abc_data.load_model(model_name, table, spectra, settings["statistics"])
        try:
            rows = cross_validate(model, estimation.priors(config, model_name), settings,
                                  config.get("check", {}).get("pods", 100), config["seed"],
                                  threads)
        except TooFewReplicates as error:
            print(f"validation.py: {error}", file=sys.stderr)
            rows = []
        with open(out, "w") as f:
            f.write(validation_tsv(rows))
    except (abc_data.DataError, OSError) as error:
        print(f"validation.py: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
