"""The sample stream of one chunk of a study, simulated by scrm replicate by replicate and
written to standard output, with the chunk's table of parameters and of saturated loci.

Usage: simulate.py stream --config CONFIG_JSON --model MODEL --chunk CHUNK --chunk-dir CHUNK_DIR
           --scrm SCRM --mem-mb MEM_MB [--params PARAMS_TSV] [--group-streams FILE...]
           > samples
       simulate.py pilot --config CONFIG_JSON --model MODEL --out OUT_TSV --scrm SCRM
           --mem-mb MEM_MB

The stream writes the chunk's params.tsv and saturated.tsv in CHUNK_DIR, the folder in which
run_chunk.sh gathers the chunk's files under their fixed names.

Each scrm call runs under an address-space limit of MEM_MB megabytes (0 for none), so a
call that runs away fails at once instead of taking the machine's memory, and under a limit
of the config's scrm_cpu_seconds of CPU time and four times as long of running time, so that
a call that runs on, or waits, is stopped with a message. With PARAMS_TSV
(a table of params.tsv's layout) the replicates and their parameters are the rows of that
table instead of the chunk's prior draws. With --group-streams, one file (a FIFO) per group
of loci of the same sample sizes (in the order of study_loci.size_groups) receives the
blocks of its loci as well.

The loci of a replicate are cut from the loci of one scrm call, or of a few where they must
differ in demography or where one call would simulate far more than they need: the call
simulates as many loci at the largest rho of its loci, the largest sample sizes and a theta
that covers every locus; each locus takes the prefix of its own locus of the call whose
recombination is its own (positions rescaled to it), keeps each mutation there with the
probability that makes its theta its own (draws of its own seed), and its first sequences
of each species, without the sites that are then the same in all of them.

The pilot of a model, before its chunks, simulates a few hundred prior draws of seeds of its
own (none of them in the reference table) and refuses a theta prior whose saturated
replicates, of a locus with more segregating sites than sites, exceed the config's
max_saturated beyond doubt, rather than after every chunk has run. A pilot whose scrm fails
leaves the failure to the chunks, which report it with their replicate."""

import argparse
import functools
import json
import math
import os
import resource
import signal
import sys
import time
from dataclasses import dataclass

import numpy as np

import errors
import heterogeneity
import models
import ms_blocks
import schema_defaults
import seeds
import study
import study_loci
from formats import PRIOR_HEADER, SATURATED_HEADER

READERS_STOPPED = 3  # exit status when the programs reading the stream have stopped
CPU_KEY = "scrm_cpu_seconds"
RUNNING_FACTOR = 4  # a call may run for this many times its CPU time limit
# The CPU time a call is told to have used may fall a few ms short of the limit that ended it.
CPU_SLACK = 0.1


def prior_rows(text):
    """The "* value" rows of a prior table, in replicate order."""
    lines = text.split("\n")
    if lines[0] != PRIOR_HEADER:
        raise errors.SimulationError(f"prior table: first line {lines[0]!r}, expected {PRIOR_HEADER!r}")
    if lines[-1] != "":
        raise errors.SimulationError("prior table: the last row has no line feed")
    rows = lines[1:-1]
    for i, row in enumerate(rows):
        if not row.startswith("* "):
            raise errors.SimulationError(f"prior table: row {i} is {row!r}, expected '* value'")
    return rows


def locus_groups(loci, values=None):
    """Loci whose blocks may be cut from the loci of one scrm call: those of the same values
    of the model's parameters when `values` gives each locus's (the same demography), and
    of recombination both 0 or both above 0 (a locus without recombination is no prefix of
    one with it), each group in locus order, the groups ordered by their first locus."""
    groups = {}
    for i, locus in enumerate(loci):
        recombines = locus["rho_factor"] > 0 and (values is None or values[i]["rho"] > 0)
        key = (recombines,) + (() if values is None else tuple(sorted(values[i].items())))
        groups.setdefault(key, []).append(i)
    return list(groups.values())


# The cost model of a call in ms, fitted to scrm's CPU time over prior draws of the bundled
# models (isolation and strong migration) for loci of 800 to 3000 sites and 12 to 24
# sequences: its start, and per locus and per unit of the harmonic number of its sample, for
# its rho (whose cost grows faster than rho: the more recombination, the more lineages each
# event meets) and its theta. A replicate's own cost varies tenfold with its demography; the
# grouping it gives is within 2 % of the best grouping for each draw's measured costs.
START_MS = 1.2
RHO_MS = 0.008
RHO_SQUARED_MS = 0.000053
THETA_MS = 0.0029


