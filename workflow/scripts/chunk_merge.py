"""The merge of a model's chunks: the lines of its reference table (each chunk's params.tsv,
prop and ABCstat.txt read side by side and checked against the chunk's replicates), the count
of its replicates with a locus of more segregating sites than sites and the bound on them,
and the lines of its table of spectra (the per-locus spectra of a replicate summed, projected
first to the study's spectrum sizes where a locus has others). Every reader takes a chunk's
file a line at a time and yields each row as it is made, so that a merge holds one row of
the model at a time; a refusal (errors.TableError) names the model, or the chunk's folder
and file."""

import contextlib
import itertools
import re

import formats
import size_groups
from errors import TableError

# A number as the chunks write their parameters and proportions (models.format_value and
# vorlin): digits, a decimal point, an exponent. Text, NaN or Inf are not one.
NUMBER = r"-?(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][-+]?[0-9]+)?"
NUMBER_CELL = re.compile(NUMBER)
# A row of params.tsv whose cells after the replicate are all numbers.
NUMBERS_ROW = re.compile(r"[^\t]*(?:\t" + NUMBER + ")*")


def not_a_number(line, header, where):
    """The refusal of the first cell after the replicate of a params.tsv row of the header's
    width that is not a number."""
    cells = line.split("\t")
    k = next(k for k in range(1, len(cells)) if not NUMBER_CELL.fullmatch(cells[k]))
    return f"{where}: params.tsv row {cells[0]!r} has {cells[k]!r} for {header[k]}"


def params_lines(lines, study, model, replicates, where):
    """The rows of a chunk's params.tsv (replicate and parameter values), checked against
    its indices. A refusal is raised once the file is read to its end, the first of: no
    final line feed, a wrong header, a row of the wrong width, a value that is not a
    number, other replicates."""
    header = ["replicate"] + study.models[model].parameter_names
    it = iter(lines)
    good = next(it, "").split("\t") == header
    wrong_width, wrong_value, other_replicates, count = None, None, False, 0
    for i, line in enumerate(it):
        count = i + 1
        number, width = line.partition("\t")[0], line.count("\t") + 1
        if wrong_width is None and width != len(header):
            wrong_width = (f"{where}: params.tsv row {number!r} has {width} cells, expected"
                           f" {len(header)}")
        elif wrong_value is None and width == len(header) and not NUMBERS_ROW.fullmatch(line):
            wrong_value = not_a_number(line, header, where)
        if i >= len(replicates) or number != str(replicates[i]):
            other_replicates = True
        if good and wrong_width is None and wrong_value is None and not other_replicates:
            yield line
    if not lines.complete:
        raise TableError(f"{where}: params.tsv does not end with a line feed (its last row is"
                         " incomplete)")
    if not good:
        raise TableError(f"{where}: params.tsv header is not the one of model {model}")
    if wrong_width is not None:
        raise TableError(wrong_width)
    if wrong_value is not None:
        raise TableError(wrong_value)
    if other_replicates or count != len(replicates):
        raise TableError(f"{where}: params.tsv does not hold replicates"
                         f" {replicates.start}..{replicates.stop - 1}")


def prop_values(lines, nreps, where):
    """The misorientation proportions of a chunk's prop, a prior table of its replicates.
    A refusal is raised once the file is read to its end, the first of: a wrong first
    line, no final line feed, a row not of the form "* value", a wrong number of rows."""
    it = iter(lines)
    first = next(it, "")
    refused, count = None, 0
    for i, row in enumerate(it):
        count = i + 1
        if refused is None and not (row.startswith("* ") and NUMBER_CELL.fullmatch(row[2:])):
            refused = f"prior table: row {i} is {row!r}, expected '* value'"
        if refused is None and first == formats.PRIOR_HEADER and i < nreps:
            yield row[2:]
    if first != formats.PRIOR_HEADER:
        refused = (f"prior table: first line {first!r}, expected"
                   f" {formats.PRIOR_HEADER!r}")
    elif not lines.complete:
        refused = "prior table: the last row has no line feed"
    if refused is not None:
        raise TableError(f"{where}: {refused}")
    if count != nreps:
        raise TableError(f"{where}: prop has {count} rows for {nreps} replicates")


def side_by_side(sources):
    """The rows of several sources taken together, as long as all have one. Then each
    source is read to its end in turn, and the first refusal in that order is raised: the
    refusal of a merge does not depend on how far the other files were read."""
    refusals = [None] * len(sources)

    def guarded(k, source):
        try:
            yield from source
        except TableError as error:
            refusals[k] = error

    guarded_sources = [guarded(k, s) for k, s in enumerate(sources)]
    yield from zip(*guarded_sources)
    for k, source in enumerate(guarded_sources):
        for _ in source:
            pass
        if refusals[k] is not None:
            raise refusals[k]


def chunks_of(study, model, chunk_dirs):
    """The replicates of each chunk folder, in chunk order."""
    chunks = study.chunk_ranges(model)
    if len(chunk_dirs) != len(chunks):
        raise TableError(f"model {model}: {len(chunk_dirs)} chunk folders for {len(chunks)} chunks")
    return zip(chunks, chunk_dirs)


def chunk_table_lines(study, model, replicates, where):
    """The table lines of one chunk's replicates, from its three files read side by side."""
    readers = {"params.tsv": lambda lines: params_lines(lines, study, model, replicates, where),
               "prop": lambda lines: prop_values(lines, len(replicates), where),
               "ABCstat.txt": lambda lines: formats.abcstat_lines(lines, len(replicates), where)}
    sources = []
    with contextlib.ExitStack() as stack:
        for name, reader in readers.items():
            try:
                f = stack.enter_context(open(f"{where}/{name}"))
            except OSError:
                # The files before it are checked first, as they are read first.
                for _ in side_by_side(sources):
                    pass
                raise
            sources.append(reader(formats.Lines(f)))
        for p, q, s in side_by_side(sources):
            yield f"{model}\t{p}\t{q}\t{s}\n"


