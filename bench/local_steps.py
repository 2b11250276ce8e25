"""Times the study's local steps (merge of a model's table and of its spectra, the
spectrum and statistics plots, the model check) on synthetic chunks of the bundled
study's shape (two models, iso and island; 31 statistics; four loci of 10 + 10 sequences,
so spectra of 121 counts) at 10^4, 10^5 and 10^6 replicates per model, and prints each
step's wall time and peak memory as ratios against a floor: for the time, `wc -l` of the
step's input files; for the memory, the interpreter with the step's modules imported.

The chunks are made once per size in the temporary folder ($TMPDIR, else /tmp) under
local-steps-bench/, where the steps write their outputs (about 1.5 GB at 10^6; every chunk
of a model shares one ABCstat.txt, prop and spectra.txt through hard links, only
params.tsv is its own; each model of --models beyond two adds a table of about 0.5 GB);
delete the folder to free it. Each step runs in a process of its own; the bench stops with a message when
one fails or writes fewer rows than it should.

Usage: /usr/bin/python3 bench/local_steps.py [--rows N,N,...] [--models N] [--scripts DIR]
  --rows     replicates per model (default 10000,100000,1000000)
  --models   tables read by the statistics plot and the model check (default 2): beyond iso
             and island, copies of island's table under models of their own, m3, m4, ...
  --scripts  the workflow scripts to time (default workflow/scripts of this tree), e.g.
             those of another version for a comparison"""

import argparse
import json
import os
import random
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CHUNK_SIZE = 1000
MODELS = {"iso": ["theta", "rho", "N1", "N2", "Na", "Tsplit"],
          "island": ["theta", "rho", "N1", "N2", "Na", "Tsplit", "M12", "M21"]}
LOCI, NA, NB = 4, 10, 10
DECIMALS = [3] * 12 + [7] * 19


def config(rows):
    locus = {"length": 1000, "nA": NA, "nB": NB, "theta_factor": 1.0, "rho_factor": 1.0}
    return {"seed": 1, "replicates": rows, "chunk_size": CHUNK_SIZE, "max_saturated": 0.01,
            "misorientation": [0, 0.05],
            "models": {m: {name: ["uniform", 0.1, 1] for name in names}
                       for m, names in MODELS.items()},
            "loci": [locus] * LOCI}


def abcstat(rng, rows):
    """An ABCstat.txt as spstats writes it, about 1 % of its values not finite."""
    sys.path.insert(0, os.path.join(ROOT, "workflow", "scripts"))
    import formats
    lines = ["", "\t".join(formats.ABCSTAT_HEADER)]
    for r in range(rows):
        cells = [f"{rng.uniform(0, 100):.{d}f}" if rng.random() > 0.01 else "nan"
                 for d in DECIMALS]
        lines.append(f"{r}\t" + "\t".join(cells))
    return "\n".join(lines)


def spectra(rng, rows):
    cells = (NA + 1) * (NB + 1)
    lines = [" ".join(str(int(rng.expovariate(0.2))) for _ in range(cells)) + " \n"
             for _ in range(LOCI * 7)]
    return "".join(lines[rng.randrange(len(lines))] for _ in range(rows * LOCI))


def write(path, text):
    with open(path, "w") as f:
        f.write(text)


