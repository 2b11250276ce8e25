"""The loci of a study: read from the locus table of observed data (loci.tsv of
observed_data.py) with their names and factors, and the common sizes the joint spectra are
projected to (their groups of one pair of sample sizes are size_groups.py's)."""

import csv
import io
import math

from errors import ConfigError

LOCI_COLUMNS = ["locus", "length", "nA", "nB", "segregating", "divergence"]
FACTOR_COLUMNS = ["locus", "theta_factor", "rho_factor"]


def table_rows(text, columns, where):
    rows = list(csv.DictReader(io.StringIO(text), delimiter="\t"))
    if not text.endswith("\n") or not rows or list(rows[0]) != columns:
        raise ConfigError(f"{where}: give a tab-separated table of {', '.join(columns)}"
                          " with one row per locus and a final line feed")
    return rows


def cell(rows, row, key, where, kind=float):
    """The value of a cell of a table read by table_rows (row counted from 0, the header
    being line 1), or ConfigError naming the file, line and column."""
    text = rows[row][key]
    try:
        value = kind(text)
    except (TypeError, ValueError):
        value = None
    if value is None or not math.isfinite(value) or value < 0:
        wanted = "a whole number" if kind is int else "a finite number"
        raise ConfigError(f"{where}:{row + 2}: {key} {text!r} is not {wanted} of at"
                          " least 0")
    return value


def loci_from_table(text, where, theta_factors=None, factors_text=None, factors_where=""):
    """The loci of the observed data: their names, lengths and sample sizes; theta and rho
    factors 1 unless a table of factors gives them or `theta_factors` is "outgroup" (each
    locus's divergence from the outgroup over the mean divergence)."""
    rows = table_rows(text, LOCI_COLUMNS, where)
    loci = [dict({key: cell(rows, i, key, where, int) for key in ("length", "nA", "nB")},
                 theta_factor=1.0, rho_factor=1.0, name=rows[i]["locus"])
            for i in range(len(rows))]
    if factors_text is not None:
        table = table_rows(factors_text, FACTOR_COLUMNS, factors_where)
        factors = {r["locus"]: i for i, r in enumerate(table)}
        missing = [r["locus"] for r in rows if r["locus"] not in factors]
        if missing:
            raise ConfigError(f"{factors_where}: no factors for the loci {missing}")
        for locus, r in zip(loci, rows):
            for key in ("theta_factor", "rho_factor"):
                locus[key] = cell(table, factors[r["locus"]], key, factors_where)
    if theta_factors == "outgroup":
        divergence = [cell(rows, i, "divergence", where) for i in range(len(rows))]
        mean = sum(divergence) / len(divergence)
        if not mean > 0:
            raise ConfigError(f"{where}: theta_factors: outgroup needs a divergence from"
                              " the outgroup above 0 at some locus")
        for locus, d in zip(loci, divergence):
            locus["theta_factor"] = d / mean
    for locus in loci:
        if not all(math.isfinite(locus[k]) for k in ("theta_factor", "rho_factor")):
            raise ConfigError(f"{where}: factors must be finite numbers")
    return loci


def spectrum_sizes(config):
    """The sizes of the summed joint spectra: the config's spectrum_sizes, else the smallest
    nA and the smallest nB over the loci."""
    given = config.get("spectrum_sizes")
    if given:
        return int(given[0]), int(given[1])
    return min(l["nA"] for l in config["loci"]), min(l["nB"] for l in config["loci"])


def check_spectrum_sizes(config):
    na, nb = spectrum_sizes(config)
    smallest = (min(l["nA"] for l in config["loci"]), min(l["nB"] for l in config["loci"]))
    if not (1 <= na <= smallest[0] and 1 <= nb <= smallest[1]):
        raise ConfigError(f"spectrum_sizes: {[na, nb]} cannot be drawn from every locus;"
                          f" give at most the smallest sizes {list(smallest)}")