@functools.lru_cache(maxsize=None)
def harmonics(most):
    """The harmonic numbers sum(1/k, k < n) of every sample size n up to `most`."""
    return np.concatenate([[0.0, 0.0], np.cumsum(1 / np.arange(1, most))])


def theta_ratio(theta, rho):
    """The theta a locus needs of a call per unit of the call's rho (its theta itself
    without recombination, where every locus takes the whole of a call's locus)."""
    return theta / rho if rho > 0 else theta


def locus_costs(nA, nB, rho, ratio):
    """The ms of simulation per locus of calls of the largest sizes nA and nB, rho and theta
    over rho (arrays of calls alike), without their start."""
    theta = np.where(rho > 0, ratio * rho, ratio)
    nsam = nA + nB
    return harmonics(int(nsam.max()))[nsam] * (RHO_MS * rho + RHO_SQUARED_MS * rho ** 2
                                               + THETA_MS * theta)


def split_by_cost(group, loci, thetas, rhos):
    """The calls of a group of loci of one demography that cost least: in order of
    decreasing rho, each call takes a run of loci, the first of which sets its rho, and
    simulates each of them at the call's rho, its largest theta over rho and sizes. The
    runs are found by dynamic programming over where each call ends."""
    order = sorted(group, key=lambda i: (-rhos[i], i))
    rho = np.array([rhos[i] for i in order], dtype=float)
    ratio = np.array([theta_ratio(thetas[i], rhos[i]) for i in order], dtype=float)
    nA = np.array([loci[i]["nA"] for i in order])
    nB = np.array([loci[i]["nB"] for i in order])
    best = np.zeros(len(order) + 1)
    first = [0] * (len(order) + 1)
    for end in range(1, len(order) + 1):
        # the largest values of runs from each start to this end
        run_max = [np.maximum.accumulate(v[end - 1::-1])[::-1] for v in (ratio, nA, nB)]
        costs = best[:end] + START_MS + (end - np.arange(end)) * locus_costs(
            run_max[1], run_max[2], rho[:end], run_max[0])
        first[end] = int(np.argmin(costs))
        best[end] = costs[first[end]]
    calls, end = [], len(order)
    while end:
        calls.append(sorted(order[first[end]:end]))
        end = first[end]
    return calls


def call_groups(loci, values):
    """The loci of each scrm call of a replicate, in locus order, the calls ordered by their
    first locus."""
    sites = [models.locus_values(locus, v) for locus, v in zip(loci, values)]
    thetas = [s["theta"] for s in sites]
    rhos = [s["rho"] for s in sites]
    calls = []
    for group in locus_groups(loci, values):
        calls += split_by_cost(group, loci, thetas, rhos) if len(group) > 1 else [group]
    return sorted(calls, key=lambda members: members[0])


def signal_name(number):
    try:
        return signal.Signals(number).name
    except ValueError:
        return "unknown signal"


def limit_memory(mem_mb):
    """Limits the address space of this process, and so of the scrm calls it starts, to
    mem_mb MB (none for 0). Set once here rather than in each child, so that the calls are
    started without a Python hook between fork and exec."""
    if mem_mb > 0:
        size = mem_mb * 1024 * 1024
        resource.setrlimit(resource.RLIMIT_AS, (size, size))


def scrm_cpu_seconds(config):
    """The CPU time one scrm call may take, a whole number of seconds from the study config."""
    value = config.get(CPU_KEY)
    if (not isinstance(value, (int, float)) or isinstance(value, bool) or not value >= 1
            or value != int(value)):
        raise errors.SimulationError(f"study config: {CPU_KEY} is {value!r}; give a whole number of"
                              " seconds, 1 or more")
    return int(value)


@functools.lru_cache(maxsize=None)
def _environment():
    """This process's environment as a plain dictionary, which posix_spawn reads faster."""
    return dict(os.environ)