def make_study(folder, rows):
    """Chunk folders of both models and the study's config; returns the chunk folders of
    each model."""
    rng = random.Random(rows)
    done = f"{folder}/done"
    first = 0
    dirs = {}
    for model, names in MODELS.items():
        dirs[model] = [f"{folder}/chunks/{model}/{c}" for c in range(rows // CHUNK_SIZE)]
    if os.path.exists(done):
        return dirs
    os.makedirs(f"{folder}/shared", exist_ok=True)
    write(f"{folder}/shared/ABCstat.txt", abcstat(rng, CHUNK_SIZE))
    write(f"{folder}/shared/prop", "star prop \n" + "".join(
        f"* {rng.uniform(0, 0.05)!r}\n" for _ in range(CHUNK_SIZE)))
    write(f"{folder}/shared/spectra.txt", spectra(rng, CHUNK_SIZE))
    write(f"{folder}/shared/saturated.tsv", "replicate\tlocus\tsegsites\tlength\n")
    for model, names in MODELS.items():
        for c, where in enumerate(dirs[model]):
            os.makedirs(where, exist_ok=True)
            start = first + c * CHUNK_SIZE
            write(f"{where}/params.tsv", "replicate\t" + "\t".join(names) + "\n" + "".join(
                f"{r}\t" + "\t".join(repr(rng.random()) for _ in names) + "\n"
                for r in range(start, start + CHUNK_SIZE)))
            for name in ("ABCstat.txt", "prop", "spectra.txt", "saturated.tsv"):
                if not os.path.exists(f"{where}/{name}"):
                    os.link(f"{folder}/shared/{name}", f"{where}/{name}")
        first += rows
    write(f"{folder}/config.json", json.dumps(config(rows)) + "\n")
    write(done, "")
    return dirs


def measured(measure, args):
    """Wall seconds and peak resident MiB of a command, run by bench/measure (a small
    process, as the peak of a process counts the one it was forked from); stops the bench
    when the command fails."""
    run = subprocess.run([measure, os.devnull] + args, stdout=subprocess.PIPE, text=True)
    if run.returncode != 0:
        sys.exit(f"bench: {args[0]} could not be measured")
    seconds, peak, status = run.stdout.split()
    if status != "0":
        sys.exit(f"bench: {' '.join(args[:5])} ... ended with status {status}")
    return float(seconds), int(peak) / 1024


def expect_lines(path, lines):
    with open(path, "rb") as f:
        got = sum(block.count(b"\n") for block in iter(lambda: f.read(1 << 20), b""))
    if got != lines:
        sys.exit(f"bench: {path} has {got} lines instead of {lines}")


def relabelled(table, model, path):
    """A copy of a merged table whose rows belong to `model`."""
    with open(table) as f, open(path, "w") as out:
        out.write(f.readline())
        for line in f:
            out.write(model + line[line.index("\t"):])


def steps(folder, dirs, rows, scripts, tables):
    """Name, command, input files, modules and expected output of each step."""
    python, cfg, out = "/usr/bin/python3", f"{folder}/config.json", f"{folder}/out"
    merge, plots, check = (os.path.join(scripts, f"{n}.py")
                           for n in ("merge", "plots", "model_check"))
    iso = dirs["iso"]
    return [
        ("merge table", [python, merge, "table", "--config", cfg, "--model", "iso",
                         "--out-table", tables[0], "--out-summary", f"{out}/iso.summary"] + iso, [f"{d}/{n}" for d in iso for n in ("params.tsv", "prop", "ABCstat.txt")],
         "merge", (tables[0], rows + 1)),
        ("merge spectra", [python, merge, "spectra", "--config", cfg, "--model", "iso", "--out",
                           f"{out}/iso.spectra"] + iso,
         [f"{d}/spectra.txt" for d in iso], "merge", (f"{out}/iso.spectra", rows + 1)),
        ("spectrum plot", [python, plots, "spectrum", "--spectra", f"{out}/iso.spectra", "--out",
                           f"{out}/s.png"],
         [f"{out}/iso.spectra"], "plots", None),
        ("statistics plot", [python, plots, "statistics", "--out", f"{out}/t.png"] + tables,
         tables, "plots", None),
        ("model check", [python, check, "--seed", "1", "--pods", "100", "--tolerance", "0.01",
                         "--out", f"{out}/confusion.tsv"] + tables,
         tables, "model_check", (f"{out}/confusion.tsv", len(tables) + 1)),
    ]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rows", default="10000,100000,1000000")
    parser.add_argument("--models", type=int, default=2)
    parser.add_argument("--scripts", default=os.path.join(ROOT, "workflow", "scripts"))
    options = parser.parse_args()
    scripts = os.path.abspath(options.scripts)
    cache = os.path.join(os.environ.get("TMPDIR", "/tmp"), "local-steps-bench")
    os.makedirs(cache, exist_ok=True)
    measure = f"{cache}/measure"
    subprocess.run([os.environ.get("CXX", "c++"), "-O2", "-std=c++17", "-o", measure,
                    os.path.join(ROOT, "bench", "measure.cpp")], check=True)
    print(f"{'rows':>8} {'step':<16} {'s':>8} {'floor s':>8} {'ratio':>6} {'peak MiB':>9}"
          f" {'floor MiB':>9} {'ratio':>6}")
    for rows in (int(n) for n in options.rows.split(",")):
        folder = f"{cache}/{rows}"
        dirs = make_study(folder, rows)
        os.makedirs(f"{folder}/out", exist_ok=True)
        # The island table, read by the plots and the check beside iso's.
        measured(measure, ["/usr/bin/python3", os.path.join(scripts, "merge.py"), "table",
                  "--config", f"{folder}/config.json", "--model", "island", "--out-table",
                  f"{folder}/out/island.tsv", "--out-summary", f"{folder}/out/island.summary"]
                 + dirs["island"])
        tables = [f"{folder}/out/{m}.tsv" for m in MODELS]
        for m in range(len(MODELS) + 1, options.models + 1):
            tables.append(f"{folder}/out/m{m}.tsv")
            relabelled(tables[1], f"m{m}", tables[-1])
        for name, command, inputs, module, expected in steps(folder, dirs, rows, scripts, tables):
            measured(measure, ["cat"] + inputs)  # the inputs in the page cache, as for wc
            seconds, peak = measured(measure, command)
            if expected:
                expect_lines(*expected)
            floor_s, _ = measured(measure, ["wc", "-l"] + inputs)
            _, floor_mib = measured(measure, ["/usr/bin/python3", "-c", "import sys;"
                                              f" sys.path.insert(0, {scripts!r}); import {module}"])
            print(f"{rows:>8} {name:<16} {seconds:>8.2f} {floor_s:>8.2f}"
                  f" {seconds / floor_s:>6.1f} {peak:>9.1f} {floor_mib:>9.1f}"
                  f" {peak / floor_mib:>6.2f}", flush=True)


if __name__ == "__main__":
    main()
