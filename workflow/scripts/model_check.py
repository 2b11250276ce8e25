"""A first check of the reference tables: leave-one-out model choice by plain rejection
(leave_one_out.py). Replicates drawn from each model serve in turn as pseudo-observed data;
the nearest replicates of all the others (Euclidean distance on statistics scaled by their
median absolute deviation) vote for their model. The tables are read once, into a temporary
file of their statistics beside the output, and measured from there a column or a block of
rows at a time, so that memory does not grow with the number of tables.

Usage: model_check.py --seed STUDY_SEED --pods PODS --tolerance TOLERANCE --out OUT_TSV TABLE...
The account of the check, with the confusion table, goes to standard output."""

import argparse
import os
import sys

import formats
import leave_one_out
import table_columns


def confusion_tsv(table, models):
    lines = ["true\t" + "\t".join(models)]
    lines += [t + "\t" + "\t".join(str(table[t][p]) for p in models) for t in models]
    return "\n".join(lines) + "\n"


def account(found, tolerance, text):
    """What the check prints: the statistics and replicates it left out, then the confusion
    table and each model's replicates classified correctly."""
    lines = []
    if found.undefined:
        lines.append("statistics left out (not finite in any replicate):"
                     f" {', '.join(found.undefined)}")
    if found.shared:
        lines.append("statistics left out (median absolute deviation 0: at least half of the"
                     f" replicates share one value): {', '.join(found.shared)}")
    if found.rows_left_out:
        lines.append(f"replicates left out (statistics not finite): {found.rows_left_out}")
    lines.append(f"leave-one-out rejection, nearest {tolerance:.0%}: true model by predicted model")
    lines.append(text.rstrip("\n"))
    for t in found.models:
        n = sum(found.table[t].values())
        lines.append(f"{t}: {found.table[t][t]} of {n} classified correctly")
    return "\n".join(lines) + "\n"


def parse_arguments(argv):
    parser = argparse.ArgumentParser(prog="model_check.py", description="Leave-one-out model choice"
                                     " by rejection on the reference tables.")
    parser.add_argument("--seed", required=True, type=int, metavar="STUDY_SEED")
    parser.add_argument("--pods", required=True, type=int, metavar="PODS")
    parser.add_argument("--tolerance", required=True, type=float, metavar="TOLERANCE")
    parser.add_argument("--out", required=True, metavar="OUT_TSV")
    parser.add_argument("tables", nargs="+", metavar="TABLE")
    return parser.parse_args(argv)


def run(seed, pods, tolerance, out, paths):
    """Checks the tables, writes the confusion table to `out` and the account to standard
    output."""
    # The tables' columns wait on disk beside the output, not in memory.
    spilled = table_columns.Spilled(paths, formats.STATISTICS,
                                    os.path.dirname(os.path.abspath(out)))
    try:
        found = leave_one_out.check(spilled, seed, pods, tolerance)
    finally:
        spilled.close()
    text = confusion_tsv(found.table, found.models)
    with open(out, "w") as f:
        f.write(text)
    print(account(found, tolerance, text), end="")


def main(argv):
    args = parse_arguments(argv[1:])
    try:
        run(args.seed, args.pods, args.tolerance, args.out, args.tables)
    except (leave_one_out.CheckRefused, ValueError, OSError) as error:
        print(f"model_check.py: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
