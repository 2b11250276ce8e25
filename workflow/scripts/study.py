"""The study config: its checks, the replicates and chunks it defines, the prior draws, and
the locus table and run description written from it."""

import math
import random

import inference_config
import models
import seeds


class ConfigError(Exception):
    pass


PRIOR_KINDS = ("uniform", "loguniform", "fixed")
LOCUS_KEYS = ("length", "nA", "nB", "theta_factor", "rho_factor")


def check_prior(name, prior):
    """A prior is [kind, low, high] or [fixed, value]; log-uniform bounds must be positive."""
    if not isinstance(prior, list) or not prior or prior[0] not in PRIOR_KINDS:
        raise ConfigError(f"prior of {name}: give [uniform|loguniform, low, high] or [fixed, value]")
    kind, bounds = prior[0], prior[1:]
    if len(bounds) != (1 if kind == "fixed" else 2) or not all(
            isinstance(b, (int, float)) and not isinstance(b, bool) and math.isfinite(b)
            for b in bounds):
        raise ConfigError(f"prior of {name}: {prior} has the wrong number of values or a non-number")
    if kind != "fixed" and bounds[0] > bounds[1]:
        raise ConfigError(f"prior of {name}: low bound {bounds[0]} above high bound {bounds[1]}")
    if kind == "loguniform" and bounds[0] <= 0:
        raise ConfigError(f"prior of {name}: log-uniform bounds must be above 0")


def check_locus(index, locus):
    if not isinstance(locus, dict) or set(locus) != set(LOCUS_KEYS):
        raise ConfigError(f"locus {index}: give exactly {', '.join(LOCUS_KEYS)}")
    for key in ("length", "nA", "nB"):
        if not isinstance(locus[key], int) or isinstance(locus[key], bool) or locus[key] < 1:
            raise ConfigError(f"locus {index}: {key} must be a whole number of at least 1")
    for key in ("theta_factor", "rho_factor"):
        if not isinstance(locus[key], (int, float)) or not locus[key] >= 0:
            raise ConfigError(f"locus {index}: {key} must be a number of at least 0")


def whole(config, key, low):
    value = config.get(key)
    if not isinstance(value, int) or isinstance(value, bool) or value < low:
        raise ConfigError(f"{key} must be a whole number of at least {low}")
    return value


def check_config(config):
    """Refuses a config that would give a study other than the one written down."""
    models_ = config.get("models")
    if not isinstance(models_, dict) or not models_:
        raise ConfigError("models: give at least one model with the priors of its parameters")
    for model, priors in models_.items():
        if model not in models.TEMPLATES:
            raise ConfigError(f"unknown model {model}: use {', '.join(models.TEMPLATES)}")
        if not isinstance(priors, dict):
            raise ConfigError(f"model {model}: give the prior of each of its parameters")
        wanted = set(models.DRAWN[model])
        if set(priors) != wanted:
            missing, extra = sorted(wanted - set(priors)), sorted(set(priors) - wanted)
            problems = ([f"priors missing for {missing}"] if missing else []) + (
                [f"not parameters of the model: {extra}"] if extra else [])
            raise ConfigError(f"model {model}: {'; '.join(problems)}")
        for name, prior in priors.items():
            check_prior(f"{model}.{name}", prior)
    loci = config.get("loci")
    if not isinstance(loci, list) or not loci:
        raise ConfigError("loci: give at least one locus")
    for i, locus in enumerate(loci):
        check_locus(i, locus)
    whole(config, "replicates", 1)
    whole(config, "chunk_size", 1)
    whole(config, "seed", 0)
    prop = config.get("misorientation")
    if (not isinstance(prop, list) or len(prop) != 2
            or not all(isinstance(p, (int, float)) and 0 <= p <= 1 for p in prop)):
        raise ConfigError("misorientation: give [low, high], two proportions between 0 and 1")
    if len({(l["nA"], l["nB"]) for l in loci}) != 1:
        raise ConfigError("loci: the joint spectra need the same sample sizes nA, nB at every locus")
    check = config.get("check", {})
    if (not isinstance(check, dict) or set(check) - {"pods", "tolerance"}
            or not isinstance(check.get("pods", 100), int) or check.get("pods", 100) < 1
            or not isinstance(check.get("tolerance", 0.01), (int, float))
            or not 0 < check.get("tolerance", 0.01) <= 1):
        raise ConfigError("check: give pods (at least 1) and tolerance (above 0, at most 1)")
    inference_config.check(config)
    return config


def model_names(config):
    return list(config["models"])


def replicate_range(config, model):
    """Global replicate indices of a model: the models follow each other in config order."""
    n = config["replicates"]
    first = model_names(config).index(model) * n
    return range(first, first + n)


def chunk_ranges(config, model):
    """The model's replicates cut into chunks of chunk_size (the last may be shorter)."""
    reps = replicate_range(config, model)
    size = config["chunk_size"]
    return [reps[i:i + size] for i in range(0, len(reps), size)]


def total_replicates(config):
    return config["replicates"] * len(config["models"])


def draw_one(prior, u):
    kind = prior[0]
    if kind == "fixed":
        return float(prior[1])
    low, high = float(prior[1]), float(prior[2])
    if kind == "uniform":
        return low + (high - low) * u
    return math.exp(math.log(low) + (math.log(high) - math.log(low)) * u)


def draw_parameters(config, model, replicate):
    """The demographic parameters of one replicate, from its own generator. Every parameter
    takes one uniform number, fixed ones too, so fixing one leaves the others' draws as
    they were; then the period times are drawn between 0 and Tsplit and sorted."""
    rng = random.Random(seeds.params_seed(config["seed"], replicate))
    priors = config["models"][model]
    params = {name: draw_one(priors[name], rng.random()) for name in models.DRAWN[model]}
    times = sorted(rng.random() * params["Tsplit"] for _ in models.PERIOD_TIMES[model])
    params.update(zip(models.PERIOD_TIMES[model], times))
    return params


def locus_table(loci):
    """The locus table of vorlin: a header, then lengths, sample sizes, theta and rho factors."""
    rows = [
        "# locus table written by the study workflow",
        " ".join(str(l["length"]) for l in loci),
        " ".join(str(l["nA"]) for l in loci),
        " ".join(str(l["nB"]) for l in loci),
        " ".join(models.format_value(float(l["theta_factor"])) for l in loci),
        " ".join(models.format_value(float(l["rho_factor"])) for l in loci),
    ]
    return "\n".join(rows) + "\n"


def run_description(loci, nreps, datafile):
    """The run description of spstats for nreps replicates of the loci."""
    lines = [f"{len(loci)}\tnumber of loci"]
    for i, l in enumerate(loci):
        lines += [f"{l['nA']}\tlocus {i}: sequences of species A",
                  f"{l['nB']}\tlocus {i}: sequences of species B",
                  f"{l['length']}\tlocus {i}: sites"]
    lines += [f"{nreps}\treplicates", f"{datafile}\tsample file"]
    return "\n".join(lines) + "\n"
