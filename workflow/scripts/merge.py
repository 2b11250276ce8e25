"""Merges the chunks of one model into its reference table and its table of spectra,
checking that every chunk holds one complete row per replicate (an incomplete last row,
as a killed program may leave, is refused). The table merge also counts the replicates
with a locus of more segregating sites than sites, writes the model's summary, and fails
when they are more than the config's max_saturated fraction of the model's replicates.

Usage: merge.py table CONFIG_JSON MODEL OUT SUMMARY CHUNK_DIR...
       merge.py spectra CONFIG_JSON MODEL OUT CHUNK_DIR...
       merge.py spectra CONFIG_JSON observed OUT OBSERVED_DIR"""

import json
import sys

import simulate
import study

STATISTICS = [
    "bialsites_avg", "bialsites_std", "sf_avg", "sf_std", "sxA_avg", "sxA_std", "sxB_avg",
    "sxB_std", "ss_avg", "ss_std", "Wald_avg", "Wald_std", "piA_avg", "piA_std", "piB_avg",
    "piB_std", "thetaA_avg", "thetaA_std", "thetaB_avg", "thetaB_std", "DtajA_avg",
    "DtajA_std", "DtajB_avg", "DtajB_std", "divAB_avg", "divAB_std", "netdivAB_avg",
    "netdivAB_std", "FST_avg", "FST_std", "corr_pi",
]
ABCSTAT_HEADER = ["dataset"] + STATISTICS

# Values that are not finite, as R reads them.
NOT_FINITE = {"nan": "NaN", "-nan": "NaN", "inf": "Inf", "-inf": "-Inf"}
# Decimals of each statistic: the counts (bialsites to Wald) three, the others seven.
DECIMALS = [3] * 12 + [7] * 19


def statistic_text(cell, decimals):
    """The cell as the table stores it, or None when it is not a value spstats writes."""
    if cell in NOT_FINITE:
        return NOT_FINITE[cell]
    whole, dot, fraction = cell.partition(".")
    if (dot and len(fraction) == decimals and fraction.isdigit()
            and whole.lstrip("-").isdigit()):
        return cell
    return None


class MergeError(Exception):
    pass


def abcstat_rows(text, nreps, where):
    """The statistics of each replicate of an ABCstat.txt: an empty first line, the header,
    then nreps rows numbered 0 to nreps - 1 (no final line feed is needed)."""
    if not text.startswith("\n"):
        raise MergeError(f"{where}: ABCstat.txt does not begin with an empty line")
    lines = text[1:].split("\n")
    if lines[-1] == "":
        lines.pop()
    if lines[0].split("\t") != ABCSTAT_HEADER:
        raise MergeError(f"{where}: ABCstat.txt header is not the one of the 31 statistics")
    rows = lines[1:]
    if len(rows) != nreps:
        raise MergeError(f"{where}: ABCstat.txt has {len(rows)} rows for {nreps} replicates")
    stats = []
    for i, row in enumerate(rows):
        cells = row.split("\t")
        if len(cells) != len(ABCSTAT_HEADER):
            raise MergeError(f"{where}: ABCstat.txt row {i} has {len(cells)} cells, expected {len(ABCSTAT_HEADER)}")
        if cells[0] != str(i):
            raise MergeError(f"{where}: ABCstat.txt row {i} is numbered {cells[0]!r}; rows must run 0..{nreps - 1}")
        texts = [statistic_text(c, d) for c, d in zip(cells[1:], DECIMALS)]
        if None in texts:
            name = STATISTICS[texts.index(None)]
            raise MergeError(f"{where}: ABCstat.txt row {i} has {cells[1 + texts.index(None)]!r} for {name}")
        stats.append(texts)
    return stats


def params_rows(text, config, model, replicates, where):
    """The parameter values of each replicate of the chunk, checked against its indices."""
    lines = text.split("\n")
    if lines[-1] != "":
        raise MergeError(f"{where}: params.tsv does not end with a line feed (its last row is"
                         " incomplete)")
    lines.pop()
    header = ["replicate"] + study.parameter_names(config, model)
    if lines[0].split("\t") != header:
        raise MergeError(f"{where}: params.tsv header is not the one of model {model}")
    rows = [line.split("\t") for line in lines[1:]]
    for row in rows:
        if len(row) != len(header):
            raise MergeError(f"{where}: params.tsv row {row[0]!r} has {len(row)} cells, expected"
                             f" {len(header)}")
    if [r[0] for r in rows] != [str(r) for r in replicates]:
        raise MergeError(f"{where}: params.tsv does not hold replicates {replicates.start}..{replicates.stop - 1}")
    return [r[1:] for r in rows]


def prop_values(text, nreps, where):
    try:
        rows = simulate.prior_rows(text)
    except simulate.SimulationError as error:
        raise MergeError(f"{where}: {error}")
    if len(rows) != nreps:
        raise MergeError(f"{where}: prop has {len(rows)} rows for {nreps} replicates")
    return [row[2:] for row in rows]


def read(path):
    with open(path) as f:
        return f.read()


def chunks_of(config, model, chunk_dirs):
    """The replicates of each chunk folder, in chunk order."""
    chunks = study.chunk_ranges(config, model)
    if len(chunk_dirs) != len(chunks):
        raise MergeError(f"model {model}: {len(chunk_dirs)} chunk folders for {len(chunks)} chunks")
    return zip(chunks, chunk_dirs)


