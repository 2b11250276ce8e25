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
import json
import os
import subprocess
import sys

import errors
import formats
import ms_blocks
import study_loci


def observed_stream(text, loci):
    blocks = ms_blocks.split_blocks(text)
    if len(blocks) != len(loci):
        raise errors.SimulationError(f"observed data: {len(blocks)} blocks for {len(loci)} loci")
    parts = []
    for i, (block, locus) in enumerate(zip(blocks, loci)):
        body = ms_blocks.check_block(block, locus,
                                    f"observed data, locus {study_loci.locus_label(loci, i)}")
        parts.append("\n// " + " ".join(["0"] * 12) + "\n" + "".join(l + "\n" for l in body))
    return "".join(parts)


def run(command, out, stdout_name):
    """Runs a program in the folder, its standard output to a file (a name in the folder, or
    a path)."""
    with open(os.path.join(out, stdout_name), "w") as f:
        done = subprocess.run(command, cwd=out, stdout=f, stderr=subprocess.PIPE, text=True)
    if done.returncode != 0:
        raise errors.SimulationError(f"{' '.join(command)} in {out} failed (status"
                                       f" {done.returncode}): {done.stderr.strip()}")


def spectra_in_locus_order(texts, groups):
    """The spectrum lines of kelvar's runs, one run a group of loci, in locus order."""
    lines = {}
    for text, (_, _, members) in zip(texts, groups):
        found = text.split("\n")[:-1]
        if len(found) != len(members):
            raise errors.SimulationError(f"kelvar gave {len(found)} spectra for {len(members)} loci")
        lines.update(zip(members, found))
    return "".join(lines[i] + "\n" for i in range(len(lines)))


def run_programs(config, text, out, bin_dir, stats, spectra):
    """spstats on the observed sample, its table moved to `stats`, and kelvar on the blocks of
    each group of loci of one pair of sample sizes (proportion 0, so nothing is
    misoriented), their spectra to `spectra`."""
    run([f"{bin_dir}/spstats", "spinput.txt", "spoutput.txt"], out, "spstats.log")
    table = os.path.join(out, "ABCstat.txt")
    if os.path.abspath(table) != os.path.abspath(stats):
        os.replace(table, stats)
    groups = study_loci.size_groups(config["loci"])
    if len(groups) == 1:
        na, nb, members = groups[0]
        run([f"{bin_dir}/kelvar", "A", "B", str(na), str(nb), str(len(members)), "samples.ms",
             "1"], out, os.path.abspath(spectra))
        return
    blocks = text.split("\n//")
    texts = []
    for g, (na, nb, members) in enumerate(groups):
        with open(f"{out}/samples.{g}.ms", "w") as f:
            f.write("".join("\n//" + blocks[1 + i] for i in members))
        run([f"{bin_dir}/kelvar", "A", "B", str(na), str(nb), str(len(members)),
             f"samples.{g}.ms", "1"], out, f"spectra.{g}.txt")
        with open(f"{out}/spectra.{g}.txt") as f:
            texts.append(f.read())
    with open(spectra, "w") as f:
        f.write(spectra_in_locus_order(texts, groups))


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
        with open(args.config) as f:
            config = json.load(f)
        with open(args.samples) as f:
            text = observed_stream(f.read(), config["loci"])
        out = os.path.dirname(args.out_stats) or "."
        with open(f"{out}/samples.ms", "w") as f:
            f.write(text)
        with open(f"{out}/prop", "w") as f:
            f.write(formats.PRIOR_HEADER + "\n* 0\n")
        with open(f"{out}/spinput.txt", "w") as f:
            f.write(formats.run_description(config["loci"], 1, "samples.ms"))
        run_programs(config, text, out, args.bin, args.out_stats, args.out_spectra)
    except (errors.SimulationError, OSError, ValueError) as error:
        print(f"observed_stats.py: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
