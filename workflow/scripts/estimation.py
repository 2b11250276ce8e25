"""Parameter estimation for one model on the observed data: the posterior of its parameters
by rejection with local-linear regression adjustment and by the random forest
(parameter_posterior), as tables and a plot of the densities.

Usage: estimation.py --config CONFIG_JSON --threads THREADS --model MODEL --table TABLE
           --spectra SPECTRA --stats OBSERVED_ABCSTAT --spectrum OBSERVED_SPECTRUM
           --out-parameters PARAMETERS_TSV --out-posterior POSTERIOR_TSV --out-plot PLOT_PNG
Writes PARAMETERS_TSV, POSTERIOR_TSV (the adjusted accepted values and their weights) and
PLOT_PNG, the posterior densities."""

import argparse
import math
import sys

import numpy as np

import abc_data
import errors
import parameter_posterior
import study_object


def fmt(value):
    return f"{value:.6g}"


def parameters_tsv(rows, prior):
    lines = ["parameter\tmethod\tprior_low\tprior_high\tmean\tmedian\tq025\tq05\tq95\tq975"]
    for name, method, values in rows:
        lines.append("\t".join([name, method, fmt(prior[name][1]), fmt(prior[name][2])]
                               + [fmt(v) for v in values]))
    return "\n".join(lines) + "\n"


def posterior_tsv(names, sample, weights):
    lines = ["weight\t" + "\t".join(names)]
    lines += [fmt(w) + "\t" + "\t".join(repr(float(v)) for v in row) for w, row in zip(weights, sample)]
    return "\n".join(lines) + "\n"


def density_plot(estimator, sample, weights, rf_weights, out):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    free = estimator.free
    cols = 3
    rows = max(1, math.ceil(len(free) / cols))
    figure, grid = plt.subplots(rows, cols, figsize=(4 * cols, 3 * rows), squeeze=False)
    for k, (axes, i) in enumerate(zip(grid.flat, free)):
        name = estimator.names[i]
        kind, low, high = estimator.prior[name]
        edges = (np.geomspace(low, high, 41) if kind == "loguniform" else np.linspace(low, high, 41))
        axes.hist(estimator.model.params[estimator.index, i], bins=edges, density=True,
                  color="#bbbbbb", label="prior")
        axes.hist(sample[:, i], bins=edges, weights=weights, density=True, histtype="step",
                  linewidth=1.8, color="#cc3311", label="local-linear")
        forest_weights, forest_values = rf_weights[free.index(i)]
        axes.hist(forest_values, bins=edges, weights=forest_weights, density=True, histtype="step",
                  linewidth=1.8, color="#0077bb", label="random forest")
        if kind == "loguniform":
            axes.set_xscale("log")
        axes.set_title(name, fontsize=10)
        axes.tick_params(labelsize=7)
    for axes in list(grid.flat)[len(free):]:
        axes.axis("off")
    if free:
        grid.flat[0].legend(fontsize=7)
    figure.suptitle(f"{estimator.model.name}: prior and posterior densities")
    figure.tight_layout()
    figure.savefig(out, dpi=80)
    plt.close(figure)


def parse_arguments(argv):
    parser = argparse.ArgumentParser(prog="estimation.py", description="The parameter"
                                     " estimates of a model on the observed data.")
    parser.add_argument("--config", required=True, metavar="CONFIG_JSON")
    parser.add_argument("--threads", required=True, type=int, metavar="THREADS")
    parser.add_argument("--model", required=True, metavar="MODEL")
    parser.add_argument("--table", required=True, metavar="TABLE")
    parser.add_argument("--spectra", required=True, metavar="SPECTRA")
    parser.add_argument("--stats", required=True, metavar="OBSERVED_ABCSTAT")
    parser.add_argument("--spectrum", required=True, metavar="OBSERVED_SPECTRUM")
    parser.add_argument("--out-parameters", required=True, metavar="PARAMETERS_TSV")
    parser.add_argument("--out-posterior", required=True, metavar="POSTERIOR_TSV")
    parser.add_argument("--out-plot", required=True, metavar="PLOT_PNG")
    return parser.parse_args(argv)


def main(argv):
    args = parse_arguments(argv[1:])
    try:
        study = study_object.load(args.config)
        settings = study.inference
        loaded = abc_data.load_model(args.model, args.table, args.spectra, settings["statistics"])
        x_obs, stats_obs = abc_data.load_observed(args.stats, args.spectrum, settings["statistics"])
        prior = parameter_posterior.priors(study, args.model)
        estimator = parameter_posterior.Estimator(loaded, prior, settings, x_obs, study.seed,
                                                  args.threads)
        for line in parameter_posterior.caveats(estimator):
            print(f"estimation.py: {line}", file=sys.stderr)
        rows, sample, weights, rf = parameter_posterior.estimate(estimator, stats_obs, x_obs)
        with open(args.out_parameters, "w") as f:
            f.write(parameters_tsv(rows, prior))
        with open(args.out_posterior, "w") as f:
            f.write(posterior_tsv(loaded.param_names, sample, weights))
        density_plot(estimator, sample, weights, rf, args.out_plot)
    except (abc_data.DataError, errors.TableError, OSError) as error:
        print(f"estimation.py: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
