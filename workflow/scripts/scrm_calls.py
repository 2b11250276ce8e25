"""The scrm calls of a replicate and the loci cut from them.

The loci of a replicate are cut from the loci of one scrm call, or of a few where they must
differ in demography or where one call would simulate far more than they need: the call
simulates as many loci at the largest rho of its loci, the largest sample sizes and a theta
that covers every locus; each locus takes the prefix of its own locus of the call whose
recombination is its own (positions rescaled to it), keeps each mutation there with the
probability that makes its theta its own (draws of its own seed), and its first sequences
of each species, without the sites that are then the same in all of them.

The loci are the study's (study_object.Locus); models and ms_blocks read a locus as the
mapping of its fields, vars(locus)."""

import functools
from dataclasses import dataclass

import numpy as np

import errors
import heterogeneity
import models
import ms_blocks
import scrm_process
import seeds


def locus_groups(loci, values=None):
    """Loci whose blocks may be cut from the loci of one scrm call: those of the same values
    of the model's parameters when `values` gives each locus's (the same demography), and
    of recombination both 0 or both above 0 (a locus without recombination is no prefix of
    one with it), each group in locus order, the groups ordered by their first locus."""
    groups = {}
    for i, locus in enumerate(loci):
        recombines = locus.rho_factor > 0 and (values is None or values[i]["rho"] > 0)
        key = (recombines,) + (() if values is None else tuple(sorted(values[i].items())))
        groups.setdefault(key, []).append(i)
    return list(groups.values())


# The cost model of a call in ms, fitted to scrm's CPU time over prior draws of the bundled
# models (isolation and strong migration) for loci of 800 to 3000 sites and 12 to 24
# sequences: its start, and per locus and per unit of the harmonic number of its sample, for
# its rho (whose cost grows faster than rho: the more recombination, the more lineages each
# event meets) and its theta. A replicate's own cost varies tenfold with its demography; the
# grouping it gives is within 2 % of the best grouping for each draw's measured costs.
START_MS = 1.2
RHO_MS = 0.008
RHO_SQUARED_MS = 0.000053
THETA_MS = 0.0029


@functools.lru_cache(maxsize=None)
def harmonics(most):
    """The harmonic numbers sum(1/k, k < n) of every sample size n up to `most`."""
    return np.concatenate([[0.0, 0.0], np.cumsum(1 / np.arange(1, most))])


def theta_ratio(theta, rho):
    """The theta a locus needs of a call per unit of the call's rho (its theta itself
    without recombination, where every locus takes the whole of a call's locus)."""
    return theta / rho if rho > 0 else theta


def locus_costs(nA, nB, rho, ratio):
    """The ms of simulation per locus of calls of the largest sizes nA and nB, rho and theta
    over rho (arrays of calls alike), without their start."""
    theta = np.where(rho > 0, ratio * rho, ratio)
    nsam = nA + nB
    return harmonics(int(nsam.max()))[nsam] * (RHO_MS * rho + RHO_SQUARED_MS * rho ** 2
                                               + THETA_MS * theta)


def split_by_cost(group, loci, thetas, rhos):
    """The calls of a group of loci of one demography that cost least: in order of
    decreasing rho, each call takes a run of loci, the first of which sets its rho, and
    simulates each of them at the call's rho, its largest theta over rho and sizes. The
    runs are found by dynamic programming over where each call ends."""
    order = sorted(group, key=lambda i: (-rhos[i], i))
    rho = np.array([rhos[i] for i in order], dtype=float)
    ratio = np.array([theta_ratio(thetas[i], rhos[i]) for i in order], dtype=float)
    nA = np.array([loci[i].nA for i in order])
    nB = np.array([loci[i].nB for i in order])
    best = np.zeros(len(order) + 1)
    first = [0] * (len(order) + 1)
    for end in range(1, len(order) + 1):
        # the largest values of runs from each start to this end
        run_max = [np.maximum.accumulate(v[end - 1::-1])[::-1] for v in (ratio, nA, nB)]
        costs = best[:end] + START_MS + (end - np.arange(end)) * locus_costs(
            run_max[1], run_max[2], rho[:end], run_max[0])
        first[end] = int(np.argmin(costs))
        best[end] = costs[first[end]]
    calls, end = [], len(order)
    while end:
        calls.append(sorted(order[first[end]:end]))
        end = first[end]
    return calls


