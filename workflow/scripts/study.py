"""The study config: its checks, the default size of its chunks, and the study files written
from it (study/config.json, which the steps read as the study object, the locus table and the
loci's part of the run description)."""

import json
import math

import formats
import heterogeneity
import models
import size_groups
import study_loci
from errors import ConfigError


PRIOR_KINDS = ("uniform", "loguniform", "fixed")
LOCUS_KEYS = ("length", "nA", "nB", "theta_factor", "rho_factor")
# Parameters the simulator takes only above 0 (sizes, and the split time of the models that
# have one), with the shapes of the Beta distribution of the size factors; the others (rates)
# take 0 too. None may be negative, and a probability is at most 1.
POSITIVE = ("N1", "N2", "Na", "Tsplit", "shape_a", "shape_b")
PROBABILITIES = ("P_barrier",)
# A model may not take this name: the merge of the observed spectra goes by it.
RESERVED_NAME = "observed"


def is_number(value):
    return isinstance(value, (int, float)) and not isinstance(value, bool)


def check_prior(name, prior):
    """A prior is [kind, low, high] or [fixed, value], of finite values the simulator takes:
    none below 0, sizes and split times above 0, log-uniform bounds above 0."""
    if not isinstance(prior, list) or not prior or prior[0] not in PRIOR_KINDS:
        raise ConfigError(f"prior of {name}: give [uniform|loguniform, low, high] or [fixed, value]")
    kind, bounds = prior[0], prior[1:]
    if len(bounds) != (1 if kind == "fixed" else 2) or not all(
            is_number(b) and math.isfinite(b) for b in bounds):
        raise ConfigError(f"prior of {name}: {prior} has the wrong number of values or a"
                          " value that is not a finite number")
    if kind != "fixed" and bounds[0] > bounds[1]:
        raise ConfigError(f"prior of {name}: low bound {bounds[0]} above high bound {bounds[1]}")
    if kind == "loguniform" and bounds[0] <= 0:
        raise ConfigError(f"prior of {name}: log-uniform bounds must be above 0")
    parameter = name.split(".")[-1]
    if parameter in POSITIVE and bounds[0] <= 0:
        raise ConfigError(f"prior of {name}: {prior} reaches {bounds[0]}; {parameter} must be"
                          " above 0")
    if bounds[0] < 0:
        raise ConfigError(f"prior of {name}: {prior} reaches below 0; {parameter} must be at"
                          " least 0")
    if parameter in PROBABILITIES and bounds[-1] > 1:
        raise ConfigError(f"prior of {name}: {prior} reaches above 1; {parameter} is a"
                          " probability")


def check_locus(index, locus):
    if not isinstance(locus, dict) or set(locus) - {"name"} != set(LOCUS_KEYS):
        raise ConfigError(f"locus {index}: give exactly {', '.join(LOCUS_KEYS)}")
    for key in ("nA", "nB"):
        if not isinstance(locus[key], int) or isinstance(locus[key], bool) or locus[key] < 1:
            raise ConfigError(f"locus {index}: {key} must be a whole number of at least 1")
    if not isinstance(locus["length"], int) or isinstance(locus["length"], bool) or locus["length"] < 2:
        raise ConfigError(f"locus {index}: length must be a whole number of at least 2 sites")
    for key in ("theta_factor", "rho_factor"):
        if not is_number(locus[key]) or not 0 <= locus[key] < math.inf:
            raise ConfigError(f"locus {index}: {key} must be a finite number of at least 0")


def whole(config, key, low):
    value = config.get(key)
    if not isinstance(value, int) or isinstance(value, bool) or value < low:
        raise ConfigError(f"{key} must be a whole number of at least {low}")
    return value


def check_switches(model, entry):
    """The base model of an entry and the switches it takes: a model without migration
    takes neither heterogeneous migration nor a direction, and size goes with barriers."""
    v = heterogeneity.variant(model, entry)
    if model == RESERVED_NAME:
        raise ConfigError(f"models.{model}: the name is taken by the observed data; rename it")
    if v.base not in models.TEMPLATES:
        raise ConfigError(f"models.{model}: unknown model; use {', '.join(models.TEMPLATES)},"
                          " or give its base model with model:")
    if "M12" not in models.DRAWN[v.base] and (v.migration == "hetero" or "direction" in entry):
        raise ConfigError(f"models.{model}: {v.base} has no migration; it takes neither"
                          " migration: hetero nor direction")
    if "size" in entry and v.migration != "hetero":
        raise ConfigError(f"models.{model}: size (the share of barrier loci) goes with"
                          " migration: hetero")
    return v


def check_model_priors(model, entry):
    if not isinstance(entry, dict):
        raise ConfigError(f"models.{model}: give the prior of each of its parameters")
    v = check_switches(model, entry)
    priors = heterogeneity.entry_priors(entry)
    wanted = set(heterogeneity.prior_names(v))
    if set(priors) != wanted:
        missing, extra = sorted(wanted - set(priors)), sorted(set(priors) - wanted)
        problems = ([f"priors missing for {missing}"] if missing else []) + (
            [f"not parameters of the model: {extra}"] if extra else [])
        raise ConfigError(f"models.{model}: {'; '.join(problems)}")
    for name, prior in priors.items():
        check_prior(f"{model}.{name}", prior)


def observed_alignments(config):
    """The observed data's alignments (FASTA or VCF) when the config gives them."""
    observed = config.get("observed")
    return observed if isinstance(observed, dict) else None


