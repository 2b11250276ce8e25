"""The recommendation of one estimate per parameter of a model by its validation: of the
local-linear and the random-forest estimates, the one whose 90 % intervals cover the truth of
the pseudo-observed replicates (coverage90 not below 0.9 by more than two binomial standard
errors) and whose median errs least (error_ratio), the other kept as a second opinion; with
the reading of the estimates and the validation's scores from their tables."""

import math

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
