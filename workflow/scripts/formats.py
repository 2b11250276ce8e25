"""The formats of the files the steps write and read: the run description of spstats, the 31
statistics of its ABCstat.txt and their reader, the header lines of the prior table, of
saturated.tsv and of the tables of spectra, and the readers of a reference table's columns
(as float64 arrays) and of a tab-separated table's rows (as dicts by its header). A table not
in its format is refused with TableError, naming the file."""

import io
import itertools
import re

import numpy as np

from errors import TableError

STATISTICS = [
    "bialsites_avg", "bialsites_std", "sf_avg", "sf_std", "sxA_avg", "sxA_std", "sxB_avg",
    "sxB_std", "ss_avg", "ss_std", "Wald_avg", "Wald_std", "piA_avg", "piA_std", "piB_avg",
    "piB_std", "thetaA_avg", "thetaA_std", "thetaB_avg", "thetaB_std", "DtajA_avg",
    "DtajA_std", "DtajB_avg", "DtajB_std", "divAB_avg", "divAB_std", "netdivAB_avg",
    "netdivAB_std", "FST_avg", "FST_std", "corr_pi",
]
ABCSTAT_HEADER = ["dataset"] + STATISTICS
# The first line of a prior table (vorlin's, and a chunk's prop), and the header of a
# chunk's table of its saturated loci.
PRIOR_HEADER = "star prop "
SATURATED_HEADER = "replicate\tlocus\tsegsites\tlength"

# Values that are not finite, as R reads them.
NOT_FINITE = {"nan": "NaN", "-nan": "NaN", "inf": "Inf", "-inf": "-Inf"}
# Decimals of each statistic: the counts (bialsites to Wald) three, the others seven.
DECIMALS = [3] * 12 + [7] * 19

# Rows read and converted at a time: the tables are read into arrays of floats a block of
# lines at a time, never as one list of strings.
BLOCK_ROWS = 1 << 14


def spectrum_header(na, nb):
    """Cell sIJ: sites with I derived copies in species A and J in species B (row-major)."""
    return [f"s{i}_{j}" for i in range(na + 1) for j in range(nb + 1)]


# ---- spstats's run description -----------------------------------------------------------

def loci_description(loci):
    """The first lines of a run description of spstats: the number of loci, then the
    sequences of species A and B and the sites of each locus."""
    lines = [f"{len(loci)}\tnumber of loci"]
    for i, l in enumerate(loci):
        lines += [f"{l['nA']}\tlocus {i}: sequences of species A",
                  f"{l['nB']}\tlocus {i}: sequences of species B",
                  f"{l['length']}\tlocus {i}: sites"]
    return "\n".join(lines) + "\n"


def run_description(loci, nreps, datafile):
    """The run description of spstats for nreps replicates of the loci."""
    return loci_description(loci) + f"{nreps}\treplicates\n{datafile}\tsample file\n"


# ---- ABCstat.txt --------------------------------------------------------------------------

def statistic_text(cell, decimals):
    """The cell as the table stores it, or None when it is not a value spstats writes."""
    if cell in NOT_FINITE:
        return NOT_FINITE[cell]
    whole, dot, fraction = cell.partition(".")
    if (dot and len(fraction) == decimals and fraction.isdigit()
            and whole.lstrip("-").isdigit()):
        return cell
    return None


def _cell_pattern(decimals):
    return rf"(?:-*[0-9]+\.[0-9]{{{decimals}}}|-?nan|-?inf)"


# A row of ABCstat.txt whose cells are all plain values of the form statistic_text
# accepts (ASCII digits): its number, then the statistics. Rows it does not match are
# checked cell by cell.
PLAIN_ROW = re.compile(r"([^\t]*)\t" + r"\t".join(_cell_pattern(d) for d in DECIMALS))


class Lines:
    """The lines of a text file without their line feeds, read one at a time; once they
    are all read, `complete` tells whether the file ends with a line feed (an empty file
    does)."""

    def __init__(self, f):
        self.f = f
        self.complete = True

    def __iter__(self):
        for line in self.f:
            self.complete = line.endswith("\n")
            yield line[:-1] if self.complete else line


def text_lines(text):
    """The Lines of a text already read."""
    return Lines(io.StringIO(text))


def statistics_text(line, i, nreps, where):
    """The statistics of row i as the table stores them, tab-separated; raises the
    refusal of the row."""
    plain = PLAIN_ROW.fullmatch(line)
    if plain and plain.group(1) == str(i):
        rest = line[len(plain.group(1)) + 1:]
        if "n" not in rest:  # only the values that are not finite have letters
            return rest
        return "\t".join(NOT_FINITE.get(c, c) for c in rest.split("\t"))
    cells = line.split("\t")
    if len(cells) != len(ABCSTAT_HEADER):
        raise TableError(f"{where}: ABCstat.txt row {i} has {len(cells)} cells, expected {len(ABCSTAT_HEADER)}")
    if cells[0] != str(i):
        raise TableError(f"{where}: ABCstat.txt row {i} is numbered {cells[0]!r}; rows must run 0..{nreps - 1}")
    texts = [statistic_text(c, d) for c, d in zip(cells[1:], DECIMALS)]
    if None in texts:
        name = STATISTICS[texts.index(None)]
        raise TableError(f"{where}: ABCstat.txt row {i} has {cells[1 + texts.index(None)]!r} for {name}")
    return "\t".join(texts)


