"""A study config as its user wrote it, made ready for the checks: its file read as
written (config_file: keys given twice refused, merge keys merged), numbers that YAML 1.1
reads as text (1e-3, 2E5, and those inside the lists of a `--config` override) made
numbers, keys the schema does not know named however deep with the keys it knows there,
the schema's defaults filled in (but for the switches of the models, which stay as
written), and every model given its priors from the shared `priors:` block unless it gives
its own, and the default priors of its hyperparameters where neither gives one."""

import copy
import re

import config_file
import heterogeneity
import inference_config
import levels_config
import model_grid
import schema_defaults
import study
from errors import ConfigError

SCHEMA = schema_defaults.SCHEMA
NUMBER_TEXT = re.compile(r"[-+]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?")
TEXT_KEYS = ("scrm", "bin_dir", "observed")  # paths, kept as written


def check_no_repeated_keys(path):
    """Reads the config file only to refuse what snakemake would read otherwise than
    written: a key given twice in one mapping (merge keys merge), with the file and line."""
    try:
        config_file.read(path)
    except config_file.ConfigFileError as error:
        raise ConfigError(str(error))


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




def alternatives(schema, root):
    """A schema and those of its oneOf, anyOf and allOf, resolved, however nested."""
    schema = schema_defaults.resolved(schema, root)
    found = [schema]
    for key in ("oneOf", "anyOf", "allOf"):
        for branch in schema.get(key, []):
            found += alternatives(branch, root)
    return found


def unknown_key(value, schema, root, path=()):
    """The first key of the value, however deep, that its schema does not know, as (its
    path, the keys known there), or None. A mapping of several alternatives (the observed
    data's) knows the keys of all of them."""
    branches = alternatives(schema, root)
    if isinstance(value, dict):
        mappings = [b for b in branches if "properties" in b or "additionalProperties" in b]
        known = list(dict.fromkeys(k for b in mappings for k in b.get("properties", {})))
        closed = bool(mappings) and all(b.get("additionalProperties") is False for b in mappings)
        for key, item in value.items():
            inner = [b["properties"][key] for b in mappings if key in b.get("properties", {})]
            inner += [b["additionalProperties"] for b in mappings
                      if isinstance(b.get("additionalProperties"), dict)]
            if not inner and closed:
                return path + (key,), known
            found = unknown_key(item, inner[0], root, path + (key,)) if inner else None
            if found:
                return found
    elif isinstance(value, list):
        items = [b["items"] for b in branches if isinstance(b.get("items"), dict)]
        for i, item in enumerate(value if items else []):
            found = unknown_key(item, items[0], root, path + (i,))
            if found:
                return found
    return None


def check_known_keys(config, root):
    found = unknown_key(config, root, root)
    if found:
        path, known = found
        raise ConfigError(f"{'.'.join(str(p) for p in path)}: unknown key (known:"
                          f" {', '.join(known)})")


def alternative_errors(error):
    """The errors of a oneOf or anyOf, grouped by alternative, without the alternatives of
    another type than the value."""
    groups = {}
    for sub in error.context or []:
        groups.setdefault(sub.relative_schema_path[0], []).append(sub)
    return [g for g in groups.values()
            if not any(e.validator == "type" and e.absolute_path == error.absolute_path
                       for e in g)]


def closest(error):
    """The error to name: a mapping that no alternative of a oneOf or anyOf takes is told
    by the alternative of its type that it misses least (the fewest errors, then the
    deepest), the error of that one; other values are told whole."""
    if error.validator not in ("oneOf", "anyOf") or not isinstance(error.instance, dict):
        return error
    fitting = alternative_errors(error)
    if not fitting:
        return error
    best = min(fitting, key=lambda g: (len(g), -max(len(e.absolute_path) for e in g)))
    return closest(max(best, key=lambda e: len(e.absolute_path)))


def schema_error_text(error):
    """One line for a jsonschema error: where in the config, then what is wrong. A value
    that no alternative of a oneOf or anyOf takes is named whole, with the description of
    the alternatives; a mapping, by its entry that is wrong (closest)."""
    shown = closest(error)
    message = shown.message
    if shown.validator in ("oneOf", "anyOf") and "description" in shown.schema:
        message = f"{shown.instance!r} is not valid: give {shown.schema['description']}"
    where = ".".join(str(p) for p in shown.absolute_path) or "the config"
    return f"{where}: {message}"


def validate(config):
    """Checks the config against the schema, then fills in its defaults (in place): a
    value of the wrong type is refused before snakemake's filling of defaults meets it.
    The model entries stay as written: a switch left out takes its default where it is
    read, so a config without switches runs as one from before they existed."""
    from snakemake.utils import validate as fill_defaults
    import jsonschema

    schema = schema_defaults.document()
    check_known_keys(config, schema)
    error = next(iter(jsonschema.Draft7Validator(schema).iter_errors(config)), None)
    if error is not None:
        raise ConfigError(schema_error_text(error))
    written = copy.deepcopy(config.get("models"))
    fill_defaults(config, SCHEMA, set_default=True)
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
    """The config as the workflow runs it, or ConfigError saying what is wrong."""
    config = numbers_from_text(copy.deepcopy(dict(config)))
    validate(config)
    config = with_shared_priors(levels_config.checked(model_grid.expanded(config)))
    if "chunk_size" not in config:
        config["chunk_size"] = study.default_chunk_size(config)
    study.check_config(config)
    inference_config.check_inference(config)
    return config
