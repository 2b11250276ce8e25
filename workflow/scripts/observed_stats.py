"""Prepares an observed dataset (an ms-format file of one replicate, its loci in the order of
the config) for spstats and kelvar: checks every block against its locus and writes the
blocks with a "//" line of twelve zeros, in a folder with its run description and a prop
of 0 (observed data are not misoriented on purpose).

It then runs spstats and kelvar there (kelvar once per group of loci of one pair of sample
sizes, its spectra put back in locus order). The folder is that of OUT_STATS, spstats's table
of statistics; OUT_SPECTRA receives the spectra.

Usage: observed_stats.py --config CONFIG_JSON --samples MS_FILE --bin BIN_DIR --out-stats OUT_STATS
           --out-spectra OUT_SPECTRA"""

import argparse
import os
import subprocess
import sys

import errors
import formats
import ms_blocks
import size_groups
import study_object


def observed_pieces(text, loci):
    """The block of each locus (study_object.Locus) of the observed sample, checked, with a
    "//" line of twelve zeros."""
    blocks = ms_blocks.split_blocks(text)
    if len(blocks) != len(loci):
        raise errors.SimulationError(f"observed data: {len(blocks)} blocks for {len(loci)} loci")
    parts = []
    for i, (block, locus) in enumerate(zip(blocks, loci)):
        body = ms_blocks.check_block(block, vars(locus),
                                    f"observed data, locus {locus.label(i)}")
        parts.append("\n// " + " ".join(["0"] * 12) + "\n" + "".join(l + "\n" for l in body))
    return parts


def run(command, out, stdout_name):
    """Runs a program in the folder, its standard output to a file (a name in the folder, or
    a path)."""
    with open(os.path.join(out, stdout_name), "w") as f:
        done = subprocess.run(command, cwd=out, stdout=f, stderr=subprocess.PIPE, text=True)
    if done.returncode != 0:
        raise errors.SimulationError(f"{' '.join(command)} in {out} failed (status"
                                       f" {done.returncode}): {done.stderr.strip()}")


def run_programs(study, pieces, out, bin_dir, stats, spectra):
    """spstats on the observed sample, its table moved to `stats`, and kelvar on the blocks
    (`pieces`, a locus each) of each group of loci of one pair of sample sizes (proportion
    0, so nothing is misoriented), their spectra to `spectra`."""
    run([f"{bin_dir}/spstats", "spinput.txt", "spoutput.txt"], out, "spstats.log")
    table = os.path.join(out, "ABCstat.txt")
    if os.path.abspath(table) != os.path.abspath(stats):
        os.replace(table, stats)
    groups = size_groups.of_study(study)
    if len(groups) == 1:
        na, nb, members = groups[0]
        run([f"{bin_dir}/kelvar", "A", "B", str(na), str(nb), str(len(members)), "samples.ms",
             "1"], out, os.path.abspath(spectra))
        return
    texts = []
    for g, group in enumerate(groups):
        with open(f"{out}/samples.{g}.ms", "w") as f:
            f.write(size_groups.group_text(pieces, group))
        run([f"{bin_dir}/kelvar", "A", "B", str(group.nA), str(group.nB),
             str(len(group.members)), f"samples.{g}.ms", "1"], out, f"spectra.{g}.txt")
        with open(f"{out}/spectra.{g}.txt") as f:
            texts.append(f.read())
    with open(spectra, "w") as f:
        f.write(size_groups.in_locus_order(texts, groups))


def parse_arguments(argv):
    parser = argparse.ArgumentParser(prog="observed_stats.py", description="The statistics and"
                                     " spectra of the observed data, as the chunks compute them.")
    parser.add_argument("--config", required=True, metavar="CONFIG_JSON")
    parser.add_argument("--samples", required=True, metavar="MS_FILE")
    parser.add_argument("--bin", required=True, metavar="BIN_DIR")
    parser.add_argument("--out-stats", required=True, metavar="OUT_STATS")
    parser.add_argument("--out-spectra", required=True, metavar="OUT_SPECTRA")
    return parser.parse_args(argv)


def main(argv):
    args = parse_arguments(argv[1:])
    try:
        study = study_object.load(args.config)
        with open(args.samples) as f:
            pieces = observed_pieces(f.read(), study.loci)
        out = os.path.dirname(args.out_stats) or "."
        with open(f"{out}/samples.ms", "w") as f:
            f.write("".join(pieces))
        with open(f"{out}/prop", "w") as f:
            f.write(formats.PRIOR_HEADER + "\n* 0\n")
        with open(f"{out}/spinput.txt", "w") as f:
            f.write(formats.run_description([vars(locus) for locus in study.loci], 1,
                                            "samples.ms"))
        run_programs(study, pieces, out, args.bin, args.out_stats, args.out_spectra)
    except (errors.SimulationError, OSError, ValueError) as error:
        print(f"observed_stats.py: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