# Where the scrm calls write: their output to one memory file and their messages to
# another. Each call writes from the start of the files over what the last one left, and
# what it wrote ends where the files' shared offset stands once it has ended, so the pages
# are written again rather than freed and taken anew at every call. The output is read once
# the call has ended, and the messages only when it failed.
_outputs = None
KEEP_BYTES = 1 << 24  # a memory file grown past this by one call is emptied after it
# This process's signal mask before SIGCHLD was blocked, the calls' own: SIGCHLD stays pending
# here, so that a call's end is waited for with a time limit and without a signal handler.
_child_mask = None


class LimitReached(Exception):
    """A call stopped at its limit of `seconds` of `what`: "CPU time" or "running time"."""

    def __init__(self, what, seconds):
        super().__init__(f"{seconds} s of {what}")
        self.what, self.seconds = what, seconds


def _written(fd, read=True):
    """What the last call wrote to a memory file, from its start up to the file's offset
    ("" unless `read`); the file is rewound for the next call, and emptied when it has grown
    large."""
    size = os.lseek(fd, 0, os.SEEK_CUR)
    data = os.pread(fd, size, 0) if size and read else b""
    if size > KEEP_BYTES:
        os.ftruncate(fd, 0)
    os.lseek(fd, 0, os.SEEK_SET)
    return data.decode(errors="replace")


def limit_cpu(pid, cpu_seconds):
    """Limits the CPU time of a started call (none for 0): it is killed once it has used
    cpu_seconds, or the lower limit it was started with, which it may not raise. The time it
    used before the limit was set counts too."""
    if cpu_seconds > 0:
        _, inherited = resource.getrlimit(resource.RLIMIT_CPU)
        if inherited != resource.RLIM_INFINITY:
            cpu_seconds = min(cpu_seconds, inherited)
        try:
            resource.prlimit(pid, resource.RLIMIT_CPU, (cpu_seconds, cpu_seconds))
        except ProcessLookupError:
            pass  # it has already ended


def wait_call(pid, seconds):
    """The wait status of a call and the CPU seconds it used, once it has ended; with
    `seconds` (not None), a call still running after that long is killed and LimitReached
    raised."""
    deadline = None if seconds is None else time.monotonic() + seconds
    while True:
        done, status, usage = os.wait4(pid, 0 if deadline is None else os.WNOHANG)
        if done:
            return status, usage.ru_utime + usage.ru_stime
        left = deadline - time.monotonic()
        if left <= 0:
            os.kill(pid, signal.SIGKILL)
            os.wait4(pid, 0)
            raise LimitReached("running time", seconds)
        signal.sigtimedwait([signal.SIGCHLD], left)


def call_output(program, args, cpu_seconds=0):
    """Runs a program with its standard output and error to memory files; returns its exit
    code (minus the signal number when a signal ended it), its standard output and its
    messages. With cpu_seconds, the call is stopped after that much CPU time or
    RUNNING_FACTOR times as long of running time, and LimitReached raised. The process is
    started by posix_spawn and its output read in one piece once it has ended, the cheapest
    way a Python process has of running one program after another."""
    global _outputs, _child_mask
    if _outputs is None:
        _outputs = (os.memfd_create("output"), os.memfd_create("messages"))
        _child_mask = signal.pthread_sigmask(signal.SIG_BLOCK, [signal.SIGCHLD])
    output, errors = _outputs
    try:
        pid = os.posix_spawnp(program, [program] + args, _environment(), file_actions=[
            (os.POSIX_SPAWN_DUP2, output, 1), (os.POSIX_SPAWN_DUP2, errors, 2)],
            setsigmask=_child_mask)
    except OSError as error:
        raise OSError(error.errno, error.strerror, program) from None
    limit_cpu(pid, cpu_seconds)
    try:
        status, used = wait_call(pid, RUNNING_FACTOR * cpu_seconds or None)
        code = os.waitstatus_to_exitcode(status)
        if (cpu_seconds and code in (-signal.SIGKILL, -signal.SIGXCPU)
                and used >= cpu_seconds - CPU_SLACK):
            raise LimitReached("CPU time", cpu_seconds)
    except LimitReached:
        _written(output, read=False)  # the files rewound for the next call
        _written(errors, read=False)
        raise
    return code, _written(output), _written(errors, read=code != 0)


