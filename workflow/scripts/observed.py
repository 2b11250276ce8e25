"""Prepares an observed dataset (an ms-format file of one replicate, its loci in the order of
the config) for spstats and kelvar: checks every block against its locus and writes the
blocks with a "//" line of twelve zeros, in a folder with its run description and a prop
of 0 (observed data are not misoriented on purpose).

Usage: observed.py CONFIG_JSON MS_FILE OUT_DIR"""

import json
import sys

import simulate
import study


def observed_stream(text, loci):
    blocks = simulate.split_blocks(text)
    if len(blocks) != len(loci):
        raise simulate.SimulationError(f"observed data: {len(blocks)} blocks for {len(loci)} loci")
    parts = []
    for i, (block, locus) in enumerate(zip(blocks, loci)):
        body = simulate.check_block(block, locus, f"observed data, locus {i}")
        parts.append("\n// " + " ".join(["0"] * 12) + "\n" + "".join(l + "\n" for l in body))
    return "".join(parts)


def main(argv):
    try:
        with open(argv[1]) as f:
            config = json.load(f)
        with open(argv[2]) as f:
            text = observed_stream(f.read(), config["loci"])
        out = argv[3]
        with open(f"{out}/samples.ms", "w") as f:
            f.write(text)
        with open(f"{out}/prop", "w") as f:
            f.write(simulate.PRIOR_HEADER + "\n* 0\n")
        with open(f"{out}/spinput.txt", "w") as f:
            f.write(study.run_description(config["loci"], 1, "samples.ms"))
    except (simulate.SimulationError, OSError, ValueError) as error:
        print(f"observed.py: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