def check_loci(config):
    """The loci: each of them, and the common sizes of the joint spectra."""
    loci = config.get("loci")
    if not isinstance(loci, list) or not loci:
        raise ConfigError("loci: give at least one locus")
    for i, locus in enumerate(loci):
        check_locus(i, locus)
    study_loci.check_spectrum_sizes(config)


def check_shared_priors(config):
    """Every prior of the shared block, whether a model takes it or not."""
    shared = config.get("priors") or {}
    for name, prior in shared.items():
        check_prior(f"priors.{name}", prior)


def check_models(config):
    """The models and their priors, and two models at least to choose between when the
    study has observed data (its inference chooses a model)."""
    models_ = config.get("models")
    if not isinstance(models_, dict) or not models_:
        raise ConfigError("models: give at least one model with the priors of its parameters")
    check_shared_priors(config)
    for model, priors in models_.items():
        check_model_priors(model, priors)
    if config.get("observed") and len(models_) < 2:
        raise ConfigError(f"models: only {next(iter(models_))}, and the inference on the"
                          " observed data chooses between models; add a model, or set"
                          " observed: null to simulate this one alone")


# Snakemake plans every job of a study before the first runs: 10,000 jobs take it about
# 350 MB and 15 seconds.
MOST_JOBS = 100000


def check_jobs(config):
    """Refuses a study cut into more chunks than snakemake can plan."""
    if len(config["models"]) > MOST_JOBS:
        raise ConfigError(f"models: {len(config['models']):,} models of a job each at least,"
                          f" more than the {MOST_JOBS:,} jobs that snakemake plans at once")
    jobs = len(config["models"]) * -(-config["replicates"] // config["chunk_size"])
    if jobs > MOST_JOBS:
        raise ConfigError(
            f"chunk_size: {config['chunk_size']} cuts the study into {jobs:,} jobs"
            f" ({len(config['models'])} models of {config['replicates']:,} replicates), more"
            f" than the {MOST_JOBS:,} that snakemake plans at once; give a chunk_size of at"
            f" least {smallest_chunk_size(config):,}")


def smallest_chunk_size(config):
    """The chunk size that cuts the study into at most MOST_JOBS jobs."""
    chunks_per_model = MOST_JOBS // len(config["models"])
    return -(-config["replicates"] // chunks_per_model)


def check_config(config):
    """Refuses a config that would give a study other than the one written down: the rules
    between keys, and the values the simulator would refuse or mishandle."""
    check_models(config)
    if observed_alignments(config):
        if "loci" in config:
            raise ConfigError("loci: the loci come from the observed data; leave loci out")
    else:
        for key in ("theta_factors", "locus_factors"):
            if key in config:
                raise ConfigError(f"{key}: only with observed alignments (FASTA or VCF)")
        check_loci(config)
    whole(config, "replicates", 1)
    whole(config, "chunk_size", 1)
    whole(config, "seed", 0)
    check_jobs(config)
    prop = config.get("misorientation")
    if (not isinstance(prop, list) or len(prop) != 2
            or not all(is_number(p) and 0 <= p <= 1 for p in prop) or prop[0] > prop[1]):
        raise ConfigError("misorientation: give [low, high], two proportions between 0 and 1,"
                          " low first")
    return config


# A chunk's cost is the loci scrm simulates for it, with the start of each call: about
# 20,000 loci of a few kb take a minute of one core.
LOCI_PER_CHUNK = 20000
SMALLEST_CHUNK = 50


def default_chunk_size(config):
    """Replicates per job when the config does not say: at least 50, a 200th of a model's
    replicates, and no more than about a minute of simulation (20,000 loci), so that a
    study of 10^6 replicates per model has a few hundred to a few thousand jobs per model."""
    loci = max(1, len(config.get("loci") or []))
    by_study = -(-config["replicates"] // 200)
    return max(SMALLEST_CHUNK, min(by_study, LOCI_PER_CHUNK // loci))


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


def study_with_loci(config, input):
    """The config as the chunks read it: with the loci of the observed data when they come
    from its alignments (input.observed_loci, and the factors of input.locus_factors)."""
    if not observed_alignments(config):
        return config
    factors_text = None
    if input.locus_factors:
        with open(input.locus_factors) as f:
            factors_text = f.read()
    with open(input.observed_loci) as f:
        loci = study_loci.loci_from_table(f.read(), input.observed_loci,
                                          config.get("theta_factors"), factors_text,
                                          input.locus_factors)
    config = dict(config, loci=loci)
    check_loci(config)
    return config


# How the chunks simulate, recorded in study/config.json: the reference tables of a run
# made another way are other draws of the same models.
SIMULATION = ("the scrm calls of least cost by a model of scrm's CPU time per replicate and"
              " demography; each locus a prefix of one of its call's loci by recombination,"
              " its mutations thinned to its theta and its first sequences of each species")


def write_study_files(params, input, output, log):
    """The study's config as the chunks read it (JSON), the locus table of vorlin, the
    loci's part of the run descriptions and the groups of loci of one pair of sample sizes;
    log[0] says what was written."""
    config = study_with_loci(json.loads(params.config), input)
    loci = config["loci"]
    groups = size_groups.groups([(locus["nA"], locus["nB"]) for locus in loci])
    texts = {"config": json.dumps(dict(config, simulation=SIMULATION)) + "\n",
             "bpfile": locus_table(loci), "loci": formats.loci_description(loci),
             "groups": size_groups.groups_text(groups)}
    for name, text in texts.items():
        with open(getattr(output, name), "w") as f:
            f.write(text)
    with open(log[0], "w") as f:
        f.write(f"wrote {', '.join(getattr(output, n) for n in texts)}\n")
