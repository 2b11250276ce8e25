"""Prints a Markdown table of every key of the study config, read from
workflow/schemas/config.schema.yaml: its path, type (and range), default and description.
`config_keys.py --update README.md` writes the table into a file between the lines
<!-- config-keys: begin --> and <!-- config-keys: end -->, which it keeps."""

import argparse
import sys

import yaml

import schema_defaults

SCHEMA = schema_defaults.SCHEMA
BEGIN = "<!-- config-keys: begin -->"
END = "<!-- config-keys: end -->"


def resolved(node, root):
    """The node with its $ref's keys under its own (a chain of $ref followed)."""
    while "$ref" in node:
        target = root
        for part in node["$ref"].lstrip("#/").split("/"):
            target = target[part]
        node = {**target, **{k: v for k, v in node.items() if k != "$ref"}}
    return node


def number(value):
    return f"{value:,}" if isinstance(value, int) and not isinstance(value, bool) else str(value)


def alternatives(words):
    """a, b or c."""
    words = list(dict.fromkeys(words))
    return words[0] if len(words) == 1 else ", ".join(words[:-1]) + " or " + words[-1]


def range_text(node):
    low = node.get("minimum", node.get("exclusiveMinimum"))
    high = node.get("maximum")
    if "exclusiveMinimum" in node:
        return f"> {number(low)}" + (f", ≤ {number(high)}" if high is not None else "")
    if low is not None and high is not None:
        return f"{number(low)} to {number(high)}"
    if low is not None:
        return f"≥ {number(low)}"
    return f"≤ {number(high)}" if high is not None else ""


def type_text(node, root):
    """The key's type as a reader writes it, with its range."""
    if "enum" in node:
        return alternatives(f"`{v}`" for v in node["enum"])
    if "const" in node:
        return f"`{node['const']}`"
    if node.get("oneOf") is not None and \
            node.get("oneOf") == root.get("definitions", {}).get("prior", {}).get("oneOf"):
        return "prior"
    if "oneOf" in node or "anyOf" in node:
        words = []
        for option in node.get("oneOf", node.get("anyOf")):
            option = resolved(option, root)
            kinds = option.get("type")
            words += kinds if isinstance(kinds, list) else [type_text(option, root)]
        return alternatives(words)
    kinds = node.get("type")
    if isinstance(kinds, list):
        return alternatives(kinds)
    if kinds == "array":
        items = node.get("items", {})
        if isinstance(items, dict):
            item = resolved(items, root)
            kind, bounds = type_text({"type": item.get("type")}, root), range_text(item)
            if node.get("minItems") == node.get("maxItems") and "minItems" in node:
                text = "[" + ", ".join([kind] * node["minItems"]) + "]"
                return f"{text}, each {bounds}" if bounds else text
            return f"list of {type_text(item, root)}"
        return "list"
    if kinds == "object":
        return "mapping"
    text = kinds or "any"
    bounds = range_text(node)
    return f"{text}, {bounds}" if bounds else text


def default_text(node):
    if "default" not in node:
        return ""
    value = node["default"]
    if value is None:
        return "null"
    if isinstance(value, bool):
        return "true" if value else "false"
    if value == {}:
        return "{}"
    return str(value)


def branches(node, root):
    """The mappings among a key's alternatives, each resolved."""
    options = [resolved(o, root) for o in node.get("oneOf", node.get("anyOf", []))]
    return [o for o in options if o.get("type") == "object" or "properties" in o]


def rows(node, root, path):
    """(path, type, default, description) of a key and of every key beneath it."""
    node = resolved(node, root)
    yield path, type_text(node, root), default_text(node), node.get("description", "")
    children = {}
    for branch in [node] + branches(node, root):
        for name, child in branch.get("properties", {}).items():
            children.setdefault(name, child)
    for name, child in children.items():
        yield from rows(child, root, f"{path}.{name}")
    if isinstance(node.get("additionalProperties"), dict):
        entry = resolved(node["additionalProperties"], root)
        yield from rows(entry, root, f"{path}.NAME")
    if node.get("type") == "array" and isinstance(node.get("items"), dict):
        item = resolved(node["items"], root)
        for name, child in item.get("properties", {}).items():
            yield from rows(child, root, f"{path}[].{name}")


def key_rows(schema):
    for name, child in schema["properties"].items():
        yield from rows(child, schema, name)


def cell(text):
    return " ".join(str(text).split()).replace("|", "\\|")


def table(schema):
    lines = ["| key | type | default | description |", "|---|---|---|---|"]
    for path, kind, default, description in key_rows(schema):
        default = f"`{cell(default)}`" if default else ""
        lines.append(f"| `{path}` | {cell(kind)} | {default} | {cell(description)} |")
    return "\n".join(lines) + "\n"


def with_table(text, rendered):
    """The text with the table between its markers replaced."""
    if text.count(BEGIN) != 1 or text.count(END) != 1 or text.index(BEGIN) > text.index(END):
        raise ValueError(f"expected one line {BEGIN} before one line {END}")
    head, rest = text.split(BEGIN, 1)
    _, tail = rest.split(END, 1)
    return f"{head}{BEGIN}\n{rendered}{END}{tail}"


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--schema", default=SCHEMA)
    parser.add_argument("--update", metavar="FILE", help="write the table into FILE")
    args = parser.parse_args(argv)
    with open(args.schema) as f:
        rendered = table(yaml.safe_load(f))
    if not args.update:
        sys.stdout.write(rendered)
        return 0
    with open(args.update) as f:
        text = f.read()
    try:
        updated = with_table(text, rendered)
    except ValueError as error:
        print(f"config_keys.py: {args.update}: {error}", file=sys.stderr)
        return 1
    with open(args.update, "w") as f:
        f.write(updated)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
