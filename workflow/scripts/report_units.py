"""The estimates of a model in natural units, from its local-linear posterior sample and the
config's `units:` (mutation rate and generation time): N0, sizes, times and migration rates
as weighted quantiles, the rows of the report's units.tsv."""

import os

import numpy as np

from report_html import models_with, read_tsv


def posterior_sample(run, model):
    """The names, the local-linear sample (one column a name) and its weights of
    inference/posterior_MODEL.tsv, or None without it."""
    path = f"{run}/inference/posterior_{model}.tsv"
    if not os.path.exists(path):
        return None
    header, rows = read_tsv(path)
    try:
        values = np.array(rows, dtype=float).reshape(len(rows), len(header))
    except ValueError:
        raise ValueError(f"{path}: a row with text where a number goes or of other width than the header")
    if not rows or not values[:, 0].sum() > 0:
        raise ValueError(f"{path}: no row of positive weight")
    return header[1:], values[:, 1:], values[:, 0]


def weighted_quantiles(values, weights, probs):
    order = np.argsort(values)
    cumulative = np.cumsum(weights[order])
    return np.interp(np.asarray(probs) * cumulative[-1], cumulative, values[order])


TIMES = ("Tsplit", "Tam", "Tsc", "T1", "T2", "T3")
SIZES = ("N1", "N2", "Na")
RATES = ("M12", "M21", "M")


def natural_units(columns, units):
    """The quantities of a posterior sample in natural units, as (quantity, unit, values):
    N0 = theta / (4 mu) individuals, the sizes times N0, the times (in 4N0 generations) in
    generations and years, the migration rates 4N0m as m per generation."""
    n0 = columns["theta"] / (4 * units["mu"])
    out = [("N0", "individuals", n0)]
    out += [(n, "individuals", columns[n] * n0) for n in SIZES if n in columns]
    for n in TIMES:
        if n in columns:
            out += [(n, "generations", columns[n] * 4 * n0),
                    (n, "years", columns[n] * 4 * n0 * units["generation_time"])]
    out += [(n, "migrants' share per generation", columns[n] / (4 * n0)) for n in RATES if n in columns]
    return out


def units_rows(model, names, sample, weights, units):
    """Rows (model, quantity, unit, median, q025, q975) of natural_units over the sample."""
    columns = {n: sample[:, k] for k, n in enumerate(names)}
    return [(model, q, u, *weighted_quantiles(v, weights, [0.5, 0.025, 0.975]))
            for q, u, v in natural_units(columns, units)]


def units_tsv(rows):
    lines = ["model\tquantity\tunit\tmedian\tq025\tq975"]
    lines += ["\t".join([m, q, u] + [f"{v:.6g}" for v in values]) for m, q, u, *values in rows]
    return "\n".join(lines) + "\n"


def units_found(run, study):
    """The units rows of every estimated model with a posterior sample, when the config
    gives units."""
    if study.units is None:
        return []
    rows = []
    for model in models_with(run, study, "parameters"):
        found = posterior_sample(run, model)
        if found is not None:
            if "theta" not in found[0]:
                raise ValueError(f"{run}/inference/posterior_{model}.tsv: no theta column for units")
            rows += units_rows(model, *found, study.units)
    return rows

