"""Merges the chunks of one model into its reference table and its table of spectra,
checking that every chunk holds one complete row per replicate (an incomplete last row,
as a killed program may leave, is refused). The table merge also counts the replicates
with a locus of more segregating sites than sites, writes the model's summary, and fails
when they are more than the config's max_saturated fraction of the model's replicates.
Both merges read the chunks a line at a time and write each row as it is made, so that
their memory does not grow with the replicates (chunk_merge.py reads and checks the
chunks); they write to OUT.part and rename it to OUT once every chunk has been read, so
that a refused merge leaves no output.

Usage: merge.py table --config CONFIG_JSON --model MODEL --out-table OUT --out-summary SUMMARY
           CHUNK_DIR...
       merge.py spectra --config CONFIG_JSON --model MODEL --out OUT CHUNK_DIR...
       merge.py spectra --config CONFIG_JSON --model observed --out OUT OBSERVED_DIR"""

import argparse
import contextlib
import os
import sys

import chunk_merge
import study_object
from errors import TableError


def summary_text(model, total, saturated):
    return f"model\t{model}\nreplicates\t{total}\nsaturated\t{saturated}\n"


def write_file(path, lines):
    """Writes the lines to PATH.part, renamed to PATH once all are written; a refusal
    removes PATH.part."""
    part = path + ".part"
    try:
        with open(part, "w") as f:
            f.writelines(lines)
        os.replace(part, path)
    except BaseException:
        with contextlib.suppress(OSError):
            os.remove(part)
        raise


def merge_table(study, model, out, summary, chunk_dirs):
    """Writes the model's reference table and, once every chunk is read and its saturated
    replicates are within the bound, its summary."""
    def checked_lines():
        yield from chunk_merge.table_lines(study, model, chunk_dirs)
        count = chunk_merge.saturated_count(chunk_merge.chunks_of(study, model, chunk_dirs))
        chunk_merge.check_saturated(study, model, count)
        write_file(summary, [summary_text(model, study.replicates, count)])

    write_file(out, checked_lines())


def parse_arguments(argv):
    parser = argparse.ArgumentParser(prog="merge.py", description="The chunks of a model"
                                     " merged into its reference table or its table of spectra.")
    merges = parser.add_subparsers(dest="merge", required=True, metavar="MERGE")
    table = merges.add_parser("table", help="the reference table and the model's summary")
    table.add_argument("--out-table", required=True, metavar="OUT")
    table.add_argument("--out-summary", required=True, metavar="SUMMARY")
    spectra = merges.add_parser("spectra", help="the table of spectra")
    spectra.add_argument("--out", required=True, metavar="OUT")
    for merge in (table, spectra):
        merge.add_argument("--config", required=True, metavar="CONFIG_JSON")
        merge.add_argument("--model", required=True, metavar="MODEL")
        merge.add_argument("--chunks", metavar="FOLDER",
                           help="the model's chunk folders are FOLDER/0, FOLDER/1, ...")
        merge.add_argument("chunk_dirs", nargs="*", metavar="CHUNK_DIR")
    args = parser.parse_args(argv)
    if bool(args.chunks) == bool(args.chunk_dirs):
        parser.error("give the chunk folders, or the folder of them with --chunks")
    return args


def main(argv):
    args = parse_arguments(argv[1:])
    try:
        study = study_object.load(args.config)
        dirs = (chunk_merge.chunk_dirs_of(study, args.model, args.chunks) if args.chunks
                else args.chunk_dirs)
        if args.merge == "table":
            merge_table(study, args.model, args.out_table, args.out_summary, dirs)
        else:
            write_file(args.out, chunk_merge.spectra_lines(study, args.model, dirs))
    except (TableError, OSError) as error:
        print(f"merge.py: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