def abcstat_lines(lines, nreps, where):
    """The statistics of each replicate of an ABCstat.txt, tab-separated: an empty first
    line, the header, then nreps rows numbered 0 to nreps - 1 (no final line feed is
    needed). A refusal is raised once the file is read to its end: a wrong number of rows
    is told before a row that is wrong."""
    lines = iter(lines)
    if next(lines, None) != "":
        raise TableError(f"{where}: ABCstat.txt does not begin with an empty line")
    if next(lines, "").split("\t") != ABCSTAT_HEADER:
        raise TableError(f"{where}: ABCstat.txt header is not the one of the 31 statistics")
    refused, count = None, 0
    for i, line in enumerate(lines):
        count = i + 1
        if refused is None and i < nreps:
            try:
                text = statistics_text(line, i, nreps, where)
            except TableError as error:
                refused = error
                continue
            yield text
    if count != nreps:
        raise TableError(f"{where}: ABCstat.txt has {count} rows for {nreps} replicates")
    if refused is not None:
        raise refused


def abcstat_rows(text, nreps, where):
    """The statistics of each replicate of the text of an ABCstat.txt, as lists of cells."""
    return [s.split("\t") for s in abcstat_lines(text_lines(text), nreps, where)]


# ---- the columns of reference tables ------------------------------------------------------

def count_rows(path):
    """Rows of a table below its header line."""
    lines, last = 0, b"\n"
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            lines, last = lines + block.count(b"\n"), block[-1:]
    return max(0, lines + (last != b"\n") - 1)


def renumbered(message, first):
    """numpy's message on a block of rows, its row numbers counted from the table's first."""
    return re.sub(r"at row (\d+)", lambda m: f"at row {int(m.group(1)) + first}", message)


def table_blocks(paths, names):
    """(index of the table, labels, values) of the tables a block of lines at a time: the
    first column (the model of each row) as a list of strings and the named columns as
    float64 (NaN for values that are not finite); each table's columns are found by the
    names of its header. A table without one of the columns, or with a cell that is not a
    number, is refused (TableError) with its name."""
    for t, path in enumerate(paths):
        first = 0
        with open(path) as f:
            header = f.readline().rstrip("\n").split("\t")
            missing = [s for s in names if s not in header]
            if missing:
                raise TableError(f"{path}: no column {', '.join(missing)}")
            columns = [header.index(s) for s in names]
            while True:
                block = [line.rstrip("\n") for line in itertools.islice(f, BLOCK_ROWS)]
                if not block:
                    break
                if not all(block):
                    raise TableError(f"{path}: an empty line at row {first + block.index('')}")
                try:
                    values = np.loadtxt(block, delimiter="\t", usecols=columns, comments=None,
                                        ndmin=2)
                except ValueError as error:
                    raise TableError(f"{path}: {renumbered(str(error), first)}")
                yield t, [line.partition("\t")[0] for line in block], values
                first += len(block)


def add_runs(runs, labels):
    """The labels appended to `runs`, a list of [label, rows] in row order."""
    for label in labels:
        if runs and runs[-1][0] == label:
            runs[-1][1] += 1
        else:
            runs.append([label, 1])
    return runs


def read_tables(paths, names):
    """The first column of the tables (the model of each row) as an array of strings, and
    the named columns as one array of float64 (NaN for values that are not finite), as
    table_blocks reads them."""
    values = np.empty((sum(count_rows(p) for p in paths), len(names)))
    runs, filled = [], 0
    for _, labels, block in table_blocks(paths, names):
        add_runs(runs, labels)
        values[filled:filled + len(block)] = block
        filled += len(block)
    labels = np.repeat(np.array([r[0] for r in runs], dtype=str), [r[1] for r in runs])
    return labels, values[:filled]


def read_table(path):
    """Models and statistics of a reference table (NaN for values that are not finite)."""
    return read_tables([path], STATISTICS)


# ---- the rows of a tab-separated table ----------------------------------------------------

# How read_rows words its refusals, filled with the path, the columns missing (all of them,
# comma-separated, or the first), the line (counted from 1, blank lines left out) and its
# number of cells and the header's; a step may give its own words for any of them.
ROW_REFUSALS = {
    "empty": "{path}: empty, not a table with a header",
    "missing": "{path}: no column {missing}",
    "width": "{path}: line {line} has {cells} cells, not {width}",
}


def read_rows(path, needed=(), refusals=None):
    """The lines of a tab-separated table but blank ones, as dicts by its header, which must
    hold the columns `needed`; each line has the header's number of cells."""
    words = {**ROW_REFUSALS, **(refusals or {})}
    with open(path) as f:
        lines = [line.rstrip("\n").split("\t") for line in f if line.strip()]
    if not lines:
        raise TableError(words["empty"].format(path=path))
    head = lines[0]
    missing = [n for n in needed if n not in head]
    if missing:
        raise TableError(words["missing"].format(path=path, missing=", ".join(missing),
                                                 first=missing[0]))
    for number, cells in enumerate(lines[1:], 2):
        if len(cells) != len(head):
            raise TableError(words["width"].format(path=path, line=number, cells=len(cells),
                                                   width=len(head)))
    return [dict(zip(head, cells)) for cells in lines[1:]]