def table_lines(study, model, chunk_dirs):
    """Lines of the model's reference table: its header, then model, replicate,
    parameters, misorientation proportion and statistics, in replicate order."""
    chunks = list(chunks_of(study, model, chunk_dirs))
    yield "\t".join(table_header(study, model)) + "\n"
    for replicates, where in chunks:
        yield from chunk_table_lines(study, model, replicates, where)


def saturated_replicates(lines, replicates, where):
    """The replicates of a chunk's saturated.tsv: those with a locus of more segregating
    sites than sites."""
    it = iter(lines)
    first = next(it, "")
    found, wrong = set(), None
    for line in it:
        cells = line.split("\t")
        if (len(cells) != 4 or not (cells[0].isascii() and cells[0].isdigit())
                or int(cells[0]) not in replicates):
            wrong = line if wrong is None else wrong
        elif wrong is None:
            found.add(int(cells[0]))
    if not lines.complete or first != formats.SATURATED_HEADER:
        raise TableError(f"{where}: saturated.tsv is not a complete table of saturated loci")
    if wrong is not None:
        raise TableError(f"{where}: saturated.tsv row {wrong!r} is not one of the chunk's loci")
    return found


def saturated_count(chunks):
    """Replicates of the model's chunks that have a locus of more segregating sites than
    sites."""
    count = 0
    for replicates, where in chunks:
        with open(f"{where}/saturated.tsv") as f:
            count += len(saturated_replicates(formats.Lines(f), replicates, where))
    return count


def check_saturated(study, model, count):
    """Refuses a model whose saturated replicates exceed max_saturated of its replicates."""
    total = study.replicates
    bound = study.max_saturated
    if count > bound * total:
        theta = study.models[model].priors["theta"]
        raise TableError(
            f"model {model}: {count} of its {total} replicates ({100 * count / total:.1f} %) have"
            f" a locus with more segregating sites than sites, above max_saturated {bound}:"
            f" the theta prior {theta} reaches values too high for the loci; lower its upper"
            " bound (or lengthen the loci, or raise max_saturated)")


def table_header(study, model):
    return (["model", "replicate"] + study.models[model].parameter_names + ["prop"]
            + formats.STATISTICS)


def spectrum_counts(cells, ncells):
    """The counts of a spectrum line split into cells, or None when it is not ncells
    counts."""
    digits = "".join(cells)
    if len(cells) == ncells and digits.isascii() and digits.isdigit():
        return cells
    try:
        if len(cells) != ncells or not all(c.isdigit() for c in cells):
            return None
        return [str(int(c)) for c in cells]
    except ValueError:
        return None


def spectrum_sums(lines, nreps, loci, target, where):
    """The per-locus spectra of a chunk summed over the loci of each replicate, one
    replicate at a time; a locus sampled with other sizes than the target ones is projected
    to them first (and then every cell is written with six decimals). A refusal is raised
    once the file is read to its end, the first of: no final line feed, a wrong number of
    lines, a line that is not the counts of its locus's sizes."""
    sizes = [(locus.nA, locus.nB) for locus in loci]
    ncells = [(na + 1) * (nb + 1) for na, nb in sizes]
    project = any(s != tuple(target) for s in sizes)
    nloc = len(loci)
    it, refused, count = iter(lines), None, 0
    for r in range(nreps):
        block = [line.split() for line in itertools.islice(it, nloc)]
        count += len(block)
        counts = [spectrum_counts(cells, n) for cells, n in zip(block, ncells)]
        if None in counts:
            refused = (f"{where}: a spectrum line of replicate {r} is not"
                       f" {ncells[counts.index(None)]} counts")
        if len(block) < nloc or refused is not None:
            break
        if project:
            yield size_groups.projected_sum(counts, sizes, target)
        else:
            yield list(map(sum, zip(*[map(int, c) for c in counts])))
    count += sum(1 for _ in it)
    if not lines.complete:
        raise TableError(f"{where}: spectra.txt does not end with a line feed")
    if count != nreps * nloc:
        raise TableError(f"{where}: spectra.txt has {count} lines for {nreps} replicates of"
                         f" {nloc} loci")
    if refused is not None:
        raise TableError(refused)


def spectra_lines(study, model, chunk_dirs):
    """Lines of the model's spectra, header first; `model` "observed" with one folder
    reads the observed dataset's spectra as replicate 0."""
    loci = study.loci
    na, nb = study.spectrum_sizes
    chunks = ([(range(1), chunk_dirs[0])] if model == "observed"
              else list(chunks_of(study, model, chunk_dirs)))
    yield "\t".join(["model", "replicate"] + formats.spectrum_header(na, nb)) + "\n"
    for replicates, where in chunks:
        with open(f"{where}/spectra.txt") as f:
            sums = spectrum_sums(formats.Lines(f), len(replicates), loci, (na, nb), where)
            for r, total in zip(replicates, sums):
                yield f"{model}\t{r}\t" + "\t".join(map(str, total)) + "\n"
            for _ in sums:  # the refusals told at the end of the file
                pass


def chunk_dirs_of(study, model, folder):
    """The folders of every chunk of a model, in chunk order, in `folder`: so many that
    they are not written out on a command line."""
    return [f"{folder}/{k}" for k in range(study.chunk_count(model))]