def run_scrm(scrm, args, where, mem_mb=0, cpu_seconds=0):
    command = f"scrm {' '.join(args)}"
    try:
        returncode, stdout, stderr = call_output(scrm, args, cpu_seconds)
    except LimitReached as limit:
        key = CPU_KEY if limit.what == "CPU time" else f"{RUNNING_FACTOR} times {CPU_KEY}"
        raise errors.SimulationError(f"{where}: {command} stopped after its limit of {limit} ({key}):"
                              f" lower the theta or rho priors, shorten the loci or raise"
                              f" {CPU_KEY}") from None
    if returncode < 0:
        number = -returncode
        limit = (f"; it may have reached the memory limit of {mem_mb} MB (the job's mem_mb):"
                 " lower the theta or rho priors, shorten the loci or give the job more memory"
                 if mem_mb > 0 else "")
        raise errors.SimulationError(f"{where}: {command} was killed by signal {number}"
                              f" ({signal_name(number)}){limit}; it said:"
                              f" {stderr.strip() or 'nothing'}")
    if returncode != 0:
        raise errors.SimulationError(f"{where}: {command} failed with status {returncode}:"
                              f" {stderr.strip() or 'no message'}")
    return stdout


def locus_values(config, model, replicate, params):
    """The values of the model's parameters at each locus of a replicate, and the
    replicate's own values."""
    v = study.variant_of(config, model)
    values = []
    for locus, (barrier, factor) in enumerate(study.locus_draws(config, model, replicate,
                                                                params)):
        if factor is not None and not factor > 0:
            raise errors.SimulationError(f"model {model}, replicate {replicate}, locus {locus}: the"
                                  f" size factor is {factor} (shape_a {params['shape_a']},"
                                  f" shape_b {params['shape_b']}); scrm takes only sizes"
                                  " above 0")
        values.append(heterogeneity.locus_parameters(v, params, barrier, factor))
    return values, heterogeneity.locus_parameters(v, params)


POSITION_DIGITS = 10  # scrm's -p for a call whose positions are rescaled to a prefix
POSITION_FORMAT = "%.8g"  # the text of a rescaled position


@dataclass(frozen=True)
class Cut:
    """How a locus's block is cut from a block of its call: the share of the call's sites
    that is its prefix, the probability that a mutation of the prefix is kept, its sample
    sizes and the size of species A in the call."""
    fraction: float
    keep: float
    nA: int
    nB: int
    call_nA: int

    def whole(self, call_nB):
        return self.fraction == 1 and self.keep >= 1 and (self.nA, self.nB) == (
            self.call_nA, call_nB)


def call_plan(loci, sites, group):
    """The locus values of the call of a group of loci (a dict of models.locus_values's
    keys) and the Cut of each of its loci. The call's rho is the largest, so each locus's
    recombination is that of a prefix of the call's loci, and its theta the least with
    which every locus's prefix has at least the locus's theta."""
    rho = max(sites[i]["rho"] for i in group)
    fractions = [sites[i]["rho"] / rho if rho > 0 else 1.0 for i in group]
    theta = max(sites[i]["theta"] / f for i, f in zip(group, fractions))
    nA, nB = max(loci[i]["nA"] for i in group), max(loci[i]["nB"] for i in group)
    longest = group[fractions.index(1.0)]
    cuts = [Cut(f, sites[i]["theta"] / (theta * f) if theta > 0 else 1.0, loci[i]["nA"],
                loci[i]["nB"], nA) for i, f in zip(group, fractions)]
    call = {"nsam": nA + nB, "theta": theta, "rho": rho, "nsites": loci[longest]["length"],
            "nA": nA, "nB": nB}
    return call, cuts


def scrm_calls(config, base, replicate, values, texts=None):
    """The scrm calls of one replicate: (loci, command line without the program name, Cut
    of each locus) of each call, in order of their first locus. `texts`, when given, holds
    each locus's models.slot_texts."""
    loci = config["loci"]
    if texts is None:
        texts = [models.slot_texts(base, locus, v) for locus, v in zip(loci, values)]
    sites = [models.locus_values(locus, v) for locus, v in zip(loci, values)]
    calls = []
    for group in call_groups(loci, values):
        first = group[0]
        call, cuts = call_plan(loci, sites, group)
        call_texts = [models.format_value(call[k]) for k in models.LOCUS_SLOTS]
        args = models.scrm_words(base, call_texts + texts[first][len(models.LOCUS_SLOTS):],
                                 len(group), seeds.scrm_seed(config["seed"], replicate, first))
        if any(cut.fraction < 1 for cut in cuts):
            args += ["-p", str(POSITION_DIGITS)]
        calls.append((group, args, cuts))
    return calls


