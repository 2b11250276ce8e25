"""The inference block of the study config: its keys with their defaults, checked up front.
The keys, their meaning and their defaults are the schema's (the inference block of
workflow/schemas/config.schema.yaml)."""

import numbers

import heterogeneity
import study_object
from errors import ConfigError

# The keys and their defaults are those the steps read (the study object's).
KEYS = list(study_object.INFERENCE_DEFAULTS)
CHOICES = {"statistics": ("table", "spectrum", "both"), "estimate": ("chosen", "all")}
WHOLE = {"trees": 1, "ppc_replicates": 1, "training_rows": 10, "barrier_draws": 1,
         "barrier_pods": 1, "barrier_loci_per_class": 1}




def is_whole(value):
    return isinstance(value, int) and not isinstance(value, bool)


def check_inference(config):
    """Refuses an inference block with an unknown key or a value out of its range."""
    block = config.get("inference")
    if block is None:
        return
    if not isinstance(block, dict):
        raise ConfigError(f"inference: give a mapping of {', '.join(KEYS)}")
    unknown = sorted(set(block) - set(KEYS))
    if unknown:
        raise ConfigError(f"inference: unknown keys {unknown}; use {', '.join(KEYS)}")
    values = study_object.inference_settings(config)
    for key, choices in CHOICES.items():
        if values[key] not in choices:
            raise ConfigError(f"inference.{key}: {values[key]!r}; use one of {', '.join(choices)}")
    for key, low in WHOLE.items():
        if not is_whole(values[key]) or values[key] < low:
            raise ConfigError(f"inference.{key}: {values[key]!r}; give a whole number of at least {low}")
    tolerance = values["tolerance"]
    if (not isinstance(tolerance, numbers.Real) or isinstance(tolerance, bool)
            or not 0 < tolerance <= 1):
        raise ConfigError(f"inference.tolerance: {tolerance!r}; give a number above 0, at most 1")
    check_barrier_scan(config, values)


def check_barrier_scan(config, values):
    """Refuses a barrier scan of a model that is not one of the study's or has no barrier
    loci, and a threshold that is no probability."""
    threshold = values["barrier_threshold"]
    if (not isinstance(threshold, numbers.Real) or isinstance(threshold, bool)
            or not 0 <= threshold < 1):
        raise ConfigError(f"inference.barrier_threshold: {threshold!r}; give a number of"
                          " at least 0, below 1")
    model = values["barrier_scan"]
    if model is None:
        return
    if model not in config.get("models", {}):
        raise ConfigError(f"inference.barrier_scan: no model {model!r}; use one of"
                          f" {', '.join(config.get('models', {}))}")
    migration = heterogeneity.variant(model, config["models"][model]).migration
    if migration != "hetero":
        raise ConfigError(f"inference.barrier_scan: model {model} has migration:"
                          f" {migration}, so no barrier loci to scan for; name a model"
                          " with migration: hetero")