def call_groups(loci, values):
    """The loci of each scrm call of a replicate, in locus order, the calls ordered by their
    first locus."""
    sites = [models.locus_values(vars(locus), v) for locus, v in zip(loci, values)]
    thetas = [s["theta"] for s in sites]
    rhos = [s["rho"] for s in sites]
    calls = []
    for group in locus_groups(loci, values):
        calls += split_by_cost(group, loci, thetas, rhos) if len(group) > 1 else [group]
    return sorted(calls, key=lambda members: members[0])



def locus_values(study, model, replicate, params):
    """The values of the model's parameters at each locus of a replicate, and the
    replicate's own values."""
    v = study.models[model].variant
    values = []
    for locus, (barrier, factor) in enumerate(study.locus_draws(model, replicate, params)):
        if factor is not None and not factor > 0:
            raise errors.SimulationError(f"model {model}, replicate {replicate}, locus {locus}: the"
                                  f" size factor is {factor} (shape_a {params['shape_a']},"
                                  f" shape_b {params['shape_b']}); scrm takes only sizes"
                                  " above 0")
        values.append(heterogeneity.locus_parameters(v, params, barrier, factor))
    return values, heterogeneity.locus_parameters(v, params)


POSITION_DIGITS = 10  # scrm's -p for a call whose positions are rescaled to a prefix
POSITION_FORMAT = "%.8g"  # the text of a rescaled position


@dataclass(frozen=True)
class Cut:
    """How a locus's block is cut from a block of its call: the share of the call's sites
    that is its prefix, the probability that a mutation of the prefix is kept, its sample
    sizes and the size of species A in the call."""
    fraction: float
    keep: float
    nA: int
    nB: int
    call_nA: int

    def whole(self, call_nB):
        return self.fraction == 1 and self.keep >= 1 and (self.nA, self.nB) == (
            self.call_nA, call_nB)


def call_plan(loci, sites, group):
    """The locus values of the call of a group of loci (a dict of models.locus_values's
    keys) and the Cut of each of its loci. The call's rho is the largest, so each locus's
    recombination is that of a prefix of the call's loci, and its theta the least with
    which every locus's prefix has at least the locus's theta."""
    rho = max(sites[i]["rho"] for i in group)
    fractions = [sites[i]["rho"] / rho if rho > 0 else 1.0 for i in group]
    theta = max(sites[i]["theta"] / f for i, f in zip(group, fractions))
    nA, nB = max(loci[i].nA for i in group), max(loci[i].nB for i in group)
    longest = group[fractions.index(1.0)]
    cuts = [Cut(f, sites[i]["theta"] / (theta * f) if theta > 0 else 1.0, loci[i].nA,
                loci[i].nB, nA) for i, f in zip(group, fractions)]
    call = {"nsam": nA + nB, "theta": theta, "rho": rho, "nsites": loci[longest].length,
            "nA": nA, "nB": nB}
    return call, cuts


def scrm_calls(study, base, replicate, values, texts=None):
    """The scrm calls of one replicate: (loci, command line without the program name, Cut
    of each locus) of each call, in order of their first locus. `texts`, when given, holds
    each locus's models.slot_texts."""
    loci = study.loci
    if texts is None:
        texts = [models.slot_texts(base, vars(locus), v) for locus, v in zip(loci, values)]
    sites = [models.locus_values(vars(locus), v) for locus, v in zip(loci, values)]
    calls = []
    for group in call_groups(loci, values):
        first = group[0]
        call, cuts = call_plan(loci, sites, group)
        call_texts = [models.format_value(call[k]) for k in models.LOCUS_SLOTS]
        args = models.scrm_words(base, call_texts + texts[first][len(models.LOCUS_SLOTS):],
                                 len(group), seeds.scrm_seed(study.seed, replicate, first))
        if any(cut.fraction < 1 for cut in cuts):
            args += ["-p", str(POSITION_DIGITS)]
        calls.append((group, args, cuts))
    return calls


