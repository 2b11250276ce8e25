"""One chunk of a study: its input files (run description, slice of the prior table) and
its sample stream, simulated by scrm replicate by replicate and written to standard output.

Usage: simulate.py prepare CONFIG_JSON MODEL CHUNK PRIOR_TABLE CHUNK_DIR
       simulate.py stream CONFIG_JSON MODEL CHUNK CHUNK_DIR SCRM [PARAMS_TSV] > samples

With PARAMS_TSV (a table of params.tsv's layout) the replicates and their parameters are the
rows of that table instead of the chunk's prior draws."""

import json
import subprocess
import sys

import models
import seeds
import study

PRIOR_HEADER = "star prop "
MAX_LINE = 9996  # longest line, without its line feed, that the sample readers take whole


class SimulationError(Exception):
    pass


def prior_rows(text):
    """The "* value" rows of a prior table, in replicate order."""
    lines = text.split("\n")
    if lines[0] != PRIOR_HEADER:
        raise SimulationError(f"prior table: first line {lines[0]!r}, expected {PRIOR_HEADER!r}")
    if lines[-1] != "":
        raise SimulationError("prior table: the last row has no line feed")
    rows = lines[1:-1]
    for i, row in enumerate(rows):
        if not row.startswith("* "):
            raise SimulationError(f"prior table: row {i} is {row!r}, expected '* value'")
    return rows


def slice_prior(text, replicates, total):
    """The prior table of the chunk's replicates (global indices), with its header."""
    rows = prior_rows(text)
    if len(rows) != total:
        raise SimulationError(f"prior table: {len(rows)} rows for the {total} replicates of the study")
    return PRIOR_HEADER + "\n" + "".join(rows[r] + "\n" for r in replicates)


def locus_groups(loci):
    """Loci that one scrm call simulates together (same sizes, length and scale factors),
    each group in locus order, the groups ordered by their first locus."""
    groups = {}
    for i, locus in enumerate(loci):
        key = tuple(locus[k] for k in study.LOCUS_KEYS)
        groups.setdefault(key, []).append(i)
    return list(groups.values())


def split_blocks(output):
    """The blocks of an ms-format output: for each "//" line, the lines after it up to the
    next empty line."""
    blocks, current = [], None
    for line in output.split("\n"):
        if line.startswith("//"):
            current = []
            blocks.append(current)
        elif current is not None:
            if line == "":
                current = None
            else:
                current.append(line)
    return blocks


def check_block(block, locus, where):
    """A block as the sample readers need it: segsites, then positions and nA + nB
    haplotypes of one 0 or 1 per segregating site, no more segregating sites than the locus
    has sites (spstats would drop the others), no line longer than the readers take."""
    if not block or not block[0].startswith("segsites: "):
        raise SimulationError(f"{where}: block without a segsites line")
    segsites = int(block[0][len("segsites: "):])
    if segsites == 0:
        return block[:1]
    if len(block) != 2 + locus["nA"] + locus["nB"]:
        raise SimulationError(f"{where}: {len(block)} lines in a block of {segsites} segregating"
                              f" sites and {locus['nA']} + {locus['nB']} sequences")
    if segsites > locus["length"]:
        raise SimulationError(f"{where}: {segsites} segregating sites at a locus of"
                              f" {locus['length']} sites; lower theta or use longer loci")
    for line in block:
        if len(line) > MAX_LINE:
            raise SimulationError(f"{where}: a line of {len(line)} characters, longer than the"
                                  f" {MAX_LINE} that spstats reads; use shorter loci or a lower theta")
    for line in block[2:]:
        if len(line) != segsites or line.strip("01"):
            raise SimulationError(f"{where}: a haplotype is not {segsites} characters 0 or 1")
    return block


