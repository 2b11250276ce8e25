"""Model choice level by level (inference.levels, levels_descent): at each level a random
forest of the groups of the models still in play chooses a group, and the next level
chooses within it, until one model is left.

Usage: model_levels.py choose --config CONFIG_JSON --threads THREADS --stats OBSERVED_ABCSTAT
           --spectrum OBSERVED_SPECTRUM --out-levels LEVELS_TSV --out-choice LEVELS_CHOICE
           TABLE SPECTRA [TABLE SPECTRA ...]
Writes LEVELS_TSV (level, group, votes, posterior, prior_error_rate: a row per group of each
level answered) and LEVELS_CHOICE (chosen, posterior and prior_error_rate of the model the
levels reach, as key<TAB>value lines).
       model_levels.py summary --choice LEVELS_CHOICE --summary SUMMARY
Sets chosen, posterior and prior_error_rate of a model choice summary to the levels'."""

import argparse
import os
import sys

import abc_data
import levels_descent
import study_object


def fmt(value):
    return f"{value:.6g}"


def levels_tsv(answers):
    """A row per group of each level answered; the posterior is that of the group chosen
    (nan for the others), the prior error rate the level's."""
    lines = ["level\tgroup\tvotes\tposterior\tprior_error_rate"]
    for number, names, a in answers:
        for g, name in enumerate(names):
            posterior = a["posterior"] if g == a["chosen"] else float("nan")
            lines.append(f"{number}\t{name}\t{fmt(a['votes'][g])}\t{fmt(posterior)}"
                         f"\t{fmt(a['error'])}")
    return "\n".join(lines) + "\n"


def choice_tsv(choice):
    return "".join(f"{k}\t{fmt(v) if isinstance(v, float) else v}\n" for k, v in choice.items())


def write_summary(choice_path, summary_path):
    """The summary rewritten with the levels' choice, whole or not at all."""
    with open(choice_path) as f, open(summary_path) as g:
        text = levels_descent.with_choice(g.read(), f.read())
    with open(summary_path + ".tmp", "w") as f:
        f.write(text)
    os.replace(summary_path + ".tmp", summary_path)


def choose(args):
    study = study_object.load(args.config)
    answers, model = levels_descent.descend_on_observed(study, args.tables, args.stats,
                                                        args.spectrum, args.threads)
    with open(args.out_levels, "w") as f:
        f.write(levels_tsv(answers))
    with open(args.out_choice, "w") as f:
        f.write(choice_tsv(levels_descent.chosen_of(answers, model)))


def parse_arguments(argv):
    parser = argparse.ArgumentParser(prog="model_levels.py", description="Model choice level"
                                     " by level.")
    steps = parser.add_subparsers(dest="step", required=True, metavar="STEP")
    choice = steps.add_parser("choose", help="the levels' choice")
    choice.add_argument("--config", required=True, metavar="CONFIG_JSON")
    choice.add_argument("--threads", required=True, type=int, metavar="THREADS")
    choice.add_argument("--stats", required=True, metavar="OBSERVED_ABCSTAT")
    choice.add_argument("--spectrum", required=True, metavar="OBSERVED_SPECTRUM")
    choice.add_argument("--out-levels", required=True, metavar="LEVELS_TSV")
    choice.add_argument("--out-choice", required=True, metavar="LEVELS_CHOICE")
    choice.add_argument("tables", nargs="+", metavar="TABLE SPECTRA")
    summary = steps.add_parser("summary", help="a model choice summary set to the levels'")
    summary.add_argument("--choice", required=True, metavar="LEVELS_CHOICE")
    summary.add_argument("--summary", required=True, metavar="SUMMARY")
    args = parser.parse_args(argv)
    if args.step == "choose" and len(args.tables) % 2:
        choice.error("the tables come in pairs: each model's table and its table of spectra")
    return args


def main(argv):
    args = parse_arguments(argv[1:])
    try:
        if args.step == "summary":
            write_summary(args.choice, args.summary)
        else:
            choose(args)
    except (abc_data.DataError, OSError, ValueError) as error:
        print(f"model_levels.py: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
