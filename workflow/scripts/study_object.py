"""The study as the steps read it: its loci, each model with its variant and priors, the
seed, the replicates and their chunks, and the settings of the steps, typed and with the
schema's defaults filled in. The rule study_files writes the prepared config with its loci to
study/config.json once; every step reads it back with `load`. The rules plan the chunks from
the prepared config itself (`from_config`), whose loci are not known yet when they come from
the observed alignments."""

import dataclasses
import json
import math
import random
from dataclasses import dataclass
from typing import Dict, Optional, Tuple

import heterogeneity
import models
import schema_defaults
import seeds
import study_loci
from errors import TableError


# The inference block's keys with their defaults, the schema's. The schema gives levels no
# default: a grid's natural levels are set by levels_config, and a config without them chooses
# among its models at once.
WITHOUT_DEFAULT = {"levels": []}


def inference_defaults():
    given = schema_defaults.defaults("inference")
    return {key: given.get(key, WITHOUT_DEFAULT.get(key))
            for key in schema_defaults.keys("inference")}


INFERENCE_DEFAULTS = inference_defaults()


def inference_settings(config):
    """The inference settings of a config, defaults filled in."""
    block = config.get("inference") or {}
    return {key: block.get(key, value) for key, value in INFERENCE_DEFAULTS.items()}


@dataclass(frozen=True)
class Locus:
    """One locus: its length in sites, sample sizes of the two species, and the factors of
    theta and rho; `name` is the observed alignment's, None for loci of the config."""
    length: int
    nA: int
    nB: int
    theta_factor: float
    rho_factor: float
    name: Optional[str] = None

    def label(self, index):
        """How a message or a table names the locus at `index`: by its name, else its index."""
        return self.name if self.name is not None else str(index)


@dataclass(frozen=True)
class Model:
    """A model of the study: its name, base model with switches, the prior of each of its
    parameters as the config gives it ([kind, low, high] or ["fixed", value]), and the
    switches its entry writes (those left out take their defaults in the variant)."""
    name: str
    variant: heterogeneity.Variant
    priors: Dict[str, list]
    written_switches: Dict[str, str]

    @property
    def base(self):
        return self.variant.base

    @property
    def parameter_names(self):
        """Columns of the model's parameters in the reference table."""
        return heterogeneity.parameter_names(self.variant)


@dataclass(frozen=True)
class Study:
    """A study's resolved config. `document` is the config as study/config.json holds it,
    for the keys that concern one step alone (the simulator's path, its CPU limit...)."""
    seed: int
    replicates: int
    chunk_size: int
    loci: Tuple[Locus, ...]
    models: Dict[str, Model]
    misorientation: Tuple[float, float]
    max_saturated: float
    check: Dict[str, float]
    inference: Dict[str, object]
    units: Optional[Dict[str, float]]
    document: dict

    @property
    def model_names(self):
        return list(self.models)

    @property
    def total_replicates(self):
        return self.replicates * len(self.models)

    def replicate_range(self, model):
        """Global replicate indices of a model: the models follow each other in config order."""
        first = self.model_names.index(model) * self.replicates
        return range(first, first + self.replicates)

    def chunk_count(self, model):
        return -(-self.replicates // self.chunk_size)

    def chunk_range(self, model, index):
        """The replicates of one chunk of the model (the last chunk may be shorter)."""
        size = self.chunk_size
        return self.replicate_range(model)[index * size:(index + 1) * size]

    def chunk_ranges(self, model):
        return [self.chunk_range(model, k) for k in range(self.chunk_count(model))]

    def draw_parameters(self, model, replicate):
        """The demographic parameters of one replicate, from its own generator. Every
        parameter takes one uniform number, fixed ones too, so fixing one leaves the others'
        draws as they were; then the period times are drawn between 0 and Tsplit and sorted;
        then the hyperparameters of the loci's values, so that barriers and size factors
        leave the draws before them as they were."""
        rng = random.Random(seeds.params_seed(self.seed, replicate))
        m = self.models[model]
        v = m.variant
        params = {name: draw_one(m.priors[name], rng.random())
                  for name in heterogeneity.drawn(v)}
        times = sorted(rng.random() * params["Tsplit"] for _ in models.PERIOD_TIMES[v.base])
        params.update(zip(models.PERIOD_TIMES[v.base], times))
        params.update({name: draw_one(m.priors[name], rng.random())
                       for name in heterogeneity.hyperparameters(v)})
        return params

    def locus_draws(self, model, replicate, params):
        """(barrier, size factor) of each locus of one replicate."""
        return heterogeneity.locus_draws(self.models[model].variant, params, self.seed,
                                         replicate, len(self.loci))

    @property
    def spectrum_sizes(self):
        """The sizes of the summed joint spectra: the config's spectrum_sizes, else the
        smallest nA and the smallest nB over the loci."""
        return study_loci.spectrum_sizes(self.document)

    def with_seed(self, seed):
        """The same study under another seed (a pilot's, the barrier scan's)."""
        return dataclasses.replace(self, seed=seed, document=dict(self.document, seed=seed))


def draw_one(prior, u):
    """The value of a prior at the uniform number u."""
    kind = prior[0]
    if kind == "fixed":
        return float(prior[1])
    low, high = float(prior[1]), float(prior[2])
    if kind == "uniform":
        return low + (high - low) * u
    return math.exp(math.log(low) + (math.log(high) - math.log(low)) * u)


def model_of(name, entry):
    """The model of a config entry: its variant, and its priors without base model and
    switches."""
    entry = entry or {}
    return Model(name=name, variant=heterogeneity.variant(name, entry),
                 priors=heterogeneity.entry_priors(entry),
                 written_switches={k: entry[k] for k in heterogeneity.SWITCHES if k in entry})


def locus_of(entry):
    return Locus(length=entry["length"], nA=entry["nA"], nB=entry["nB"],
                 theta_factor=entry["theta_factor"], rho_factor=entry["rho_factor"],
                 name=entry.get("name"))


def from_config(config):
    """The study of a prepared config (study_config.prepared, or study/config.json read):
    keys it leaves out take the schema's defaults."""
    return Study(
        seed=config["seed"],
        replicates=config["replicates"],
        chunk_size=config["chunk_size"],
        loci=tuple(locus_of(entry) for entry in config.get("loci") or ()),
        models={name: model_of(name, entry) for name, entry in config["models"].items()},
        misorientation=tuple(config["misorientation"]),
        max_saturated=schema_defaults.setting(config, "max_saturated"),
        check={key: schema_defaults.setting(config, "check", key)
               for key in schema_defaults.keys("check")},
        inference=inference_settings(config),
        units=config.get("units"),
        document=config,
    )


def load(path):
    """The study of study/config.json, or TableError naming the file when it is not one
    (damaged, or written by something else)."""
    with open(path) as f:
        text = f.read()
    try:
        return from_config(json.loads(text))
    except json.JSONDecodeError as error:
        raise TableError(f"{path}: not JSON: {error}") from None
    except KeyError as error:
        raise TableError(f"{path}: not a study file of the workflow: no {error.args[0]!r};"
                         " remove it and run the study again") from None
    except (TypeError, AttributeError, ValueError) as error:
        raise TableError(f"{path}: not a study file of the workflow: {error}; remove it and"
                         " run the study again") from None