def run_scrm(scrm, args, where):
    done = subprocess.run([scrm] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if done.returncode != 0:
        raise SimulationError(f"{where}: scrm {' '.join(args)} failed: {done.stderr.strip()}")
    return done.stdout


def replicate_text(config, model, replicate, params, scrm):
    """The blocks of every locus of one replicate, in locus order, each after an empty line."""
    loci = config["loci"]
    bodies = [None] * len(loci)
    for group in locus_groups(loci):
        first = group[0]
        args = models.scrm_arguments(model, loci[first], params, len(group),
                                     seeds.scrm_seed(config["seed"], replicate, first))
        where = f"replicate {replicate}, loci {group}"
        blocks = split_blocks(run_scrm(scrm, args, where))
        if len(blocks) != len(group):
            raise SimulationError(f"{where}: scrm gave {len(blocks)} blocks for {len(group)} loci")
        for locus, block in zip(group, blocks):
            bodies[locus] = check_block(block, loci[locus], where)
    parts = []
    for locus, body in zip(loci, bodies):
        parts.append("\n" + models.slash_line(model, locus, params) + "\n")
        parts.append("".join(line + "\n" for line in body))
    return "".join(parts)


def params_table(config, model, replicates):
    """Header and rows of the chunk's parameter table, and the parameters per replicate."""
    names = models.parameter_names(model)
    drawn = [study.draw_parameters(config, model, r) for r in replicates]
    lines = ["replicate\t" + "\t".join(names)]
    lines += [str(r) + "\t" + "\t".join(models.format_value(p[n]) for n in names)
              for r, p in zip(replicates, drawn)]
    return "\n".join(lines) + "\n", drawn


def given_params(text, model):
    """The replicates and parameters of a given table in params.tsv's layout."""
    lines = text.split("\n")
    if lines[-1] == "":
        lines.pop()
    names = models.parameter_names(model)
    if not lines or lines[0].split("\t") != ["replicate"] + names:
        raise SimulationError(f"parameter table: header is not the one of model {model}")
    replicates, drawn = [], []
    for i, line in enumerate(lines[1:]):
        cells = line.split("\t")
        try:
            replicates.append(int(cells[0]))
            values = [float(c) for c in cells[1:]]
        except ValueError:
            raise SimulationError(f"parameter table: row {i} is not numbers")
        if len(values) != len(names):
            raise SimulationError(f"parameter table: row {i} has {len(values)} values for {len(names)} parameters")
        drawn.append(dict(zip(names, values)))
    return replicates, drawn


def chunk_replicates(config, model, chunk):
    chunks = study.chunk_ranges(config, model)
    if not 0 <= chunk < len(chunks):
        raise SimulationError(f"model {model} has no chunk {chunk}")
    return chunks[chunk]


def prepare(config, model, chunk, prior_path, chunk_dir):
    replicates = chunk_replicates(config, model, chunk)
    with open(prior_path) as f:
        prior = slice_prior(f.read(), replicates, study.total_replicates(config))
    with open(f"{chunk_dir}/prop", "w") as f:
        f.write(prior)
    with open(f"{chunk_dir}/spinput.txt", "w") as f:
        f.write(study.run_description(config["loci"], len(replicates), "/dev/stdin"))


def stream(config, model, chunk, chunk_dir, scrm, out, given=None):
    if given is None:
        replicates = chunk_replicates(config, model, chunk)
        table, drawn = params_table(config, model, replicates)
    else:
        table = given
        replicates, drawn = given_params(given, model)
    with open(f"{chunk_dir}/params.tsv", "w") as f:
        f.write(table)
    for replicate, params in zip(replicates, drawn):
        out.write(replicate_text(config, model, replicate, params, scrm))
    out.flush()


def main(argv):
    try:
        with open(argv[2]) as f:
            config = json.load(f)
        model, chunk = argv[3], int(argv[4])
        if argv[1] == "prepare":
            prepare(config, model, chunk, argv[5], argv[6])
        elif argv[1] == "stream":
            given = None
            if len(argv) > 7:
                with open(argv[7]) as f:
                    given = f.read()
            stream(config, model, chunk, argv[5], argv[6], sys.stdout, given)
        else:
            raise SimulationError(f"unknown step {argv[1]}")
    except (SimulationError, OSError) as error:
        print(f"simulate.py: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
