"""The study's summary: one row per model with its replicates and the replicates that have a
locus with more segregating sites than sites, from the summaries the table merges wrote.

Usage: summary.py --out SUMMARY MODEL_SUMMARY..."""

import argparse
import sys

COLUMNS = ["model", "replicates", "saturated"]


def summary_values(text, where):
    """The key and value lines of one model's summary."""
    values = {}
    for line in text.split("\n")[:-1]:
        key, _, value = line.partition("\t")
        values[key] = value
    if not text.endswith("\n") or set(values) != set(COLUMNS):
        raise ValueError(f"{where}: not a complete model summary")
    return values


def parse_arguments(argv):
    parser = argparse.ArgumentParser(prog="summary.py", description="The study's summary of"
                                     " the models' summaries, one row per model.")
    parser.add_argument("--out", required=True, metavar="SUMMARY")
    parser.add_argument("summaries", nargs="+", metavar="MODEL_SUMMARY")
    return parser.parse_args(argv)


def main(argv):
    args = parse_arguments(argv[1:])
    try:
        rows = []
        for path in args.summaries:
            with open(path) as f:
                values = summary_values(f.read(), path)
            rows.append("\t".join(values[c] for c in COLUMNS))
        with open(args.out, "w") as f:
            f.write("\t".join(COLUMNS) + "\n" + "".join(r + "\n" for r in rows))
    except (OSError, ValueError) as error:
        print(f"summary.py: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
