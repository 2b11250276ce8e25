"""The sample stream of one chunk of a study, simulated by scrm replicate by replicate and
written to standard output, with the chunk's table of parameters and of saturated loci; or
the pilot of a model (pilot.py says what it refuses).

Usage: simulate.py stream --config CONFIG_JSON --model MODEL --chunk CHUNK --chunk-dir CHUNK_DIR
           --scrm SCRM --mem-mb MEM_MB [--params PARAMS_TSV] [--group-streams FILE...]
           > samples
       simulate.py pilot --config CONFIG_JSON --model MODEL --out OUT_TSV --scrm SCRM
           --mem-mb MEM_MB

The stream writes the chunk's params.tsv and saturated.tsv in CHUNK_DIR, the folder in which
run_chunk.sh gathers the chunk's files under their fixed names.

Each scrm call runs under an address-space limit of MEM_MB megabytes (0 for none) and under
a limit of the config's scrm_cpu_seconds of CPU time and four times as long of running time
(scrm_process.py). With PARAMS_TSV (a table of params.tsv's layout) the replicates and their
parameters are the rows of that table instead of the chunk's prior draws. With
--group-streams, one file (a FIFO) per group of loci of the same sample sizes (in the order
of study/groups.tsv, size_groups.py) receives the blocks of its loci as well. How the loci
of a replicate are cut from scrm calls is in scrm_calls.py."""

import argparse
import os
import sys

import chunk_replicates
import errors
import pilot
import scrm_process
import size_groups
import study_object
from formats import SATURATED_HEADER

READERS_STOPPED = 3  # exit status when the programs reading the stream have stopped
WRITE_BYTES = 1 << 20  # the sample streams leave in writes of this size


def stream(study, model, chunk, chunk_dir, scrm, out, mem_mb=0, given=None, groups=None):
    """Writes the chunk's parameter table, streams its samples (to `groups` too, a
    size_groups.GroupStreams, when given), and lists in saturated.tsv the loci with more
    segregating sites than sites. Each scrm call runs under the limits of mem_mb and the
    config's scrm_cpu_seconds."""
    cpu_seconds = scrm_process.scrm_cpu_seconds(study)
    scrm_process.limit_memory(mem_mb)
    if given is None:
        replicates = chunk_replicates.chunk_replicates(study, model, chunk)
        table, drawn = chunk_replicates.params_table(study, model, replicates)
    else:
        table = given
        replicates, drawn = chunk_replicates.given_params(given, study, model)
    with open(f"{chunk_dir}/params.tsv", "w") as f:
        f.write(table)
    saturated_rows = chunk_replicates.samples(study, model, replicates, drawn, scrm, out,
                                              mem_mb, cpu_seconds, groups)
    with open(f"{chunk_dir}/saturated.tsv", "w") as f:
        f.write("".join(row + "\n" for row in [SATURATED_HEADER] + saturated_rows))


def run_pilot(study, model, out, scrm, mem_mb):
    """Runs a model's pilot and writes its counts to `out`."""
    text = pilot.counts(study, model, scrm, mem_mb)
    with open(out, "w") as f:
        f.write(text)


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
        study = study_object.load(args.config)
        if args.step == "pilot":
            run_pilot(study, args.model, args.out, args.scrm, args.mem_mb)
            return 0
        given = None
        if args.params:
            with open(args.params) as f:
                given = f.read()
        groups = (size_groups.GroupStreams(size_groups.of_study(study), args.group_streams,
                                           WRITE_BYTES) if args.group_streams else None)
        stream(study, args.model, args.chunk, args.chunk_dir, args.scrm, samples_output(),
               args.mem_mb, given, groups)
    except BrokenPipeError:
        # The programs reading the stream stopped: their own messages say why.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        print("simulate.py: the programs reading the samples stopped early", file=sys.stderr)
        return READERS_STOPPED
    except (errors.SimulationError, errors.TableError, OSError) as error:
        print(f"simulate.py: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
