"""The defaults of the study config, read from its schema (workflow/schemas/config.schema.yaml),
which is their only home: the config the workflow runs has them filled in (study_config), and
a step given a config that leaves a key out takes the schema's default for it, as here."""

import os

import yaml

# libyaml's reader where Debian's python3-yaml has it: every step reads the schema at start.
LOADER = getattr(yaml, "CSafeLoader", yaml.SafeLoader)
SCHEMA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "schemas",
                      "config.schema.yaml")


def document(path=SCHEMA):
    """The schema, as a mapping."""
    with open(path) as f:
        return yaml.load(f, Loader=LOADER)


def resolved(schema, root):
    """A schema with its $ref followed (references inside the document)."""
    while "$ref" in schema:
        parts = schema["$ref"].lstrip("#/").split("/")
        schema = root
        for part in parts:
            schema = schema[part]
    return schema


def block_schema(root, keys):
    """The schema of the value at the keys (a key of the config, a key within it...)."""
    schema = resolved(root, root)
    for key in keys:
        schema = resolved(schema["properties"][key], root)
    return schema


def keys(*keys, path=SCHEMA):
    """The keys the schema gives the mapping at `keys` (the config itself for none), in its
    order."""
    root = document(path)
    return list(block_schema(root, keys).get("properties", {}))


def defaults(*keys, path=SCHEMA):
    """The defaults of the keys of the mapping at `keys` (the config itself for none), by key:
    those the schema gives a default."""
    root = document(path)
    properties = block_schema(root, keys).get("properties", {})
    return {key: resolved(schema, root)["default"] for key, schema in properties.items()
            if "default" in resolved(schema, root)}


def setting(config, *keys, path=SCHEMA):
    """The value of the config at the keys (a key, a key within it...), or the schema's
    default of it where the config leaves a key of them out."""
    value = config
    for key in keys:
        if not isinstance(value, dict) or key not in value:
            return defaults(*keys[:-1], path=path)[keys[-1]]
        value = value[key]
    return value