def cut_block(block, cut, call_nB, seed, where):
    """The block of a locus cut from a checked block of its call: the mutations of its
    prefix, each kept with the Cut's probability (uniform draws of a generator seeded by
    `seed`, one per segregating site of the call's block), positions rescaled to the prefix,
    the first nA sequences of species A and the first nB of B, and none of the sites that
    are then the same in all of them."""
    segsites = ms_blocks.block_segsites(block)
    if segsites == 0 or cut.whole(call_nB):
        return block
    words = block[1].split()
    try:
        if words[0] != "positions:" or len(words) != segsites + 1:
            raise ValueError
        positions = np.array(words[1:], dtype=float)
    except (ValueError, IndexError):
        raise errors.SimulationError(f"{where}: the positions line does not give {segsites}"
                              " positions") from None
    chosen = positions < cut.fraction
    if cut.keep < 1:
        chosen &= np.random.default_rng(seed).random(segsites) < cut.keep
    rows = block[2:2 + cut.nA] + block[2 + cut.call_nA:2 + cut.call_nA + cut.nB]
    haplotypes = np.frombuffer("".join(rows).encode(), np.uint8).reshape(len(rows), segsites)
    haplotypes = haplotypes[:, chosen]
    derived = np.count_nonzero(haplotypes == ord("1"), axis=0)
    varying = (derived > 0) & (derived < len(rows))
    haplotypes = haplotypes[:, varying]
    kept = np.flatnonzero(chosen)[varying]
    if not kept.size:
        return ["segsites: 0"]
    if cut.fraction == 1:
        texts = [words[1 + i] for i in kept]
    else:
        texts = [POSITION_FORMAT % x for x in (positions[kept] / cut.fraction).tolist()]
    lines = np.full((len(rows), kept.size + 1), ord("\n"), np.uint8)
    lines[:, :-1] = haplotypes
    return ([f"segsites: {kept.size}", "positions: " + " ".join(texts) + " "]
            + lines.tobytes().decode().split("\n")[:-1])


def replicate_text(study, model, replicate, params, scrm, mem_mb=0, cpu_seconds=0):
    """The blocks of every locus of one replicate, in locus order, each after an empty line,
    and the loci (index, segregating sites) with more segregating sites than sites."""
    pieces, saturated = replicate_blocks(study, model, replicate, params, scrm, mem_mb,
                                         cpu_seconds)
    return "".join(pieces), saturated


def locus_bodies(study, base, replicate, values, texts, scrm, where, mem_mb=0, cpu_seconds=0):
    """The block (its lines after the "//" line) of every locus of one replicate of the base
    model whose loci take the values `values` (one dict a locus, of
    heterogeneity.locus_parameters; `texts`, their models.slot_texts), cut from the
    replicate's scrm calls. Messages name the replicate after `where` ("model iso"). Each
    scrm call runs under the limits of mem_mb and cpu_seconds (none for 0)."""
    bodies = [None] * len(study.loci)
    for group, args, cuts in scrm_calls(study, base, replicate, values, texts):
        at_call = f"{where}, replicate {replicate}, loci {group}"
        blocks = ms_blocks.split_blocks(scrm_process.run_scrm(scrm, args, at_call, mem_mb,
                                                              cpu_seconds))
        if len(blocks) != len(group):
            raise errors.SimulationError(f"{at_call}: scrm gave {len(blocks)} blocks for"
                                         f" {len(group)} loci")
        sizes = {"nA": cuts[0].call_nA, "nB": max(cut.nB for cut in cuts)}
        for locus, block, cut in zip(group, blocks, cuts):
            at = f"{where}, replicate {replicate}, locus {locus}"
            body = ms_blocks.check_block(block, sizes, at)
            seed = None if cut.keep >= 1 else seeds.thinning_seed(study.seed, replicate,
                                                                  locus)
            bodies[locus] = cut_block(body, cut, sizes["nB"], seed, at)
    return bodies


def replicate_blocks(study, model, replicate, params, scrm, mem_mb=0, cpu_seconds=0):
    """The block of each locus of one replicate, after its empty line, and the saturated
    loci (of more segregating sites than sites once cut). Each scrm call runs under the
    limits of mem_mb and cpu_seconds (none for 0)."""
    loci = study.loci
    base = study.models[model].base
    values, shared = locus_values(study, model, replicate, params)
    texts = [models.slot_texts(base, vars(locus), v) for locus, v in zip(loci, values)]
    bodies = locus_bodies(study, base, replicate, values, texts, scrm, f"model {model}",
                          mem_mb, cpu_seconds)
    twelfth = models.shared_twelfth(base, vars(loci[0]), shared)
    pieces = ["\n" + models.slash_text(locus_texts, twelfth) + "\n" + "\n".join(body) + "\n"
              for body, locus_texts in zip(bodies, texts)]
    saturated = [(i, ms_blocks.block_segsites(body)) for i, (locus, body) in enumerate(zip(loci, bodies))
                 if ms_blocks.block_segsites(body) > locus.length]
    return pieces, saturated
