"""A study's config file read as snakemake reads it (JSON, else YAML), refusing what
snakemake would read otherwise than written or not at all, each with the file and line: a
key given twice in one mapping (YAML and JSON keep only the last), a file that is not
UTF-8, JSON or YAML, an empty file, and a file that is not a mapping of keys. Merge keys
(`<<: *shared`) merge as YAML says: the keys of the mapping itself override those merged.
Run alone, `config_file.py CONFIG` prints the first fault as FILE:LINE: ... and exits 1."""

import collections.abc
import json
import sys

import yaml

MERGE_TAG = "tag:yaml.org,2002:merge"


class ConfigFileError(Exception):
    pass


class StrictLoader(yaml.SafeLoader):
    """The safe loader, refusing a mapping that gives a key twice."""


def _mapping_without_repeats(loader, node, deep=False):
    seen = {}
    for key_node, _ in node.value:
        if key_node.tag == MERGE_TAG:
            continue
        key = loader.construct_object(key_node, deep=deep)
        line = key_node.start_mark.line + 1
        if not isinstance(key, collections.abc.Hashable):
            break  # the mapping's construction refuses it, with its line
        if key in seen:
            raise ConfigFileError(f"{line}: key {key!r} given twice (lines {seen[key]} and"
                                  f" {line}); YAML would keep only the last")
        seen[key] = line
    return loader.construct_mapping(node, deep=deep)


StrictLoader.add_constructor(yaml.resolver.BaseResolver.DEFAULT_MAPPING_TAG,
                             _mapping_without_repeats)


def _json_object(pairs):
    """A JSON object, or ValueError when it gives a key twice: the file is then read as
    YAML, which finds the key and its lines."""
    if len({key for key, _ in pairs}) != len(pairs):
        raise ValueError("a key given twice")
    return dict(pairs)


def yaml_fault(error, text):
    """"LINE: what a YAML error says", on one line; a fault at the end of the text is on
    its last line."""
    problem, context = getattr(error, "problem_mark", None), getattr(error, "context_mark", None)
    last = max(1, len(text.rstrip("\n").split("\n")))
    line = min(last, (problem or context).line + 1) if problem or context else 1
    words = []
    if getattr(error, "context", None):
        start = f" from line {context.line + 1}" if context and context.line + 1 != line else ""
        words.append(error.context + start)
    if getattr(error, "problem", None):
        words.append(error.problem)
    return f"{line}: not valid YAML: {' '.join('; '.join(words or [str(error)]).split())}"


def parsed(text):
    """The value of a config text and the line where it starts, or ConfigFileError with
    "LINE: what is wrong"."""
    try:
        return json.loads(text, object_pairs_hook=_json_object), 1
    except ValueError:
        pass
    try:
        node = yaml.compose(text, Loader=StrictLoader)
        if node is None:
            return None, 1
        return yaml.load(text, Loader=StrictLoader), node.start_mark.line + 1
    except yaml.YAMLError as error:
        raise ConfigFileError(yaml_fault(error, text))


def decoded(data):
    """The text of a file's bytes, which snakemake reads as UTF-8."""
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError as error:
        line = data[:error.start].count(b"\n") + 1
        raise ConfigFileError(f"{line}: not UTF-8 text (byte {error.start + 1} of the file)")


def read(path):
    """The mapping of a config file, or ConfigFileError naming the file and line."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as error:
        raise ConfigFileError(f"{path}: cannot read the config: {error.strerror}")
    try:
        value, line = parsed(decoded(data))
    except ConfigFileError as error:
        raise ConfigFileError(f"{path}:{error}")
    if value is None:
        raise ConfigFileError(f"{path}:1: the config is empty; give its keys, one per line"
                              " (seed: ..., models: ...)")
    if not isinstance(value, dict):
        kind = "a list" if isinstance(value, list) else f"the single value {value!r}"
        raise ConfigFileError(f"{path}:{line}: the config is {kind}; give a mapping of its"
                              " keys, one per line (seed: ..., models: ...)")
    return value


def main(argv):
    if len(argv) != 2:
        print("usage: config_file.py CONFIG", file=sys.stderr)
        return 2
    try:
        read(argv[1])
    except ConfigFileError as error:
        print(error, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
