"""Cross-validation of the parameter estimates of one model: pseudo-observed replicates,
left out of the reference, are estimated as the observed data are; per parameter and method,
the coverage of the 90 % interval and the mean absolute error of the median over that of the
prior median (below 1: the data inform the parameter).

Usage: validation.py --config CONFIG_JSON --threads THREADS --model MODEL --table TABLE
           --spectra SPECTRA --out-table OUT_TSV --out-points POINTS_TSV
Writes OUT_TSV (per parameter and method) and POINTS_TSV (per pseudo-observed replicate,
parameter and method: the truth, the median and the 95 % interval)."""

import argparse
import sys

import numpy as np

import abc_data
import parameter_posterior
import seeds
import study_object


class TooFewReplicates(Exception):
    pass


def choose_pods(model, count, free, study_seed):
    """Up to `count` replicates, drawn without replacement, of those finite in the features
    estimation uses (as abc_data.varying keeps them): at most half of them, so that the
    reference keeps as many as estimation needs of `free` parameters. Returns their rows of
    the model's table: ndarray of int64, shape (pods,), sorted."""
    keep, _, _ = abc_data.used([model])
    finite = np.flatnonzero(model.finite(keep))
    refusal = abc_data.too_few(
        "validation", 2 * parameter_posterior.fewest(free), "half of them, at most check.pods, are"
        " estimated from the others", {model.name: finite.size},
        {model.name: abc_data.never_finite(model, keep)})
    if refusal:
        raise TooFewReplicates(f"{refusal}; its validation table is left empty")
    count = min(count, finite.size // 2)
    rng = np.random.default_rng(seeds.derive_seed("validation", study_seed, model.name))
    return np.sort(rng.choice(finite, size=count, replace=False))


# The posterior quantiles of every pseudo-observed replicate: the 95 % interval, the 90 %
# interval of coverage90 and the median.
PROBS = np.array([0.025, 0.05, 0.5, 0.95, 0.975])
Q025, Q05, MEDIAN, Q95, Q975 = range(len(PROBS))


def pod_quantiles(model, prior, settings, pods_count, study_seed, threads):
    """The pseudo-observed replicates (row indices), the estimator of the reference left
    without them, and per (free parameter index, method) the PROBS quantiles of each
    replicate's posterior.

    Returns
    -------
    pods : ndarray of int64, shape (pods,)
    estimator : parameter_posterior.Estimator
    quantiles : dict of ndarray of float64, shape (pods, 5), by (parameter index, method)
    """
    free = [n for n in model.param_names if parameter_posterior.estimated(prior[n])]
    pods = choose_pods(model, pods_count, len(free), study_seed)
    estimator = parameter_posterior.Estimator(model, prior, settings, None, study_seed, threads,
                                              exclude=pods)
    found = {(i, m): [] for i in estimator.free for m in ("loclinear", "rf")}
    if not estimator.free:
        return pods, estimator, {}
    _, pod_stats, pod_x = model.take(pods)
    for stats, x in zip(pod_stats, pod_x):
        adjusted, weights = estimator.loclinear(stats, x)
        for j, i in enumerate(estimator.free):
            values = parameter_posterior.from_logit(adjusted[:, j], prior[model.param_names[i]])
            found[i, "loclinear"].append(parameter_posterior.weighted_quantiles(values, weights,
                                                                                PROBS))
    for i, (weights, residuals, centres) in zip(estimator.free, estimator.forest_weights(pod_x)):
        prior_i = prior[model.param_names[i]]
        found[i, "rf"] = [parameter_posterior.weighted_quantiles(
            parameter_posterior.rf_values(residuals, c, prior_i), w, PROBS)
            for w, c in zip(weights, centres)]
    return pods, estimator, {key: np.array(q) for key, q in found.items()}


def scores(q, truth, prior_median):
    """The coverage of the 90 % interval and the error ratio of the median (nan when every
    true value is the prior median) of one parameter and method, as two floats.

    Parameters
    ----------
    q : ndarray of float64, shape (pods, 5)
        The PROBS quantiles of each pseudo-observed replicate's posterior.
    truth : ndarray of float64, shape (pods,)
    prior_median : float
    """
    coverage = float(np.mean((q[:, Q05] <= truth) & (truth <= q[:, Q95])))
    baseline = np.mean(np.abs(prior_median - truth))
    ratio = float(np.mean(np.abs(q[:, MEDIAN] - truth)) / baseline) if baseline > 0 else float("nan")
    return coverage, ratio


def validate(model, prior, settings, pods_count, study_seed, threads):
    """Rows (parameter, method, pods, coverage of the 90 % interval, error ratio) and the
    points (pod, parameter, method, truth, median, q025, q975) they are measured on."""
    pods, estimator, found = pod_quantiles(model, prior, settings, pods_count, study_seed, threads)
    rows, points = [], []
    for (i, method), q in found.items():
        name, truth = model.param_names[i], model.params[pods, i]
        prior_median = np.median(model.params[estimator.index, i])
        rows.append((name, method, len(pods), *scores(q, truth, prior_median)))
        points += [(int(p), name, method, t, *row[[MEDIAN, Q025, Q975]])
                   for p, t, row in zip(pods, truth, q)]
    points.sort(key=lambda point: point[0])
    return rows, points


def cross_validate(model, prior, settings, pods_count, study_seed, threads):
    """The rows of validate."""
    return validate(model, prior, settings, pods_count, study_seed, threads)[0]


def validation_tsv(rows):
    lines = ["parameter\tmethod\tpods\tcoverage90\terror_ratio"]
    lines += [f"{p}\t{m}\t{n}\t{c:.6g}\t{r:.6g}" for p, m, n, c, r in rows]
    return "\n".join(lines) + "\n"


def points_tsv(points):
    """One line per pseudo-observed replicate (its row of the model's reference table, from 0),
    parameter and method."""
    lines = ["pod\tparameter\tmethod\ttruth\tmedian\tq025\tq975"]
    lines += [f"{pod}\t{p}\t{m}\t" + "\t".join(f"{v:.6g}" for v in values)
              for pod, p, m, *values in points]
    return "\n".join(lines) + "\n"


def parse_arguments(argv):
    parser = argparse.ArgumentParser(prog="validation.py", description="The cross-validation"
                                     " of a model's estimates on its pseudo-observed replicates.")
    parser.add_argument("--config", required=True, metavar="CONFIG_JSON")
    parser.add_argument("--threads", required=True, type=int, metavar="THREADS")
    parser.add_argument("--model", required=True, metavar="MODEL")
    parser.add_argument("--table", required=True, metavar="TABLE")
    parser.add_argument("--spectra", required=True, metavar="SPECTRA")
    parser.add_argument("--out-table", required=True, metavar="OUT_TSV")
    parser.add_argument("--out-points", required=True, metavar="POINTS_TSV")
    return parser.parse_args(argv)


def main(argv):
    args = parse_arguments(argv[1:])
    try:
        study = study_object.load(args.config)
        settings = study.inference
        model = abc_data.load_model(args.model, args.table, args.spectra, settings["statistics"])
        try:
            rows, points = validate(model, parameter_posterior.priors(study, args.model), settings,
                                    study.check["pods"], study.seed, args.threads)
        except TooFewReplicates as error:
            print(f"validation.py: {error}", file=sys.stderr)
            rows, points = [], []
        with open(args.out_table, "w") as f:
            f.write(validation_tsv(rows))
        with open(args.out_points, "w") as f:
            f.write(points_tsv(points))
    except (abc_data.DataError, OSError) as error:
        print(f"validation.py: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