def cut_block(block, cut, call_nB, seed, where):
    """The block of a locus cut from a checked block of its call: the mutations of its
    prefix, each kept with the Cut's probability (uniform draws of a generator seeded by
    `seed`, one per segregating site of the call's block), positions rescaled to the prefix,
    the first nA sequences of species A and the first nB of B, and none of the sites that
    are then the same in all of them."""
    segsites = ms_blocks.block_segsites(block)
    if segsites == 0 or cut.whole(call_nB):
        return block
    words = block[1].split()
    try:
        if words[0] != "positions:" or len(words) != segsites + 1:
            raise ValueError
        positions = np.array(words[1:], dtype=float)
    except (ValueError, IndexError):
        raise errors.SimulationError(f"{where}: the positions line does not give {segsites}"
                              " positions") from None
    chosen = positions < cut.fraction
    if cut.keep < 1:
        chosen &= np.random.default_rng(seed).random(segsites) < cut.keep
    rows = block[2:2 + cut.nA] + block[2 + cut.call_nA:2 + cut.call_nA + cut.nB]
    haplotypes = np.frombuffer("".join(rows).encode(), np.uint8).reshape(len(rows), segsites)
    haplotypes = haplotypes[:, chosen]
    derived = np.count_nonzero(haplotypes == ord("1"), axis=0)
    varying = (derived > 0) & (derived < len(rows))
    haplotypes = haplotypes[:, varying]
    kept = np.flatnonzero(chosen)[varying]
    if not kept.size:
        return ["segsites: 0"]
    if cut.fraction == 1:
        texts = [words[1 + i] for i in kept]
    else:
        texts = [POSITION_FORMAT % x for x in (positions[kept] / cut.fraction).tolist()]
    lines = np.full((len(rows), kept.size + 1), ord("\n"), np.uint8)
    lines[:, :-1] = haplotypes
    return ([f"segsites: {kept.size}", "positions: " + " ".join(texts) + " "]
            + lines.tobytes().decode().split("\n")[:-1])


def replicate_text(config, model, replicate, params, scrm, mem_mb=0, cpu_seconds=0):
    """The blocks of every locus of one replicate, in locus order, each after an empty line,
    and the loci (index, segregating sites) with more segregating sites than sites."""
    pieces, saturated = replicate_blocks(config, model, replicate, params, scrm, mem_mb,
                                         cpu_seconds)
    return "".join(pieces), saturated


def replicate_blocks(config, model, replicate, params, scrm, mem_mb=0, cpu_seconds=0):
    """The block of each locus of one replicate, after its empty line, and the saturated
    loci (of more segregating sites than sites once cut). Each scrm call runs under the
    limits of mem_mb and cpu_seconds (none for 0)."""
    loci = config["loci"]
    base = study.base_model(config, model)
    values, shared = locus_values(config, model, replicate, params)
    texts = [models.slot_texts(base, locus, v) for locus, v in zip(loci, values)]
    bodies = [None] * len(loci)
    for group, args, cuts in scrm_calls(config, base, replicate, values, texts):
        where = f"model {model}, replicate {replicate}, loci {group}"
        blocks = ms_blocks.split_blocks(run_scrm(scrm, args, where, mem_mb, cpu_seconds))
        if len(blocks) != len(group):
            raise errors.SimulationError(f"{where}: scrm gave {len(blocks)} blocks for {len(group)} loci")
        sizes = {"nA": cuts[0].call_nA, "nB": max(cut.nB for cut in cuts)}
        for locus, block, cut in zip(group, blocks, cuts):
            at = f"model {model}, replicate {replicate}, locus {locus}"
            body = ms_blocks.check_block(block, sizes, at)
            seed = None if cut.keep >= 1 else seeds.thinning_seed(config["seed"], replicate,
                                                                  locus)
            bodies[locus] = cut_block(body, cut, sizes["nB"], seed, at)
    twelfth = models.shared_twelfth(base, loci[0], shared)
    pieces = ["\n" + models.slash_text(locus_texts, twelfth) + "\n" + "\n".join(body) + "\n"
              for body, locus_texts in zip(bodies, texts)]
    saturated = [(i, ms_blocks.block_segsites(body)) for i, (locus, body) in enumerate(zip(loci, bodies))
                 if ms_blocks.block_segsites(body) > locus["length"]]
    return pieces, saturated


