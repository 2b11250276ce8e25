"""Loci simulated one replicate at a time at values of the model's parameters given for each
locus, and spstats's statistics of single loci: every block read as a replicate of one
locus, so that its means over the loci are the locus's own values.

The blocks of a replicate come from the scrm calls of scrm_calls.scrm_calls (the loci of one
demography cut from the loci of a few calls, as the chunks simulate them), with the seeds of
the study given, so a step with a study seed of its own draws none of the study's."""

import os
import subprocess
import tempfile

import numpy as np

import errors
import formats
import models
import scrm_calls

# The statistics spstats computes at a locus, in the order of its ABCstat.txt (each as the
# column NAME_avg of a run of one locus).
PER_LOCUS = ["bialsites", "sf", "sxA", "sxB", "ss", "Wald", "piA", "piB", "thetaA", "thetaB",
             "DtajA", "DtajB", "divAB", "netdivAB", "FST"]
# A statistic that is not finite at a locus (Tajima's D of a species without polymorphism,
# a diversity of a species sampled once) takes this value: the forests split it off.
UNDEFINED = -99.0
SLASH_LINE = "// " + " ".join(["0"] * models.SLASH_VALUES)
SPSTATS_SECONDS = 600  # a run of spstats over a few hundred thousand blocks takes seconds


def replicate_bodies(study, model, replicate, values, scrm, cpu_seconds, where):
    """The block (lines after its "//" line) of every locus of one replicate whose loci take
    the model's values `values` (one dict a locus, of heterogeneity.locus_parameters)."""
    base = study.models[model].base
    texts = [models.slot_texts(base, vars(locus), v) for locus, v in zip(study.loci, values)]
    return scrm_calls.locus_bodies(study, base, replicate, values, texts, scrm, where, 0,
                                   cpu_seconds)


def shape(locus):
    """What spstats's run description says of a locus (a study_object.Locus)."""
    return locus.length, locus.nA, locus.nB


def abcstat_values(text, count, where):
    """The per-locus statistics (rows x PER_LOCUS) of an ABCstat.txt of `count` one-locus
    replicates."""
    lines = [line for line in text.split("\n")[1:] if line]
    if not lines:
        raise errors.SimulationError(f"{where}: ABCstat.txt has no header")
    header = lines[0].split("\t")
    missing = [f"{n}_avg" for n in PER_LOCUS if f"{n}_avg" not in header]
    if missing:
        raise errors.SimulationError(f"{where}: ABCstat.txt has no column {missing[0]}")
    if len(lines) - 1 != count:
        raise errors.SimulationError(f"{where}: spstats wrote {len(lines) - 1} rows for"
                                       f" {count} loci")
    at = [header.index(f"{n}_avg") for n in PER_LOCUS]
    rows = [line.split("\t") for line in lines[1:]]
    values = np.array([[float(r[k]) for k in at] for r in rows])
    values[~np.isfinite(values)] = UNDEFINED
    return values


def run_spstats(spstats, locus, bodies, folder, where):
    """spstats's per-locus statistics of blocks of one locus shape, each a replicate."""
    with open(f"{folder}/samples.ms", "w") as f:
        f.write("".join("\n" + SLASH_LINE + "\n" + "\n".join(body) + "\n" for body in bodies))
    with open(f"{folder}/spinput.txt", "w") as f:
        f.write(formats.run_description([vars(locus)], len(bodies), "samples.ms"))
    try:
        done = subprocess.run([spstats, "spinput.txt", "spoutput.txt"], cwd=folder,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                              timeout=SPSTATS_SECONDS)
    except subprocess.TimeoutExpired:
        raise errors.SimulationError(f"{where}: spstats ran for more than {SPSTATS_SECONDS}"
                                       " s") from None
    if done.returncode != 0:
        raise errors.SimulationError(f"{where}: spstats failed (status {done.returncode}):"
                                       f" {done.stderr.strip() or 'no message'}")
    with open(f"{folder}/ABCstat.txt") as f:
        return abcstat_values(f.read(), len(bodies), where)


def statistics(spstats, loci, items, where):
    """The per-locus statistics (rows x PER_LOCUS) of `items`, pairs (locus index, block
    body), in their order, of `loci` (study_object.Locus): one spstats run per shape of
    locus, in a temporary folder."""
    out = np.zeros((len(items), len(PER_LOCUS)))
    by_shape = {}
    for k, (locus, _) in enumerate(items):
        by_shape.setdefault(shape(loci[locus]), []).append(k)
    with tempfile.TemporaryDirectory(prefix="locus-stats-") as folder:
        for rows in by_shape.values():
            locus = loci[items[rows[0]][0]]
            out[rows] = run_spstats(spstats, locus, [items[k][1] for k in rows], folder,
                                    f"{where}, loci of {locus.length} sites")
            os.remove(f"{folder}/samples.ms")
    return out
