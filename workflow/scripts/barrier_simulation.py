"""The loci the barrier scan learns from and is measured on, and their features: parameter
sets drawn by weight from the scanned model's posterior sample, the loci of each replicate of
the scan (every locus, or a few drawn at random) simulated migrating at a set's rates and as
barriers for the training, or with barriers drawn as the model draws them for the validation
on pseudo-observed replicates, and the features of these and of the observed loci
(barrier_forest.features). Every draw, scrm call, size factor and barrier draw takes its seed
from the study given, the scan's own (seeds.barrier_scan_seed)."""

import dataclasses

import numpy as np

import abc_data
import barrier_forest
import heterogeneity
import locus_stats
import models
import ms_blocks
import seeds


class ScanError(Exception):
    """A refusal of the barrier scan, naming the file, model or replicate."""


def read_posterior(path):
    """The weights and values (by column name) of a posterior sample."""
    names = abc_data.header(path)
    values = abc_data.columns(path, names)
    if len(values) == 0 or names[0] != "weight":
        raise ScanError(f"{path}: no weighted posterior sample")
    weights = values[:, 0]
    if not (np.all(weights >= 0) and weights.sum() > 0):
        raise ScanError(f"{path}: the weights are not positive")
    return weights, dict(zip(names[1:], values[:, 1:].T))


def bounds(study, model, name):
    """The low and high ends of the prior of a parameter of the model."""
    prior = study.models[model].priors.get(name, heterogeneity.DEFAULT_PRIORS.get(name))
    if prior[0] == "fixed":
        return float(prior[1]), float(prior[1])
    return float(prior[1]), float(prior[2])


def draw_sets(study, model, weights, columns, count, rng):
    """`count` parameter sets (dicts) drawn by weight from the posterior sample, each value
    kept within its prior's bounds and the period times sorted below the split time, as the
    model needs."""
    v = study.models[model].variant
    names = heterogeneity.prior_names(v)
    missing = [n for n in names if n not in columns]
    if missing:
        raise ScanError(f"the posterior sample of model {model} has no column {missing[0]}")
    rows = rng.choice(len(weights), size=count, replace=True, p=weights / weights.sum())
    chosen = {n: np.clip(columns[n][rows], *bounds(study, model, n)) for n in names}
    times = models.PERIOD_TIMES[v.base]
    if times:
        stacked = np.sort(np.column_stack([columns[t][rows] for t in times]), axis=1)
        stacked = np.clip(stacked, 0.0, chosen["Tsplit"][:, None])
        chosen.update({t: stacked[:, k] for k, t in enumerate(times)})
    return [{n: float(values[i]) for n, values in chosen.items()} for i in range(count)]


def locus_subset(own, replicate, count):
    """The loci a replicate of the scan simulates: every locus, or `count` of them drawn
    from the replicate's own generator, in locus order."""
    nloc = len(own.loci)
    if count >= nloc:
        return list(range(nloc))
    rng = np.random.default_rng(seeds.derive_seed("barrier_loci", own.seed, replicate))
    return sorted(int(i) for i in rng.choice(nloc, size=count, replace=False))


def simulate_loci(own, model, replicate, params, barriers, chosen, scrm, cpu_seconds):
    """(locus, block body) of the loci `chosen` of one replicate of the scan, barriers where
    `barriers` (of every locus) says so, their size factors drawn from the replicate's own
    generators."""
    v = own.models[model].variant
    factors = heterogeneity.ne_factors(v, params, own.seed, replicate, len(own.loci))
    for locus, f in enumerate(factors):
        if f is not None and not f > 0:
            raise ScanError(f"barrier scan, replicate {replicate}, locus {locus}: size factor"
                            f" {f}; scrm takes only sizes above 0")
    values = [heterogeneity.locus_parameters(v, params, barriers[i], factors[i]) for i in chosen]
    subset = dataclasses.replace(own, loci=tuple(own.loci[i] for i in chosen))
    bodies = locus_stats.replicate_bodies(subset, model, replicate, values, scrm, cpu_seconds,
                                          f"barrier scan of model {model}")
    return list(zip(chosen, bodies))


def per_replicate(nloc, most, replicates):
    """The loci each of `replicates` simulates so that they simulate at most about `most`
    loci together: every locus, or fewer."""
    return max(1, min(nloc, -(-most // replicates)))


def training_set(own, model, sets, per_draw, scrm, spstats, cpu_seconds):
    """The features and classes of the training loci: per_draw loci of every set migrating
    (replicate 2 d of set d) and a barrier (2 d + 1)."""
    nloc = len(own.loci)
    items, barrier = [], []
    for d, params in enumerate(sets):
        for kind in (False, True):
            replicate = 2 * d + kind
            found = simulate_loci(own, model, replicate, params, [kind] * nloc,
                                  locus_subset(own, replicate, per_draw), scrm, cpu_seconds)
            items += found
            barrier += [kind] * len(found)
    stats = locus_stats.statistics(spstats, own.loci, items, "barrier scan, training loci")
    return barrier_forest.features(stats, own.loci, [i for i, _ in items]), np.array(barrier)


def validation_set(own, model, sets, first, per_pod, scrm, spstats, cpu_seconds):
    """The features and true classes of pseudo-observed replicates (replicate first + k of
    set k), their barrier loci drawn as the model draws them, per_pod loci of each."""
    v = own.models[model].variant
    nloc = len(own.loci)
    items, truth = [], []
    for k, params in enumerate(sets):
        replicate = first + k
        barriers = heterogeneity.barrier_loci(v, params, own.seed, replicate, nloc)
        found = simulate_loci(own, model, replicate, params, barriers,
                              locus_subset(own, replicate, per_pod), scrm, cpu_seconds)
        items += found
        truth += [barriers[i] for i, _ in found]
    stats = locus_stats.statistics(spstats, own.loci, items, "barrier scan, validation")
    return barrier_forest.features(stats, own.loci, [i for i, _ in items]), np.array(truth)


def observed_features(study, path, spstats):
    """The features of the observed loci, from the blocks of the observed sample."""
    loci = study.loci
    with open(path) as f:
        blocks = ms_blocks.split_blocks(f.read())
    if len(blocks) != len(loci):
        raise ScanError(f"{path}: {len(blocks)} blocks for {len(loci)} loci")
    items = [(i, ms_blocks.check_block(b, vars(loci[i]), f"observed data, locus"
                                                         f" {loci[i].label(i)}"))
             for i, b in enumerate(blocks)]
    stats = locus_stats.statistics(spstats, loci, items, "observed loci")
    return barrier_forest.features(stats, study.loci, range(len(loci)))