def params_table(config, model, replicates):
    """Header and rows of the chunk's parameter table, and the parameters per replicate
    (with the number of barrier loci of a model with barriers)."""
    names = study.parameter_names(config, model)
    drawn = [study.draw_parameters(config, model, r) for r in replicates]
    if "n_barrier" in names:
        for r, p in zip(replicates, drawn):
            p["n_barrier"] = sum(b for b, _ in study.locus_draws(config, model, r, p))
    lines = ["replicate\t" + "\t".join(names)]
    lines += [str(r) + "\t" + "\t".join(models.format_value(p[n]) for n in names)
              for r, p in zip(replicates, drawn)]
    return "\n".join(lines) + "\n", drawn


def given_params(text, config, model):
    """The replicates and parameters of a given table in params.tsv's layout."""
    lines = text.split("\n")
    if lines[-1] == "":
        lines.pop()
    names = study.parameter_names(config, model)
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


def chunk_replicates(config, model, chunk):
    if not 0 <= chunk < study.chunk_count(config, model):
        raise errors.SimulationError(f"model {model} has no chunk {chunk}")
    return study.chunk_range(config, model, chunk)


class GroupStreams:
    """The streams of kelvar's runs, one per group of loci of the same sample sizes: each
    gets the blocks of its loci. A run that stops is no longer written to, as tee does;
    its own message says why."""

    def __init__(self, config, paths):
        groups = study_loci.size_groups(config["loci"])
        if len(paths) != len(groups):
            raise errors.SimulationError(f"{len(paths)} streams for {len(groups)} groups of loci")
        self.members = [members for _, _, members in groups]
        self.files = [open(p, "w", buffering=WRITE_BYTES) for p in paths]

    def write(self, pieces):
        for i, members in enumerate(self.members):
            if self.files[i] is None:
                continue
            try:
                self.files[i].write("".join(pieces[l] for l in members))
            except BrokenPipeError:
                self.close(i)

    def close(self, i):
        try:
            self.files[i].close()
        except BrokenPipeError:
            pass
        self.files[i] = None

    def close_all(self):
        for i in range(len(self.files)):
            if self.files[i] is not None:
                self.close(i)


def stream(config, model, chunk, chunk_dir, scrm, out, mem_mb=0, given=None, groups=None):
    """Writes the chunk's parameter table, streams its samples (to `groups` too, a
    GroupStreams, when given), and lists in saturated.tsv the loci with more segregating
    sites than sites. Each scrm call runs under the limits of mem_mb and the config's
    scrm_cpu_seconds."""
    cpu_seconds = scrm_cpu_seconds(config)
    limit_memory(mem_mb)
    if given is None:
        replicates = chunk_replicates(config, model, chunk)
        table, drawn = params_table(config, model, replicates)
    else:
        table = given
        replicates, drawn = given_params(given, config, model)
    with open(f"{chunk_dir}/params.tsv", "w") as f:
        f.write(table)
    saturated_rows = []
    for replicate, params in zip(replicates, drawn):
        pieces, saturated = replicate_blocks(config, model, replicate, params, scrm, mem_mb,
                                             cpu_seconds)
        out.write("".join(pieces))
        if groups is not None:
            groups.write(pieces)
        saturated_rows += [f"{replicate}\t{locus}\t{segsites}\t{config['loci'][locus]['length']}"
                           for locus, segsites in saturated]
    out.flush()
    if groups is not None:
        groups.close_all()
    with open(f"{chunk_dir}/saturated.tsv", "w") as f:
        f.write("".join(row + "\n" for row in [SATURATED_HEADER] + saturated_rows))


PILOT_REPLICATES = 200  # prior draws of a model's pilot, at most the model's replicates
# A pilot refuses a prior when so many saturated replicates would come this seldom from a
# prior whose share of them is max_saturated.
PILOT_DOUBT = 0.001


def upper_tail(count, total, share):
    """The probability of at least `count` successes of `total` draws of probability `share`."""
    if count <= 0:
        return 1.0
    return sum(math.comb(total, k) * share**k * (1 - share)**(total - k)
               for k in range(count, total + 1))


