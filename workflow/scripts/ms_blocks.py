"""The blocks of an ms-format sample stream, as scrm writes them and the observed data
come: split at their "//" lines and checked as the sample readers need them."""

import re

import errors


def split_blocks(output):
    """The blocks of an ms-format output: for each "//" line, the lines after it up to the
    next empty line or "//" line."""
    blocks = []
    for part in ("\n" + output).split("\n//")[1:]:
        lines = part.split("\n")[1:]
        if "" in lines:
            del lines[lines.index(""):]
        blocks.append(lines)
    return blocks


def check_block(block, locus, where):
    """A block as the sample readers need it: segsites, then positions and nA + nB
    haplotypes of one 0 or 1 per segregating site. A block may have more segregating sites
    than the locus has sites (spstats then uses the first ones, as it reads any block)."""
    if not block or not block[0].startswith("segsites: "):
        raise errors.SimulationError(f"{where}: block without a segsites line")
    if not re.fullmatch("[0-9]+", block[0][len("segsites: "):]):
        raise errors.SimulationError(f"{where}: the line {block[0]!r} does not give a number of"
                              " segregating sites")
    segsites = int(block[0][len("segsites: "):])
    if segsites == 0:
        return block[:1]
    if len(block) != 2 + locus["nA"] + locus["nB"]:
        raise errors.SimulationError(f"{where}: {len(block)} lines in a block of {segsites} segregating"
                              f" sites and {locus['nA']} + {locus['nB']} sequences")
    haplotypes = block[2:]
    text = "".join(haplotypes)
    if set(map(len, haplotypes)) != {segsites} or text.count("0") + text.count("1") != len(text):
        raise errors.SimulationError(f"{where}: a haplotype is not {segsites} characters 0 or 1")
    return block


def block_segsites(block):
    return int(block[0][len("segsites: "):])
