"""One estimate per parameter of a model, chosen by its validation (recommendation): of the
local-linear and the random-forest estimates, the one whose 90 % intervals cover the truth
and whose median errs least; the other is kept as a second opinion.

Usage: recommend.py --parameters PARAMETERS_TSV --validation VALIDATION_TSV --out OUT_TSV
Writes OUT_TSV: parameter, method, median, q025, q975, coverage90, error_ratio, second_method,
second_median; one line per parameter that the validation measured (fixed parameters have
none), none when the validation table is empty."""

import argparse
import sys

import recommendation
from errors import TableError


def fmt(value):
    return f"{value:.6g}"


def recommended_tsv(rows):
    lines = ["parameter\tmethod\tmedian\tq025\tq975\tcoverage90\terror_ratio\tsecond_method\tsecond_median"]
    for parameter, method, (median, q025, q975), (coverage, ratio, _), second, other in rows:
        lines.append("\t".join([parameter, method, fmt(median), fmt(q025), fmt(q975), fmt(coverage),
                                fmt(ratio), second or "none", fmt(other[0]) if other else "nan"]))
    return "\n".join(lines) + "\n"


def parse_arguments(argv):
    parser = argparse.ArgumentParser(prog="recommend.py", description="One estimate per"
                                     " parameter of a model, chosen by its validation.")
    parser.add_argument("--parameters", required=True, metavar="PARAMETERS_TSV")
    parser.add_argument("--validation", required=True, metavar="VALIDATION_TSV")
    parser.add_argument("--out", required=True, metavar="OUT_TSV")
    return parser.parse_args(argv)


def main(argv):
    args = parse_arguments(argv[1:])
    try:
        estimates, scores = recommendation.read(args.parameters, args.validation)
        if not scores:
            print(f"recommend.py: {args.validation}: no validation, so no estimate is"
                  " recommended", file=sys.stderr)
        with open(args.out, "w") as f:
            f.write(recommended_tsv(recommendation.recommend(estimates, scores)))
    except (TableError, OSError) as error:
        print(f"recommend.py: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
