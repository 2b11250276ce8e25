"""The replicates of a chunk: their parameters (the chunk's prior draws, or a given table in
params.tsv's layout), their sample stream, and their loci of more segregating sites than
sites."""

import errors
import models
import scrm_calls


def params_table(study, model, replicates):
    """Header and rows of the chunk's parameter table, and the parameters per replicate
    (with the number of barrier loci of a model with barriers)."""
    names = study.models[model].parameter_names
    drawn = [study.draw_parameters(model, r) for r in replicates]
    if "n_barrier" in names:
        for r, p in zip(replicates, drawn):
            p["n_barrier"] = sum(b for b, _ in study.locus_draws(model, r, p))
    lines = ["replicate\t" + "\t".join(names)]
    lines += [str(r) + "\t" + "\t".join(models.format_value(p[n]) for n in names)
              for r, p in zip(replicates, drawn)]
    return "\n".join(lines) + "\n", drawn


def given_params(text, study, model):
    """The replicates and parameters of a given table in params.tsv's layout."""
    lines = text.split("\n")
    if lines[-1] == "":
        lines.pop()
    names = study.models[model].parameter_names
    if not lines or lines[0].split("\t") != ["replicate"] + names:
        raise errors.SimulationError(f"parameter table: header is not the one of model {model}")
    replicates, drawn = [], []
    for i, line in enumerate(lines[1:]):
        cells = line.split("\t")
        try:
            replicates.append(int(cells[0]))
            values = [float(c) for c in cells[1:]]
        except ValueError:
            raise errors.SimulationError(f"parameter table: row {i} is not numbers")
        if len(values) != len(names):
            raise errors.SimulationError(f"parameter table: row {i} has {len(values)} values for {len(names)} parameters")
        drawn.append(dict(zip(names, values)))
    return replicates, drawn


def chunk_replicates(study, model, chunk):
    if not 0 <= chunk < study.chunk_count(model):
        raise errors.SimulationError(f"model {model} has no chunk {chunk}")
    return study.chunk_range(model, chunk)


def samples(study, model, replicates, drawn, scrm, out, mem_mb=0, cpu_seconds=0, groups=None):
    """Writes the samples of the replicates of parameters `drawn` to `out` (and to `groups`
    too, a size_groups.GroupStreams, when given); returns the rows of saturated.tsv, the
    loci with more segregating sites than sites. Each scrm call runs under the limits of
    mem_mb and cpu_seconds (none for 0)."""
    saturated_rows = []
    for replicate, params in zip(replicates, drawn):
        pieces, saturated = scrm_calls.replicate_blocks(study, model, replicate, params, scrm,
                                                        mem_mb, cpu_seconds)
        out.write("".join(pieces))
        if groups is not None:
            groups.write(pieces)
        saturated_rows += [f"{replicate}\t{locus}\t{segsites}\t{study.loci[locus].length}"
                           for locus, segsites in saturated]
    out.flush()
    if groups is not None:
        groups.close_all()
    return saturated_rows
