"""One estimate per parameter of a model, chosen by its validation: of the local-linear and
the random-forest estimates, the one whose 90 % intervals cover the truth of the
pseudo-observed replicates (coverage90 not below 0.9 by more than two binomial standard
errors) and whose median errs least (error_ratio); the other is kept as a second opinion.

Usage: recommend.py --parameters PARAMETERS_TSV --validation VALIDATION_TSV --out OUT_TSV
Writes OUT_TSV: parameter, method, median, q025, q975, coverage90, error_ratio, second_method,
second_median; one line per parameter that the validation measured (fixed parameters have
none), none when the validation table is empty."""

import argparse
import math
import sys

from errors import TableError
from formats import read_rows

NOMINAL = 0.9


def number(row, key, path):
    try:
        return float(row[key])
    except ValueError:
        raise TableError(f"{path}: {key} of {row['parameter']} {row['method']} is {row[key]!r}, not a number")


def covers(coverage, pods):
    """Whether a coverage of the 90 % interval over `pods` replicates is within two standard
    errors of 0.9, or above it."""
    return coverage >= NOMINAL - 2 * math.sqrt(NOMINAL * (1 - NOMINAL) / pods)


def rank(score):
    """The order of preference of a method's (coverage90, error_ratio, pods): those that
    cover first, by their error ratio (one that is not a number last); then those that do
    not, the higher coverage first."""
    coverage, ratio, pods = score
    error = (math.isnan(ratio), 0.0 if math.isnan(ratio) else ratio)
    if covers(coverage, pods):
        return (0, 0.0) + error
    return (1, -coverage) + error


def recommend(estimates, scores):
    """Per parameter in the order of the estimates: (parameter, best method, its estimate,
    its score, second method, its estimate). `estimates` maps (parameter, method) to
    (median, q025, q975), `scores` (parameter, method) to (coverage90, error_ratio, pods)."""
    out = []
    for parameter in dict.fromkeys(p for p, _ in estimates):
        methods = sorted((m for p, m in scores if p == parameter), key=lambda m: rank(scores[parameter, m]))
        methods = [m for m in methods if (parameter, m) in estimates]
        if not methods:
            continue
        best = methods[0]
        second = methods[1] if len(methods) > 1 else None
        out.append((parameter, best, estimates[parameter, best], scores[parameter, best], second,
                    estimates[parameter, second] if second else None))
    return out


def fmt(value):
    return f"{value:.6g}"


def recommended_tsv(rows):
    lines = ["parameter\tmethod\tmedian\tq025\tq975\tcoverage90\terror_ratio\tsecond_method\tsecond_median"]
    for parameter, method, (median, q025, q975), (coverage, ratio, _), second, other in rows:
        lines.append("\t".join([parameter, method, fmt(median), fmt(q025), fmt(q975), fmt(coverage),
                                fmt(ratio), second or "none", fmt(other[0]) if other else "nan"]))
    return "\n".join(lines) + "\n"


def read(parameters_path, validation_path):
    """The estimates of the parameter table and the scores of the validation table."""
    estimates = {(r["parameter"], r["method"]): tuple(number(r, k, parameters_path)
                                                      for k in ("median", "q025", "q975"))
                 for r in read_rows(parameters_path, ["parameter", "method", "median", "q025", "q975"])}
    scores = {}
    for r in read_rows(validation_path, ["parameter", "method", "pods", "coverage90", "error_ratio"]):
        pods = number(r, "pods", validation_path)
        if pods < 1:
            raise TableError(f"{validation_path}: pods of {r['parameter']} {r['method']} is {r['pods']}")
        scores[r["parameter"], r["method"]] = (number(r, "coverage90", validation_path),
                                               number(r, "error_ratio", validation_path), pods)
    return estimates, scores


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
        estimates, scores = read(args.parameters, args.validation)
        if not scores:
            print(f"recommend.py: {args.validation}: no validation, so no estimate is"
                  " recommended", file=sys.stderr)
        with open(args.out, "w") as f:
            f.write(recommended_tsv(recommend(estimates, scores)))
    except (TableError, OSError) as error:
        print(f"recommend.py: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
