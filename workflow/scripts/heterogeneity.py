"""Models with genomic heterogeneity: the switches of a model entry (barrier loci, symmetric
migration, effective size varying across loci), the parameters they add, the draws of each
locus of a replicate and the values of the model's parameters at each locus."""

import random
from dataclasses import dataclass

import models
import schema_defaults
import seeds


def schema_switches(root):
    """The switches of a model entry and their values, the default first, as the schema
    `root` gives them: the keys of its model entry that take one of a list of values and
    have a default."""
    found = {}
    for key, schema in root["definitions"]["model"]["properties"].items():
        schema = schema_defaults.resolved(schema, root)
        if "enum" in schema and "default" in schema:
            default = schema["default"]
            found[key] = (default,) + tuple(v for v in schema["enum"] if v != default)
    return found


SWITCHES = schema_switches(schema_defaults.document())
# Keys of a model entry that are not priors: its base model, then the switches.
ENTRY_KEYS = ("model",) + tuple(SWITCHES)
# Priors of the hyperparameters that neither the model nor the shared block gives.
DEFAULT_PRIORS = {
    "P_barrier": ["uniform", 0, 1],
    "shape_a": ["uniform", 0.1, 20],
    "shape_b": ["uniform", 0.1, 20],
}
SIZES = ("N1", "N2", "Na")  # the sizes a locus's factor multiplies (eqmig has no Na)
# The least size a locus's factor gives. A Beta draw of a small shape_a may be 1e-20 or
# less: below about 1e-16 of N0 scrm refuses a call ("Lines did not coalescence"), and from
# 1e-12 down some calls with recombination run for ever (seen from 1e-12 to 1e-14, none at
# 1e-9 in 2,000 calls of random shapes). At 1e-9 the lineages of a population coalesce as at
# once as at any smaller size: the locus differs only by mutations on branches of that
# length, about theta times 1e-9.
SMALLEST_SIZE = 1e-9
RATES = ("M12", "M21")


@dataclass(frozen=True)
class Variant:
    """A base model with its switches."""
    base: str
    migration: str
    size: str
    direction: str
    Ne: str


def entry_priors(entry):
    """The priors of a model entry, without its base model and switches."""
    return {k: v for k, v in (entry or {}).items() if k not in ENTRY_KEYS}


def variant(name, entry):
    """The variant of a model entry: its base model is `model:`, else its name."""
    entry = entry or {}
    return Variant(base=entry.get("model", name),
                   **{key: entry.get(key, values[0]) for key, values in SWITCHES.items()})


def drawn(v):
    """The base model's parameters, in order, with one rate M for both under sym."""
    names = list(models.DRAWN.get(v.base, []))
    if v.direction == "sym" and "M12" in names:
        at = names.index("M12")
        names = names[:at] + ["M"] + [n for n in names[at:] if n not in RATES]
    return names


def hyperparameters(v):
    """The parameters of the distributions of the loci's values."""
    barrier = ["P_barrier"] if v.migration == "hetero" and v.size == "unequal" else []
    return barrier + (["shape_a", "shape_b"] if v.Ne == "hetero" else [])


def prior_names(v):
    """Every parameter that takes a prior."""
    return drawn(v) + hyperparameters(v)


def parameter_names(v):
    """Columns of the parameters in the reference table: the drawn ones, the period times,
    the hyperparameters, then the number of barrier loci of the replicate."""
    realised = ["n_barrier"] if v.migration == "hetero" else []
    return drawn(v) + models.PERIOD_TIMES.get(v.base, []) + hyperparameters(v) + realised


def fixed_barriers(v, nloc):
    """The number of barrier loci when every replicate has the same (size equal), else None:
    then n_barrier is a constant of the model, not a parameter to estimate."""
    return nloc // 2 if v.migration == "hetero" and v.size == "equal" else None


def barrier_loci(v, params, study_seed, replicate, nloc):
    """Which loci of the replicate are barriers. Each locus draws one uniform number u from
    its own generator; with size unequal it is a barrier when u < P_barrier, with size
    equal the nloc // 2 loci of the smallest u are."""
    if v.migration != "hetero":
        return [False] * nloc
    u = [random.Random(seeds.barrier_seed(study_seed, replicate, locus)).random()
         for locus in range(nloc)]
    if v.size == "equal":
        chosen = set(sorted(range(nloc), key=lambda locus: (u[locus], locus))[:nloc // 2])
        return [locus in chosen for locus in range(nloc)]
    return [x < params["P_barrier"] for x in u]


def ne_factors(v, params, study_seed, replicate, nloc):
    """The size factor of each locus: a Beta(shape_a, shape_b) draw from the locus's own
    generator divided by the mean of that distribution, so the factors have mean 1 (None
    with Ne homo)."""
    if v.Ne != "hetero":
        return [None] * nloc
    a, b = params["shape_a"], params["shape_b"]
    return [random.Random(seeds.nefactor_seed(study_seed, replicate, locus)).betavariate(a, b)
            * (a + b) / a for locus in range(nloc)]


def locus_draws(v, params, study_seed, replicate, nloc):
    """(barrier, size factor) of each locus of a replicate."""
    return list(zip(barrier_loci(v, params, study_seed, replicate, nloc),
                    ne_factors(v, params, study_seed, replicate, nloc)))


def locus_parameters(v, params, barrier=False, factor=None):
    """The values of the model's parameters at a locus: both rates M under sym, both rates
    0 at a barrier locus, the sizes times the locus's factor (at least SMALLEST_SIZE).
    Without a barrier or a factor, the replicate's own values."""
    values = dict(params)
    if v.direction == "sym":
        values.update(dict.fromkeys(RATES, params["M"]))
    if barrier:
        values.update(dict.fromkeys(RATES, 0.0))
    if factor is not None:
        values.update({n: max(params[n] * factor, SMALLEST_SIZE) for n in SIZES if n in params})
    return values