def pilot_refusal(config, model, count, total):
    """The merge's refusal of a model of too many saturated replicates, for `count` of the
    `total` replicates of its pilot, or None when the count is within reach of
    max_saturated."""
    bound = schema_defaults.setting(config, "max_saturated")
    if count <= bound * total or upper_tail(count, total, bound) >= PILOT_DOUBT:
        return None
    return (f"pilot of model {model}: {count} of its {total} replicates"
            f" ({100 * count / total:.1f} %) have a locus with more segregating sites than sites,"
            f" above max_saturated {bound}: the theta prior {config['models'][model]['theta']}"
            " reaches values too high for the loci; lower its upper bound (or lengthen the"
            " loci, or raise max_saturated)")


def pilot(config, model, scrm, mem_mb=0, log=sys.stderr):
    """The replicates simulated and the saturated ones of a model's pilot, which stops at
    the first scrm call that fails (its message to `log`)."""
    own = dict(config, seed=seeds.pilot_seed(config["seed"], model))
    cpu_seconds = scrm_cpu_seconds(config)
    limit_memory(mem_mb)
    done = saturated = 0
    for replicate in range(min(PILOT_REPLICATES, config["replicates"])):
        params = study.draw_parameters(own, model, replicate)
        try:
            _, found = replicate_blocks(own, model, replicate, params, scrm, mem_mb, cpu_seconds)
        except errors.SimulationError as error:
            print(f"simulate.py: pilot of model {model} stopped after {done} replicates, the"
                  f" chunks report the failure: {error}", file=log)
            break
        done += 1
        saturated += bool(found)
    return done, saturated


def run_pilot(config, model, out, scrm, mem_mb):
    """Runs a model's pilot and writes its counts to `out`; refuses its prior as the merge
    would."""
    done, saturated = pilot(config, model, scrm, mem_mb)
    refusal = pilot_refusal(config, model, saturated, done) if done else None
    if refusal:
        raise errors.SimulationError(refusal)
    with open(out, "w") as f:
        f.write(f"model\t{model}\nreplicates\t{done}\nsaturated\t{saturated}\n")


WRITE_BYTES = 1 << 20  # the sample streams leave in writes of this size


def samples_output():
    """Standard output, written a megabyte at a time: the programs reading the stream then
    wake once per megabyte rather than once per replicate."""
    return open(sys.stdout.fileno(), "w", buffering=WRITE_BYTES, closefd=False)


def parse_arguments(argv):
    parser = argparse.ArgumentParser(prog="simulate.py", description="The sample stream of a"
                                     " chunk, or the pilot of a model.")
    steps = parser.add_subparsers(dest="step", required=True, metavar="STEP")
    streamed = steps.add_parser("stream", help="the samples of a chunk, to standard output")
    streamed.add_argument("--chunk", required=True, type=int, metavar="CHUNK")
    streamed.add_argument("--chunk-dir", required=True, metavar="CHUNK_DIR")
    streamed.add_argument("--params", metavar="PARAMS_TSV",
                          help="the replicates and parameters to simulate, in place of the"
                          " chunk's prior draws")
    streamed.add_argument("--group-streams", nargs="+", metavar="FILE",
                          help="a file (a FIFO) per group of loci of the same sample sizes")
    piloted = steps.add_parser("pilot", help="a few hundred prior draws of a model")
    piloted.add_argument("--out", required=True, metavar="OUT_TSV")
    for step in (streamed, piloted):
        step.add_argument("--config", required=True, metavar="CONFIG_JSON")
        step.add_argument("--model", required=True, metavar="MODEL")
        step.add_argument("--scrm", required=True, metavar="SCRM")
        step.add_argument("--mem-mb", required=True, type=int, metavar="MEM_MB")
    return parser.parse_args(argv)


def main(argv):
    args = parse_arguments(argv[1:])
    try:
        with open(args.config) as f:
            config = json.load(f)
        if args.step == "pilot":
            run_pilot(config, args.model, args.out, args.scrm, args.mem_mb)
            return 0
        given = None
        if args.params:
            with open(args.params) as f:
                given = f.read()
        groups = GroupStreams(config, args.group_streams) if args.group_streams else None
        stream(config, args.model, args.chunk, args.chunk_dir, args.scrm, samples_output(),
               args.mem_mb, given, groups)
    except BrokenPipeError:
        # The programs reading the stream stopped: their own messages say why.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        print("simulate.py: the programs reading the samples stopped early", file=sys.stderr)
        return READERS_STOPPED
    except (errors.SimulationError, OSError) as error:
        print(f"simulate.py: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
