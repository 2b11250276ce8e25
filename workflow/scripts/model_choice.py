"""Model choice on the observed data (model_posterior): a random forest of the model from
the statistics and their linear discriminant axes, with the posterior probability of the
chosen model, and rejection as a second opinion.

Usage: model_choice.py --config CONFIG_JSON --threads THREADS --stats OBSERVED_ABCSTAT
           --spectrum OBSERVED_SPECTRUM --out-table TABLE_TSV --out-summary SUMMARY_TSV
           --out-oob OOB_TSV --out-lda-points LDA_TSV --out-plot PLOT_PNG
           TABLE SPECTRA [TABLE SPECTRA ...]
Writes TABLE_TSV (the votes and posterior of every model), SUMMARY_TSV, OOB_TSV (the
out-of-bag error against the number of trees), LDA_TSV (a sample of each model's training
rows and the observed data on the first two discriminant axes) and PLOT_PNG, the statistics'
importance."""

import argparse
import os
import sys

import numpy as np

import abc_data
import errors
import model_posterior
import study_object


def fmt(value):
    return f"{value:.6g}"


def table_tsv(models, result):
    lines = ["model\tvotes\trejection_posterior"]
    lines += [f"{m}\t{fmt(v)}\t{fmt(r)}" for m, v, r in zip(models, result["votes"], result["rejection"])]
    return "\n".join(lines) + "\n"


def oob_error_tsv(curve):
    """The out-of-bag error rate of the forest of the models against its number of trees."""
    return "trees\terror\n" + "".join(f"{k}\t{fmt(e)}\n" for k, e in curve)


def summary_tsv(reference, result, settings):
    """key<TAB>value lines: the three of the answer first, then how it was reached."""
    pairs = [("chosen", result["chosen"]), ("posterior", fmt(result["posterior"])),
             ("prior_error_rate", fmt(result["prior_error_rate"])),
             ("trees", settings["trees"]), ("training_replicates", result["training"]),
             ("rejection_accepted", result["accepted"]),
             ("statistics", settings["statistics"]),
             ("constant_statistics", ",".join(reference.constant) or "none"),
             ("unobserved_statistics", ",".join(reference.unobserved) or "none")]
    pairs += [(f"left_out_replicates.{m}", n) for m, n in reference.left_out.items()]
    for i, t in enumerate(reference.models):
        for j, p in enumerate(reference.models):
            pairs.append((f"confusion.{t}.{p}", int(result["confusion"][i, j])))
    return "".join(f"{k}\t{v}\n" for k, v in pairs)


def lda_points_tsv(models, rows):
    """model, ld1, ld2 of lda_points' rows; the observed data's model is `observed`."""
    return "model\tld1\tld2\n" + "".join(
        f"{models[m] if m >= 0 else 'observed'}\t{fmt(a)}\t{fmt(b)}\n" for m, a, b in rows)


def importance_plot(result, out, shown=30):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    order = np.argsort(result["importance"])[::-1][:shown]
    figure, axes = plt.subplots(figsize=(7, 0.22 * len(order) + 1.2))
    axes.barh(range(len(order))[::-1], result["importance"][order], color="#4477aa")
    axes.set_yticks(range(len(order))[::-1])
    axes.set_yticklabels([result["importance_names"][i] for i in order], fontsize=7)
    axes.set_xlabel("mean decrease in Gini impurity")
    axes.set_title(f"model choice: the {len(order)} most important statistics")
    figure.tight_layout()
    figure.savefig(out, dpi=90)
    plt.close(figure)


def parse_arguments(argv):
    parser = argparse.ArgumentParser(prog="model_choice.py", description="Model choice by"
                                     " random forest and rejection on the observed data.")
    parser.add_argument("--config", required=True, metavar="CONFIG_JSON")
    parser.add_argument("--threads", required=True, type=int, metavar="THREADS")
    parser.add_argument("--stats", required=True, metavar="OBSERVED_ABCSTAT")
    parser.add_argument("--spectrum", required=True, metavar="OBSERVED_SPECTRUM")
    parser.add_argument("--out-table", required=True, metavar="TABLE_TSV")
    parser.add_argument("--out-summary", required=True, metavar="SUMMARY_TSV")
    parser.add_argument("--out-oob", required=True, metavar="OOB_TSV")
    parser.add_argument("--out-lda-points", required=True, metavar="LDA_TSV")
    parser.add_argument("--out-plot", required=True, metavar="PLOT_PNG")
    parser.add_argument("tables", nargs="+", metavar="TABLE SPECTRA")
    args = parser.parse_args(argv)
    if len(args.tables) % 2:
        parser.error("the tables come in pairs: each model's table and its table of spectra")
    return args


def main(argv):
    args = parse_arguments(argv[1:])
    try:
        study = study_object.load(args.config)
        paths = args.tables
        # The reference's columns wait on disk beside the table of votes.
        out_dir = os.path.dirname(args.out_table) or "."
        pairs = [(abc_data.model_of(t), (t, s)) for t, s in zip(paths[0::2], paths[1::2])]
        reference, result = model_posterior.choose_on_observed(
            study, pairs, args.stats, args.spectrum, out_dir, args.threads)
        for line in model_posterior.caveats(reference, result):
            print(f"model_choice.py: {line}", file=sys.stderr)
        with open(args.out_table, "w") as f:
            f.write(table_tsv(reference.models, result))
        with open(args.out_summary, "w") as f:
            f.write(summary_tsv(reference, result, study.inference))
        with open(args.out_oob, "w") as f:
            f.write(oob_error_tsv(result["oob_curve"]))
        with open(args.out_lda_points, "w") as f:
            f.write(lda_points_tsv(reference.models, result["lda_points"]))
        importance_plot(result, args.out_plot)
    except (abc_data.DataError, errors.TableError, OSError) as error:
        print(f"model_choice.py: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
