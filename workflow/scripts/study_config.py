"""A study config as its user wrote it, made ready for the checks: keys given twice are
refused, numbers that YAML 1.1 reads as text (1e-3, 2E5, and those inside the lists of a
`--config` override) become numbers, the schema fills
in its defaults (but for the switches of the models, which stay as written), and every model
takes its priors from the shared `priors:` block unless it gives its own, and the default
priors of its hyperparameters where neither gives one."""

import copy
import os
import re

import yaml

import heterogeneity
import study

SCHEMA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "schemas",
                      "config.schema.yaml")
NUMBER_TEXT = re.compile(r"[-+]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?")
TEXT_KEYS = ("scrm", "bin_dir", "observed")  # paths, kept as written


class StrictLoader(yaml.SafeLoader):
    """The safe loader, refusing a mapping that gives a key twice."""


def _mapping_without_repeats(loader, node, deep=False):
    seen = {}
    for key_node, _ in node.value:
        key = loader.construct_object(key_node, deep=deep)
        if key in seen:
            raise study.ConfigError(
                f"key {key!r} given twice (lines {seen[key]} and {key_node.start_mark.line + 1});"
                " YAML would keep only the last")
        seen[key] = key_node.start_mark.line + 1
    return loader.construct_mapping(node, deep=deep)


StrictLoader.add_constructor(yaml.resolver.BaseResolver.DEFAULT_MAPPING_TAG,
                             _mapping_without_repeats)


def check_no_repeated_keys(path):
    """Reads the config file only to refuse a key given twice in one mapping."""
    with open(path) as f:
        try:
            yaml.load(f, Loader=StrictLoader)
        except study.ConfigError as error:
            raise study.ConfigError(f"{path}: {error}")
        except yaml.YAMLError as error:
            raise study.ConfigError(f"{path}: not a YAML file: {error}")


def number_of(text):
    """The number a text plainly is: whole when it has no fraction ("2E5", "12")."""
    value = float(text)
    mantissa = re.split("[eE]", text)[0]
    if "." not in mantissa and value.is_integer() and abs(value) < 2**53:
        return int(value)
    return value


def numbers_from_text(value):
    """The config with every text such as "1e-3" or "2E5" replaced by its number, but for
    the paths."""
    if isinstance(value, dict):
        return {k: v if k in TEXT_KEYS else numbers_from_text(v) for k, v in value.items()}
    if isinstance(value, list):
        return [numbers_from_text(v) for v in value]
    if isinstance(value, str) and NUMBER_TEXT.fullmatch(value):
        return number_of(value)
    return value


def descendants(error):
    found = [error]
    for sub in error.context or []:
        found += descendants(sub)
    return found


def schema_error_text(error):
    """One line for a jsonschema error: where in the config, then what is wrong. Of the
    alternatives of a oneOf or anyOf, the one that went deepest into the config is named,
    by the description of the closest alternative that has one."""
    deepest = max(descendants(error), key=lambda e: len(e.absolute_path))
    shown, message = deepest, deepest.message
    step = deepest
    while step is not None:
        if step.validator in ("oneOf", "anyOf") and "description" in step.schema:
            shown = step
            message = f"{step.instance!r} is not valid: give {step.schema['description']}"
            break
        step = step.parent
    where = ".".join(str(p) for p in shown.absolute_path) or "the config"
    return f"{where}: {message}"


def validate(config):
    """Checks the config against the schema and fills in its defaults (in place). The model
    entries stay as written: a switch left out takes its default where it is read, so a
    config without switches runs as one from before they existed."""
    from snakemake.exceptions import WorkflowError
    from snakemake.utils import validate as schema_validate
    import jsonschema

    written = copy.deepcopy(config.get("models"))
    try:
        schema_validate(config, SCHEMA, set_default=True)
    except WorkflowError as error:
        # The error of the schema is the one being handled when snakemake raised its own.
        cause = error.__context__
        if not isinstance(cause, jsonschema.exceptions.ValidationError):
            raise
        raise study.ConfigError(schema_error_text(cause)) from None
    config["models"] = written


def with_shared_priors(config):
    """Each model's entry: the shared priors of the parameters it draws, the default priors
    of its hyperparameters that neither block gives, then its own keys."""
    shared = config.get("priors") or {}
    result = dict(config)
    result["models"] = {}
    for model, own in config["models"].items():
        own = own or {}
        wanted = heterogeneity.prior_names(heterogeneity.variant(model, own))
        entry = {name: copy.deepcopy(shared[name]) for name in wanted if name in shared}
        entry.update({name: copy.deepcopy(prior) for name, prior in
                      heterogeneity.DEFAULT_PRIORS.items()
                      if name in wanted and name not in entry and name not in own})
        entry.update(own)
        result["models"][model] = entry
    return result


def prepared(config):
    """The config as the workflow runs it, or study.ConfigError saying what is wrong."""
    config = numbers_from_text(copy.deepcopy(dict(config)))
    validate(config)
    config = with_shared_priors(config)
    if "chunk_size" not in config:
        config["chunk_size"] = study.default_chunk_size(config)
    return study.check_config(config)