def table_rows(config, model, chunk_dirs):
    """Rows of the model's reference table: model, replicate, parameters, misorientation
    proportion, statistics, in replicate order."""
    rows = []
    for replicates, where in chunks_of(config, model, chunk_dirs):
        params = params_rows(read(f"{where}/params.tsv"), config, model, replicates, where)
        props = prop_values(read(f"{where}/prop"), len(replicates), where)
        stats = abcstat_rows(read(f"{where}/ABCstat.txt"), len(replicates), where)
        for r, p, q, s in zip(replicates, params, props, stats):
            rows.append([model, str(r)] + p + [q] + s)
    return rows


def saturated_replicates(text, replicates, where):
    """The replicates of a chunk's saturated.tsv: those with a locus of more segregating
    sites than sites."""
    lines = text.split("\n")
    if lines[-1] != "" or lines[0] != simulate.SATURATED_HEADER:
        raise MergeError(f"{where}: saturated.tsv is not a complete table of saturated loci")
    found = set()
    for line in lines[1:-1]:
        cells = line.split("\t")
        if len(cells) != 4 or not cells[0].isdigit() or int(cells[0]) not in replicates:
            raise MergeError(f"{where}: saturated.tsv row {line!r} is not one of the chunk's loci")
        found.add(int(cells[0]))
    return found


def saturated_count(chunks):
    """Replicates of the model's chunks that have a locus of more segregating sites than
    sites."""
    return sum(len(saturated_replicates(read(f"{where}/saturated.tsv"), replicates, where))
               for replicates, where in chunks)


def check_saturated(config, model, count):
    """Refuses a model whose saturated replicates exceed max_saturated of its replicates."""
    total = config["replicates"]
    bound = config.get("max_saturated", 0.01)
    if count > bound * total:
        theta = config["models"][model]["theta"]
        raise MergeError(
            f"model {model}: {count} of its {total} replicates ({100 * count / total:.1f} %) have"
            f" a locus with more segregating sites than sites, above max_saturated {bound}:"
            f" the theta prior {theta} reaches values too high for the loci; lower its upper"
            " bound (or lengthen the loci, or raise max_saturated)")


def summary_text(model, total, saturated):
    return f"model\t{model}\nreplicates\t{total}\nsaturated\t{saturated}\n"


def table_header(config, model):
    return ["model", "replicate"] + study.parameter_names(config, model) + ["prop"] + STATISTICS


def tsv(header, rows):
    return "".join("\t".join(cells) + "\n" for cells in [header] + rows)


def spectrum_lines(text, nreps, nloc, ncells, where):
    """The per-locus spectra of a chunk summed over the loci of each replicate."""
    lines = text.split("\n")
    if lines[-1] != "":
        raise MergeError(f"{where}: spectra.txt does not end with a line feed")
    lines.pop()
    if len(lines) != nreps * nloc:
        raise MergeError(f"{where}: spectra.txt has {len(lines)} lines for {nreps} replicates of {nloc} loci")
    sums = []
    for r in range(nreps):
        total = [0] * ncells
        for line in lines[r * nloc:(r + 1) * nloc]:
            cells = line.split()
            if len(cells) != ncells or not all(c.isdigit() for c in cells):
                raise MergeError(f"{where}: a spectrum line of replicate {r} is not {ncells} counts")
            total = [t + int(c) for t, c in zip(total, cells)]
        sums.append(total)
    return sums


def spectrum_header(na, nb):
    """Cell sIJ: sites with I derived copies in species A and J in species B (row-major)."""
    return [f"s{i}_{j}" for i in range(na + 1) for j in range(nb + 1)]


def spectra_rows(config, model, chunk_dirs):
    """Header and rows of the model's spectra; `model` "observed" with one folder reads the
    observed dataset's spectra as replicate 0."""
    loci = config["loci"]
    na, nb = loci[0]["nA"], loci[0]["nB"]
    chunks = [(range(1), chunk_dirs[0])] if model == "observed" else chunks_of(config, model, chunk_dirs)
    rows = []
    for replicates, where in chunks:
        sums = spectrum_lines(read(f"{where}/spectra.txt"), len(replicates), len(loci),
                              (na + 1) * (nb + 1), where)
        rows += [[model, str(r)] + [str(c) for c in s] for r, s in zip(replicates, sums)]
    return ["model", "replicate"] + spectrum_header(na, nb), rows


def main(argv):
    try:
        config = json.loads(read(argv[2]))
        model, out, chunk_dirs = argv[3], argv[4], argv[5:]
        if argv[1] == "table":
            summary, chunk_dirs = chunk_dirs[0], chunk_dirs[1:]
            text = tsv(table_header(config, model), table_rows(config, model, chunk_dirs))
            count = saturated_count(chunks_of(config, model, chunk_dirs))
            check_saturated(config, model, count)
            with open(summary, "w") as f:
                f.write(summary_text(model, config["replicates"], count))
        elif argv[1] == "spectra":
            text = tsv(*spectra_rows(config, model, chunk_dirs))
        else:
            raise MergeError(f"unknown merge {argv[1]}")
        with open(out, "w") as f:
            f.write(text)
    except (MergeError, OSError) as error:
        print(f"merge.py: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
