"""The parameter sets of the posterior predictive check: drawn from the chosen model's
posterior (predictive_draw), written as the given table, the prior table of their
misorientation proportions and the model's name that run_chunk.sh simulates.

Usage: ppc_draw.py --config CONFIG_JSON --summary SUMMARY --posterior POSTERIOR_TSV...
           --out-given GIVEN_TSV --out-prop PROP --out-model MODEL
           draws from the chosen model's posterior (the one of the POSTERIOR_TSVs named
           posterior_MODEL.tsv) the parameter sets (GIVEN_TSV), a prior table of their
           proportions (PROP) and the model's name (MODEL)"""

import argparse
import sys

import abc_data
import errors
import formats
import models
import predictive_draw
import study_object


def given_tsv(names, chosen, first, count):
    """The `count` parameter sets `chosen` (of predictive_draw.draw) as run_chunk.sh's given
    table, numbered from the replicate `first`."""
    lines = ["replicate\t" + "\t".join(names)]
    lines += [str(first + r) + "\t" + "\t".join(models.format_value(float(chosen[n][r])) for n in names)
              for r in range(count)]
    return "\n".join(lines) + "\n"


def prop_text(props):
    """The prior table of the sets' misorientation proportions."""
    return formats.PRIOR_HEADER + "\n" + "".join(f"* {models.format_value(float(p))}\n"
                                                  for p in props)


def draw(study, summary_path, posteriors, given, prop, model_path):
    model, chosen = predictive_draw.draw(study, summary_path, posteriors)
    # Replicate numbers after the study's own, so every scrm seed is new.
    with open(given, "w") as f:
        f.write(given_tsv(study.models[model].parameter_names, chosen, study.total_replicates,
                          study.inference["ppc_replicates"]))
    with open(prop, "w") as f:
        f.write(prop_text(chosen["prop"]))
    with open(model_path, "w") as f:
        f.write(model + "\n")


def parse_arguments(argv):
    parser = argparse.ArgumentParser(prog="ppc_draw.py", description="The parameter sets of"
                                     " the posterior predictive check.")
    parser.add_argument("--config", required=True, metavar="CONFIG_JSON")
    parser.add_argument("--summary", required=True, metavar="SUMMARY")
    parser.add_argument("--posterior", required=True, nargs="+", metavar="POSTERIOR_TSV")
    parser.add_argument("--out-given", required=True, metavar="GIVEN_TSV")
    parser.add_argument("--out-prop", required=True, metavar="PROP")
    parser.add_argument("--out-model", required=True, metavar="MODEL")
    return parser.parse_args(argv)


def main(argv):
    args = parse_arguments(argv[1:])
    try:
        draw(study_object.load(args.config), args.summary, args.posterior, args.out_given,
             args.out_prop, args.out_model)
    except (abc_data.DataError, errors.TableError, OSError, KeyError) as error:
        print(f"ppc_draw.py: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
